// Per-frame task graph: dependency order, failures, the image check, future mode, the beauty
// preprocessing image and the processed-frame callbacks.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "recognizer_fixture.hpp"
#include "vnt/recognizer/internal/features/other/activators.hpp"
#include "vnt/recognizer/internal/features/other/triggers.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/type_id.hpp"
#include "vnt/test/log_recording.hpp"

namespace {

using namespace vnt;
using mode = interfaces::recognizer_mode;

// Carries one int, so a test can tell from a frame whether a scripted feature ran on it and with
// which value.
struct result_event : simple_event<int, 9001> {
    using simple_event::simple_event;
};

// Builds a recognizer that knows only the given entries. They go into the registry in the order
// passed, which matters: a feature has to come after the ones it depends on.
std::unique_ptr<vnt::recognizer> make(mode m, std::vector<feature_entry> entries, bool future = false) {
    auto r = std::make_unique<vnt::recognizer>(m);
    r->set_use_future_filter(future);
    auto& registry = r->get_impl().m_registry;
    registry.clear();
    std::set<unsigned int> active;
    for (auto& e : entries) {
        // The id is read before the entry is moved into the registry on the next line.
        active.insert(static_cast<unsigned int>(e.id));
        registry.push_back(std::move(e));
    }
    // The features are switched on last, once the registry holds the entries that these ids refer
    // to.
    r->set_features(active);
    return r;
}

TEST(task_graph, dependents_start_after_their_dependencies_in_both_phases) {
    auto log = std::make_shared<test::journal>();
    test::feature_script script;
    script.log = log;
    // 1 <- 2 <- 3, and 4 on its own; 2 runs on the recognizer's scheduler.
    auto on_worker = script;
    // The copy is made after the log is set, so both scripts write to one journal and their lines
    // can be compared by position.
    on_worker.on_recognizer_scheduler = true;
    auto r = make(mode::ASYNCHRONOUS, {test::test_entry<1>(script), test::test_entry<2>(on_worker, {test::id<1>()}),
                                       test::test_entry<3>(script, {test::id<2>()}), test::test_entry<4>(script)});
    // The features run on different threads, so a wrong order may show only now and then; twenty
    // frames give it more chances.
    for (uint64_t n = 1; n <= 20; ++n) {
        auto frame = test::make_frame(n);
        ASSERT_TRUE(r->process(frame));
        // Builds a journal line and returns its position. The start of the second phase also names
        // the other frame, which is 0 without the future mode: "test1:process:3" but
        // "test1:postprocess:3:0". The end lines carry no such suffix.
        const auto at = [&](const std::string& what, int feature) {
            return log->index_of("test" + std::to_string(feature) + ":" + what + ":" + std::to_string(n) +
                                 (what.starts_with("post") && what != "postprocessed" ? ":0" : ""));
        };
        for (int f = 1; f <= 4; ++f) {
            // A line that is absent gives a negative position, which would satisfy the "less than"
            // checks below without the feature having run.
            ASSERT_GE(at("process", f), 0) << f;
            ASSERT_GE(at("postprocess", f), 0) << f;
        }
        EXPECT_LT(at("processed", 1), at("process", 2));
        EXPECT_LT(at("processed", 2), at("process", 3));
        EXPECT_LT(at("postprocessed", 1), at("postprocess", 2));
        EXPECT_LT(at("postprocessed", 2), at("postprocess", 3));
        // The phases do not overlap within a frame: even feature 4, which has no dependencies,
        // waits for all first phases to end before its second one.
        for (int f = 1; f <= 4; ++f)
            for (int g = 1; g <= 4; ++g) EXPECT_LT(at("processed", f), at("postprocess", g));
    }
}

TEST(task_graph, a_throwing_feature_skips_its_dependents_and_delivers_nothing) {
    test::log_recording logs;
    test::feature_script failing;
    failing.throw_in_process = true;
    test::feature_script independent;
    // Sharing the journal allows lines of both scripts to be counted in one place.
    independent.log = failing.log;
    independent.on_process = [](frame_data& frame) { frame.add_new_data<result_event>(4); };
    auto r = make(mode::ASYNCHRONOUS, {test::test_entry<1>(failing), test::test_entry<2>(failing, {test::id<1>()}),
                                       test::test_entry<4>(independent)});
    auto frame = test::make_frame(1);
    r->push(frame);
    test::wait_cycles(*r);
    auto& impl = r->get_impl();
    // Feature 4 does not depend on the failing one, so its first phase still runs and leaves its
    // result in the work frame. The frame is lost all the same: no second phase starts, not even
    // for feature 4.
    EXPECT_NE(impl.m_work_frame.try_get_data<result_event>(), nullptr);
    EXPECT_EQ(failing.log->count("test2:process:1"), 0u);
    EXPECT_EQ(failing.log->count("test4:postprocess:1:0"), 0u);
    // The failed cycle gives its slot back, so later frames are not blocked. The frame counts as
    // undelivered and pop has nothing to hand out.
    EXPECT_EQ(impl.m_free_slots, 2);
    EXPECT_EQ(impl.m_undelivered, 1);
    frame_data out;
    EXPECT_FALSE(r->pop(out));
    EXPECT_EQ(
        logs.count("Recognizer", "recognizer::process(): unexpected exception: test1 failed", severity_level::error),
        1);
    EXPECT_FALSE(r->is_frame_processed());
}

TEST(task_graph, a_feature_that_cannot_be_made_warns_once_and_the_frames_go_on) {
    test::log_recording logs;
    test::feature_script script;
    script.on_process = [](frame_data& frame) { frame.add_new_data<result_event>(3); };
    // Feature 1 cannot be made (its model is missing, say); 2 depends on it, 3 stands alone.
    auto broken = test::test_entry<1>(script);
    // Declared before the recognizer, because the factory keeps a reference to it and may be
    // called for as long as the recognizer lives.
    int attempts = 0;
    broken.factory = [&attempts](features::options_storage&) -> std::shared_ptr<interfaces::feature> {
        ++attempts;
        throw std::runtime_error("flow/missing.tflite: no such file");
    };
    // Feature 2 is expected to run although its dependency cannot be made. This differs from a
    // dependency that throws while processing, which stops its dependents for that frame.
    auto r = make(mode::SYNCHRONOUS,
                  {std::move(broken), test::test_entry<2>(script, {test::id<1>()}), test::test_entry<3>(script)});
    for (uint64_t n = 1; n <= 5; ++n) {
        auto frame = test::make_frame(n);
        ASSERT_TRUE(r->process(frame)) << n;
        EXPECT_NE(frame.try_get_data<result_event>(), nullptr) << n;
        EXPECT_EQ(script.log->count("test2:process:" + std::to_string(n)), 1u) << n;
    }
    // Five frames but one attempt: the failure is remembered, so the factory is not called and the
    // warning not repeated on each frame.
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(logs.count("Recognizer",
                         "Feature test1 is unavailable, frames go on without it: flow/missing.tflite: no such file",
                         severity_level::warning),
              1);
    int errors = 0;
    // Counts errors from any source, not only from the recognizer: an unavailable feature must
    // stay a warning.
    for (const auto& e : logs.entries()) errors += e.level == severity_level::error;
    EXPECT_EQ(errors, 0);
    // Setting the features again tries once more.
    r->set_features(std::set<unsigned int>{test::id<1>(), test::id<2>(), test::id<3>()});
    auto frame = test::make_frame(6);
    ASSERT_TRUE(r->process(frame));
    EXPECT_EQ(attempts, 2);
}

TEST(task_graph, a_frame_without_image_fails_and_the_next_cycle_works) {
    test::log_recording logs;
    test::feature_script script;
    auto r = make(mode::ASYNCHRONOUS, {test::test_entry<1>(script)});
    // The second argument leaves the image out of the frame.
    auto no_image = test::make_frame(1, false);
    r->push(no_image);
    test::wait_cycles(*r);
    frame_data out;
    EXPECT_FALSE(r->pop(out));
    auto errors = logs.entries("Recognizer");
    int found = 0;
    // Only the start and the end of the message are compared, as the text between them is not
    // fixed by this test.
    for (const auto& e : errors) {
        const auto text = test::log_recording::text(e);
        found += text.starts_with("recognizer::process(): unexpected exception: ") &&
                 text.ends_with("full image does not exist!");
    }
    EXPECT_EQ(found, 1);
    // The image check comes before the features, so the scripted one has not logged a single line.
    EXPECT_TRUE(script.log->lines().empty());
    // The failure must not stick: the next frame, with an image, passes through the same
    // recognizer and is delivered.
    auto frame = test::make_frame(2);
    r->push(frame);
    test::wait_cycles(*r);
    EXPECT_TRUE(r->pop(out));
    EXPECT_EQ(out.frame_number, 2u);
}

TEST(task_graph, a_graph_that_cannot_be_built_is_logged_once_and_the_frame_waits) {
    test::log_recording logs;
    test::feature_script script;
    // Feature 2 stands before its dependency.
    auto r = make(mode::ASYNCHRONOUS, {test::test_entry<2>(script, {test::id<1>()}), test::test_entry<1>(script)});
    auto frame = test::make_frame(1);
    r->push(frame);
    // Pushing also hands back a frame through its argument: second goes in as frame 2 and comes
    // out as frame 1, which was still waiting because no cycle could take it.
    auto second = test::make_frame(2);
    r->push(second);
    test::wait_cycles(*r);
    EXPECT_EQ(second.frame_number, 1u);
    // Both pushed frames meet the same broken order, yet the error is logged once. The slots stay
    // free, and the direct call below reports the problem by returning false.
    EXPECT_EQ(logs.count("Recognizer", ". ensure feature list order is correct.", severity_level::error), 1);
    EXPECT_EQ(r->get_impl().m_free_slots, 2);
    auto sync = test::make_frame(3);
    EXPECT_FALSE(r->process(sync));
}

TEST(task_graph, future_mode_delivers_each_frame_one_cycle_later) {
    test::feature_script script;
    script.on_process = [](frame_data& frame) {
        frame.add_new_data<result_event>(static_cast<int>(frame.frame_number));
    };
    auto r = make(mode::ASYNCHRONOUS, {test::test_entry<1>(script)}, true);
    // Keeps what is needed of each popped frame, as the frame itself ends with its loop turn. A
    // result of -1 stands for none.
    struct delivered {
        long number;
        bool image;
        int result;
    };
    std::vector<delivered> got;
    for (uint64_t n : {1, 2, 3}) {
        auto frame = test::make_frame(n);
        r->push(frame);
        test::wait_cycles(*r);
        frame_data out;
        ASSERT_TRUE(r->pop(out));
        const auto* result = out.try_get_data<result_event>();
        got.push_back({static_cast<long>(out.frame_number), out.try_get_data<full_image_t>() != nullptr,
                       result ? result->value : -1});
    }
    // Three pushes of 1, 2, 3 give 1, 1, 2. The first pop returns frame 1 with its image but no
    // result, since nothing is finished yet; the second returns frame 1 again with its result, and
    // from then on delivery is one frame behind.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].number, 1);
    EXPECT_TRUE(got[0].image);
    EXPECT_EQ(got[0].result, -1);
    EXPECT_EQ(got[1].number, 1);
    EXPECT_EQ(got[1].result, 1);
    EXPECT_EQ(got[2].number, 2);
    EXPECT_EQ(got[2].result, 2);
    // The second phase of frame 2 saw frame 3 as the other frame.
    EXPECT_EQ(script.log->count("test1:postprocess:2:3"), 1u);
}

TEST(task_graph, beauty_preprocessing_gets_an_upright_image_with_field_of_view_5) {
    for (bool beauty : {true, false}) {
        // Built directly and not through make(), so the built-in registry stays in place and the
        // real beauty feature can be switched on.
        vnt::recognizer r(mode::SYNCHRONOUS);
        r.set_offline_mode(true);
        if (beauty) r.set_features(std::unordered_set<interfaces::feature_id>{interfaces::feature_id::BEAUTY_PREPROC});
        frame_data frame;
        // The image goes in rotated by 90 degrees and without a field of view, so both changes can
        // be seen on the popped frame. The run without the feature shows that the image is
        // otherwise left alone.
        frame.add_new_data<full_image_t>(test::small_image(camera_orientation::deg_90));
        r.push(frame);
        frame_data out;
        ASSERT_TRUE(r.pop(out));
        const auto format = out.get_data<full_image_t>().get_format();
        if (beauty) {
            EXPECT_EQ(format.orientation, camera_orientation::deg_0);
            ASSERT_TRUE(format.fov.has_value());
            EXPECT_EQ(*format.fov, 5.0f);
        } else {
            EXPECT_EQ(format.orientation, camera_orientation::deg_90);
            EXPECT_FALSE(format.fov.has_value());
        }
    }
}

TEST(task_graph, callbacks_time_the_frame_and_a_destroyed_subscriber_is_dropped) {
    test::fake_clock clock;
    test::feature_script script;
    // The fake clock moves only when the feature advances it, so the measured duration is exactly
    // 7 ms, or 7,000,000 ns.
    script.on_process = [](frame_data&) { test::fake_clock::advance_ms(7); };
    auto r = make(mode::SYNCHRONOUS, {test::test_entry<1>(script)});
    int first = 0;
    std::vector<uint64_t> second_saw;
    // The subscriber lives as long as this shared pointer. The recognizer does not keep it alive,
    // so resetting it below is enough to unsubscribe.
    auto a = std::make_shared<std::function<void(frame_data&)>>([&](frame_data&) { ++first; });
    auto b = std::make_shared<std::function<void(frame_data&)>>(
        [&](frame_data& f) { second_saw.push_back(f.recognition_duration_ns); });
    r->set_on_data_processed_callback(a);
    r->set_on_data_processed_callback(b);
    auto frame = test::make_frame(1);
    ASSERT_TRUE(r->process(frame));
    a.reset();
    ASSERT_TRUE(r->process(frame));
    EXPECT_EQ(first, 1);
    // The second subscriber is still called after the first is gone, and it sees the duration
    // already filled in. The same frame is processed twice and reads 7 ms both times, so the time
    // is set anew and not added up.
    EXPECT_EQ(second_saw, (std::vector<uint64_t>{7'000'000, 7'000'000}));
    EXPECT_EQ(frame.recognition_duration_ns, 7'000'000u);
}

} // namespace

