/*
 * Drives the three kinds of frame processor through their push and pop calls on a player that
 * shows no effect, and checks the status and frame that come back. A test makes a processor,
 * attaches it to the host player, pushes numbered frames and pops results. The fixture's feature
 * records the recognition passes, which shows when recognition ran and how often, independently of
 * what the pop reports. A processor has to be attached before it yields anything but a detached
 * status. The player and its recognizer live as long as one test, so blocks and loop rounds within
 * a test share their state.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "processing_testing.hpp"
#include "test_recognition_feature.hpp"
#include "vnt/effect_player/interfaces/frame_processor.hpp"
#include "vnt/effect_player/internal/effect_player.hpp"
#include "vnt/effect_player/internal/processor/frame_processor.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/types/frame_data.hpp"

namespace {

using vnt::interfaces::processor_status;
using vnt::interfaces::processor_type;
using vnt::interfaces::realtime_processor_mode;
using processor_ptr = std::shared_ptr<vnt::interfaces::frame_processor>;

// A 4 x 2 RGB picture takes 4 * 2 * 3 = 24 bytes; the trailing () zeroes them. The buffer comes
// from new[], so the shared pointer needs the array deleter.
vnt::full_image_t small_image() {
    std::shared_ptr<unsigned char> pixels(new unsigned char[4 * 2 * 3](), std::default_delete<unsigned char[]>());
    return vnt::full_image_t(
        vnt::bpc8_image_t(pixels, vnt::interfaces::pixel_format::rgb,
                          vnt::image_format(4, 2, vnt::camera_orientation::deg_0, false, 0, std::nullopt)));
}

// The number is the mark by which tests recognise a frame after the pop, so frames pushed in one
// sequence get different ones. The timestamp matters only where a test passes its own.
std::shared_ptr<vnt::interfaces::frame_data> camera_frame(int64_t number, double timestamp_us = 1000) {
    auto frame = vnt::interfaces::frame_data::create();
    frame->add_full_img(small_image());
    frame->add_frame_number(number);
    frame->add_timestamp_us(timestamp_us);
    return frame;
}

// Gives access to the stored fields and data of a popped frame. The pointer is dereferenced
// without a check, so callers first establish a status that comes with a frame; a frame of another
// class ends in std::bad_cast.
vnt::frame_data& engine(const std::shared_ptr<vnt::interfaces::frame_data>& frame) {
    return dynamic_cast<vnt::frame_data&>(*frame);
}

std::shared_ptr<vnt::interfaces::processor_configuration> configuration() {
    return vnt::interfaces::processor_configuration::create();
}

// The mode reaches only the realtime factory; photo and video processors ignore it. The
// synchronous default keeps tests that loop over the types deterministic, because recognition has
// finished when push returns.
processor_ptr make_processor(processor_type type, realtime_processor_mode mode = realtime_processor_mode::synchronous) {
    switch (type) {
    case processor_type::realtime:
        return vnt::interfaces::frame_processor::create_realtime_processor(mode, configuration());
    case processor_type::photo:
        return vnt::interfaces::frame_processor::create_photo_processor(configuration());
    case processor_type::video:
        return vnt::interfaces::frame_processor::create_video_processor(configuration());
    }
    // Reached only by a value outside the three cases above.
    return nullptr;
}

// A player without an effect, with the test feature running in every recognition pass.
class processor_test : public ::testing::Test {
protected:
    // The host player has to exist first, because player() dereferences it and the feature is
    // built on its recognizer. The same feature object is then registered there, so what the
    // recognizer runs is what the tests inspect.
    processor_test() {
        m_host = vnt::test::make_host_player();
        feature = std::make_shared<vnt::test::test_recognition_feature>(player().recognizer());
        player().recognizer().add_feature(feature, {});
    }
    // The player shares ownership of the attached processor, so it is detached explicitly while
    // the player still exists; members are released only after this body.
    ~processor_test() override { m_host->set_frame_processor(nullptr); }

    // Both accessors return the same object: this one through the engine class, which gives access
    // to the recognizer, the other through the public interface used to attach processors.
    vnt::effect_player& player() { return dynamic_cast<vnt::effect_player&>(*m_host); }
    vnt::interfaces::effect_player& host() { return *m_host; }
    // The effect asks for another feature set: the recognizer has not processed a frame with it yet.
    void change_features() {
        auto& recognizer = player().recognizer();
        // A cheap set: the sequences below race a recognition cycle against the next pop.
        recognizer.set_features(
            std::unordered_set<vnt::interfaces::feature_id>{vnt::interfaces::feature_id::EYES_CORRECTION});
        // Guards the precondition of the forwarding checks. A failed ASSERT leaves only this
        // helper, and the calling test carries on with its next line.
        ASSERT_FALSE(recognizer.is_frame_processed());
    }
    // Pops until a result comes (failure guard: gives up after a long time).
    vnt::interfaces::processor_result pop_until_processed(vnt::interfaces::frame_processor& processor) {
        // A steady clock keeps the limit independent of changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            auto result = processor.pop();
            // Any status but empty ends the loop, detached included, so callers still compare the
            // status. After the deadline the last empty result is returned, which turns a stuck
            // worker into a failed comparison instead of a hanging test.
            if (result.status != processor_status::empty || std::chrono::steady_clock::now() > deadline) return result;
            std::this_thread::yield();
        }
    }

    std::shared_ptr<vnt::test::test_recognition_feature> feature;

private:
    std::shared_ptr<vnt::interfaces::effect_player> m_host;
};

TEST(processor_configuration, create_gives_the_defaults_and_factories_refuse_other_configurations) {
    auto config = vnt::interfaces::processor_configuration::create();
    // The cast to the engine class makes the stored flags readable; the interface is used here
    // only through its setters.
    const auto& own = dynamic_cast<const vnt::processor_configuration&>(*config);
    EXPECT_TRUE(own.use_future_filter);
    EXPECT_FALSE(own.use_future_interpolate);
    EXPECT_FALSE(own.use_offline_mode);

    // A complete implementation of the interface that is not the engine's own class: a non-null
    // pointer alone must not satisfy the factories.
    struct foreign : vnt::interfaces::processor_configuration {
        void set_use_future_filter(bool) override {}
        void set_use_future_interpolate(bool) override {}
        void set_use_offline_mode(bool) override {}
    };
    // Two rejected values, a null pointer and the foreign object. Both are spelled as the same
    // shared pointer type so that the braces form one initializer list.
    for (const std::shared_ptr<vnt::interfaces::processor_configuration>& bad :
         {std::shared_ptr<vnt::interfaces::processor_configuration>(),
          std::shared_ptr<vnt::interfaces::processor_configuration>(std::make_shared<foreign>())}) {
        EXPECT_THROW(vnt::interfaces::frame_processor::create_photo_processor(bad), std::invalid_argument);
        EXPECT_THROW(vnt::interfaces::frame_processor::create_video_processor(bad), std::invalid_argument);
        EXPECT_THROW(
            vnt::interfaces::frame_processor::create_realtime_processor(realtime_processor_mode::synchronous, bad),
            std::invalid_argument);
    }
}

TEST_F(processor_test, a_processor_that_is_not_attached_pops_detached_and_says_so_at_debug) {
    const struct {
        processor_type type;
        const char* name;
    } cases[] = {
        {processor_type::realtime, "realtime"}, {processor_type::photo, "photo"}, {processor_type::video, "video"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto processor = make_processor(c.type);
        EXPECT_EQ(processor->get_type(), c.type);
        // Started anew for each type, after the processor was made, so the count of 2 below covers
        // just one push and one pop of this processor.
        vnt::test::log_recording log;
        processor->push(camera_frame(1));
        const auto result = processor->pop();
        EXPECT_EQ(result.status, processor_status::detached);
        EXPECT_EQ(result.frame_data, nullptr);
        const std::string message = std::string("Processor `") + c.name + "` doesn't attached to player";
        EXPECT_EQ(log.count("frame_processor", message, vnt::severity_level::debug), 2);
        // The detached push must not reach the recognizer, not even without a visible result.
        EXPECT_TRUE(feature->passes().empty());
    }
}

TEST_F(processor_test, attaching_another_processor_detaches_the_first) {
    auto first = make_processor(processor_type::video);
    auto second = make_processor(processor_type::video);
    host().set_frame_processor(first);
    EXPECT_EQ(host().frame_processor(), first);
    host().set_frame_processor(second);
    // The first processor is still alive here because the test holds it, so this checks the loss
    // of the attachment and not the end of its lifetime. The frame must cause no recognition pass,
    // while the second processor works normally afterwards.
    first->push(camera_frame(1));
    EXPECT_EQ(first->pop().status, processor_status::detached);
    EXPECT_TRUE(feature->passes().empty());
    second->push(camera_frame(2));
    EXPECT_EQ(second->pop().status, processor_status::processed);
}

TEST_F(processor_test, an_empty_push_is_logged_and_changes_nothing) {
    for (const auto type : {processor_type::realtime, processor_type::photo, processor_type::video}) {
        const std::string tag = std::string(vnt::processor_type_name(type)) + "_processor";
        SCOPED_TRACE(tag);
        auto processor = make_processor(type);
        // Attached on purpose: the pop below can then report empty, where an unattached processor
        // would report detached whatever was pushed.
        host().set_frame_processor(processor);
        vnt::test::log_recording log;
        processor->push(nullptr);
        EXPECT_EQ(log.count(tag, "Frame data is nullptr!", vnt::severity_level::error), 1);
        EXPECT_EQ(processor->pop().status, processor_status::empty);
        EXPECT_TRUE(feature->passes().empty());
    }
}

TEST_F(processor_test, realtime_status_sequences_per_mode) {
    // Synchronous: recognised inside the push, popped once.
    {
        auto processor = make_processor(processor_type::realtime, realtime_processor_mode::synchronous);
        host().set_frame_processor(processor);
        processor->push(camera_frame(7));
        // Checked before the pop, which proves that the pass ran within push. The first pop then
        // hands out frame 7 and the second finds nothing left.
        EXPECT_EQ(feature->passes().size(), 1u);
        const auto result = processor->pop();
        ASSERT_EQ(result.status, processor_status::processed);
        EXPECT_EQ(engine(result.frame_data).frame_number, 7u);
        EXPECT_EQ(processor->pop().status, processor_status::empty);
        // A changed feature set is of no concern to a mode that does not forward.
        change_features();
        EXPECT_EQ(processor->pop().status, processor_status::empty);
    }
    // Synchronous forwarding: the last pushed frame comes back, without results, until a push finds
    // the recognizer caught up with the new features.
    {
        // The sequence runs: push 10, processed; features change, the next pop forwards 10; push
        // 11, forwarded; push 12, processed. One push after the change is therefore not enough to
        // get results again.
        auto processor = make_processor(processor_type::realtime, realtime_processor_mode::synchronous_forwarding);
        host().set_frame_processor(processor);
        // A timestamp other than the helper's default of 1000, so the check for 2500 below shows
        // that it was carried over from this frame.
        processor->push(camera_frame(10, 2500));
        EXPECT_EQ(processor->pop().status, processor_status::processed);
        change_features();
        auto result = processor->pop();
        ASSERT_EQ(result.status, processor_status::forwarded);
        EXPECT_EQ(engine(result.frame_data).frame_number, 10u);
        EXPECT_EQ(engine(result.frame_data).timestamp_us, 2500);
        // Forwarding drops the recognition results but must keep the camera image, since the host
        // still has to draw something.
        EXPECT_NE(engine(result.frame_data).try_get_data<vnt::full_image_t>(), nullptr);
        // Held across the next push to show that forwarding frame 11 does not rewrite a frame the
        // host already owns.
        const auto forwarded_before = result.frame_data;

        processor->push(camera_frame(11));
        result = processor->pop();
        ASSERT_EQ(result.status, processor_status::forwarded);
        EXPECT_EQ(engine(result.frame_data).frame_number, 11u);
        // The frame handed out before is left as it was.
        EXPECT_EQ(engine(forwarded_before).frame_number, 10u);

        processor->push(camera_frame(12));
        result = processor->pop();
        ASSERT_EQ(result.status, processor_status::processed);
        EXPECT_EQ(engine(result.frame_data).frame_number, 12u);
    }
    // Asynchronous forwarding, popped before any push while the new features are not processed yet:
    // the empty frame data made with the processor.
    {
        auto processor = make_processor(processor_type::realtime, realtime_processor_mode::asynchronous_forwarding);
        host().set_frame_processor(processor);
        change_features();
        // Nothing was pushed, yet the result carries a frame object; only the image inside it is
        // absent. A host in this mode cannot take forwarded to mean that there is a picture.
        const auto result = processor->pop();
        ASSERT_EQ(result.status, processor_status::forwarded);
        EXPECT_EQ(engine(result.frame_data).try_get_data<vnt::full_image_t>(), nullptr);
    }
}

TEST_F(processor_test, realtime_asynchronous_pops_empty_while_the_worker_is_busy) {
    auto gate = std::make_shared<vnt::test::recognition_gate>();
    // The gate has to be in place before the push, or the worker could finish the frame before the
    // test gets to look.
    feature->set_gate(gate);
    auto processor = make_processor(processor_type::realtime, realtime_processor_mode::asynchronous);
    host().set_frame_processor(processor);
    processor->push(camera_frame(3));
    // Waiting until recognition has reached the gate makes the next check meaningful: the pop is
    // empty because the worker is in the middle of frame 3, and it returns without waiting for it.
    ASSERT_TRUE(gate->wait_arrival());
    EXPECT_EQ(processor->pop().status, processor_status::empty);
    // Opened before the polling starts, as the held worker could not deliver a result otherwise.
    gate->open();
    EXPECT_EQ(pop_until_processed(*processor).status, processor_status::processed);
    EXPECT_EQ(processor->pop().status, processor_status::empty);
}

TEST_F(processor_test, an_unknown_realtime_mode_fails_setup_and_every_pop) {
    // Creation accepts the value 7; the mode is rejected only when the processor is attached.
    auto processor = make_processor(processor_type::realtime, static_cast<realtime_processor_mode>(7));
    EXPECT_THROW(host().set_frame_processor(processor), std::runtime_error);
    // The failed attachment is not rolled back: the player keeps the processor although the call
    // threw, which is why the pop below reports the mode and not a detached processor.
    EXPECT_EQ(host().frame_processor(), processor);
    // Caught by hand instead of with EXPECT_THROW, so that the message can be searched for the
    // part that names the cause.
    try {
        processor->pop();
        FAIL() << "pop did not fail";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("unknown realtime processor mode"), std::string::npos);
    }
}

TEST_F(processor_test, photo_recognises_on_demand_and_keeps_the_result_until_something_changes) {
    auto processor = make_processor(processor_type::photo);
    host().set_frame_processor(processor);
    EXPECT_EQ(processor->pop().status, processor_status::empty);

    processor->push(camera_frame(4));
    EXPECT_TRUE(feature->passes().empty()); // nothing is recognised before the pop
    const auto first = processor->pop();
    ASSERT_EQ(first.status, processor_status::processed);
    // One photo pop costs three recognition passes on the same image. The running total below
    // stays at 3 while the result is reused and reaches 6 after the image is recognised again.
    EXPECT_EQ(feature->passes().size(), 3u);
    EXPECT_EQ(engine(first.frame_data).frame_number, 4u);

    const auto again = processor->pop();
    EXPECT_EQ(again.status, processor_status::forwarded);
    // Pointer equality: the repeated pop returns the very same frame object, not a copy.
    EXPECT_EQ(again.frame_data, first.frame_data);
    EXPECT_EQ(feature->passes().size(), 3u);

    // An empty push keeps the stored image and leaves the result clean.
    processor->push(nullptr);
    EXPECT_EQ(processor->pop().status, processor_status::forwarded);

    // New feature parameters make the image dirty: three new passes.
    std::dynamic_pointer_cast<vnt::frame_processor>(processor)->on_feature_params_changed({});
    const auto redone = processor->pop();
    EXPECT_EQ(redone.status, processor_status::processed);
    // The new result is a separate object, so the one handed out earlier is not overwritten. Since
    // the test still holds the first frame, its address cannot be reused and the comparison is
    // reliable.
    EXPECT_NE(redone.frame_data, first.frame_data);
    EXPECT_EQ(feature->passes().size(), 6u);
}

TEST_F(processor_test, video_pops_every_pushed_frame_once_with_the_configuration_it_was_made_with) {
    // Without the future filter each result is the frame just pushed; turning the filter on after
    // the processor was made does not reach it.
    auto config = configuration();
    config->set_use_future_filter(false);
    // The settings are taken over at this point. The filter is off here and turned on one line
    // later, so a processor that kept reading the shared configuration would see the wrong value.
    auto processor = vnt::interfaces::frame_processor::create_video_processor(config);
    config->set_use_future_filter(true);
    host().set_frame_processor(processor);
    for (int64_t number : {20, 21, 22}) {
        processor->push(camera_frame(number));
        const auto result = processor->pop();
        ASSERT_EQ(result.status, processor_status::processed);
        EXPECT_EQ(engine(result.frame_data).frame_number, static_cast<uint64_t>(number));
        EXPECT_EQ(processor->pop().status, processor_status::empty);
    }
    // Three pushes give three passes: the extra pops that came back empty started no recognition.
    EXPECT_EQ(feature->passes().size(), 3u);
}

TEST_F(processor_test, the_effect_feature_parameters_travel_with_every_recognised_frame) {
    const auto parameters = [](float x) {
        return vnt::feature_params_map{
            {vnt::interfaces::feature_id::FRX, {vnt::interfaces::feature_parameter(x, 0, 0, 0)}}};
    };
    for (const auto type : {processor_type::realtime, processor_type::photo, processor_type::video}) {
        SCOPED_TRACE(vnt::processor_type_name(type));
        // Drops the passes of the previous type, so that front() below belongs to this processor's
        // first frame.
        feature->forget();
        auto processor = make_processor(type);
        host().set_frame_processor(processor);
        auto& engine_processor = dynamic_cast<vnt::frame_processor&>(*processor);
        // Attached after the effect announced its parameters: none until the next change.
        processor->push(camera_frame(1));
        // The result is ignored, but the pop is needed: a photo processor recognises only when
        // popped, and without it frame 1 would leave no pass with the old parameters.
        processor->pop();
        // Has to come between the two frames, so that the first is recognised without parameters
        // and the second with 0.5.
        engine_processor.on_feature_params_changed(parameters(0.5f));
        processor->push(camera_frame(2));
        processor->pop();
        const auto passes = feature->passes();
        ASSERT_FALSE(passes.empty());
        // First and last pass are compared instead of fixed positions because the number of passes
        // per frame depends on the type: a photo processor makes three for each image. A parameter
        // of 0 stands for none announced.
        EXPECT_EQ(passes.front().parameter, 0.0f);
        EXPECT_EQ(passes.back().parameter, 0.5f);
    }
}

} // namespace