namespace {

// Cheap built-ins cost no hand-off: with only such features active, a cycle runs on the recognizer's
// own thread from taking the frame to the processed callback, and their results are in the frame.
TEST(task_graph, cheap_builtins_run_on_the_recognizers_thread_without_a_hand_off) {
    vnt::recognizer r(mode::ASYNCHRONOUS);
    // Without the future mode the frame popped in a cycle is the one pushed for it, so number and
    // results can be checked at once.
    r.set_use_future_filter(false);
    r.set_features({identified_class<unsigned int, features::eyes_correction_activator>::get_id(),
                    identified_class<unsigned int, features::lips_correction_activator>::get_id(),
                    identified_class<unsigned int, features::face_mesh_correction_activator>::get_id(),
                    identified_class<unsigned int, features::ears_correction_activator>::get_id()});
    // Written by the callbacks on the recognizer's thread and read here only after wait_cycles,
    // when the cycle is over.
    std::thread::id taker, ender;
    r.set_on_input_popped_callback([&] { taker = std::this_thread::get_id(); });
    auto callback =
        std::make_shared<std::function<void(frame_data&)>>([&](frame_data&) { ender = std::this_thread::get_id(); });
    r.set_on_data_processed_callback(callback);
    for (uint64_t n : {1, 2}) {
        auto frame = test::make_frame(n);
        r.push(frame);
        test::wait_cycles(r);
        // A default id belongs to no thread, so this shows that the input callback ran at all;
        // without it the comparison of the two ids could pass with both still unset.
        EXPECT_NE(taker, std::thread::id());
        // The work must not simply have run on the pushing thread, where taker and ender would be
        // equal as well.
        EXPECT_NE(taker, std::this_thread::get_id());
        EXPECT_EQ(ender, taker) << "frame " << n;
        frame_data out;
        ASSERT_TRUE(r.pop(out));
        EXPECT_EQ(out.frame_number, n);
        EXPECT_NE(out.try_get_data<eyes_correction_event>(), nullptr);
        EXPECT_NE(out.try_get_data<lips_correction_event>(), nullptr);
    }
    // The recognizer is declared before the thread ids and the callback, so at the end of the
    // scope it would outlive them. Stopping it here comes first, while what its callbacks refer to
    // still exists.
    r.stop();
}

} // namespace
