// The effect player without a drawing context: playback, settings, surfaces, frame numbering, host
// objects, the listener adapters and what the listeners hear from recognised frames.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "player_testing.hpp"
#include "vnt/effect_player/interfaces/frame_processor.hpp"
#include "vnt/effect_player/interfaces/processor_configuration.hpp"
#include "vnt/effect_player/listener_factories.hpp"
#include "vnt/recognizer/testing/test_features.hpp" // the recognizer's options
#include "vnt/test/log_recording.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_data.hpp"

namespace {

using vnt::effect_player;
using vnt::severity_level;
using vnt::interfaces::effect_player_playback_state;
using state = effect_player_playback_state;

// True only if f throws std::invalid_argument and its text contains the name. No exception or a
// message without the name gives false, while an exception of another type passes through and
// fails the calling test by itself.
bool throws_invalid_argument_naming(const std::function<void()>& f, const std::string& name) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return std::string(e.what()).find(name) != std::string::npos;
    }
    return false;
}

// ---- playback -----------------------------------------------------------------------------------

TEST(playback_state, switching_follows_the_table) {
    struct row {
        state from;
        state to;
        bool changes;
    };
    // All nine pairs of the three states. Of the six pairs with different states only stop to
    // pause is refused: a stopped player has to play before it can pause.
    const row rows[] = {
        {state::stop, state::play, true},  {state::pause, state::play, true},  {state::play, state::play, false},
        {state::play, state::pause, true}, {state::stop, state::pause, false}, {state::pause, state::pause, false},
        {state::play, state::stop, true},  {state::pause, state::stop, true},  {state::stop, state::stop, false},
    };
    for (const auto& r : rows) {
        std::atomic<state> s{r.from};
        EXPECT_EQ(vnt::internal::switch_playback_state(&s, r.to), r.changes)
            << static_cast<int>(r.from) << " -> " << static_cast<int>(r.to);
        // A refused switch must leave the old value in place, so the expected state depends on the
        // row and not just on the target.
        EXPECT_EQ(s.load(), r.changes ? r.to : r.from);
    }
    // Starts in play so that the last check can tell whether the refused value 7, which is none of
    // the three states, was stored.
    std::atomic<state> s{state::play};
    EXPECT_TRUE(throws_invalid_argument_naming([&] { vnt::internal::switch_playback_state(nullptr, state::play); },
                                               "to_switch"));
    EXPECT_TRUE(throws_invalid_argument_naming([&] { vnt::internal::switch_playback_state(&s, static_cast<state>(7)); },
                                               "new_value"));
    EXPECT_EQ(s.load(), state::play);
}

TEST(playback, pause_and_stop_tell_the_face_listeners_zero_only_when_the_state_changes) {
    auto player = vnt::test::make_player();
    std::vector<int> faces;
    // The vector has no lock and is read right after each call, so the test relies on the listener
    // being called before playback_pause or playback_stop returns.
    player->add_face_number_listener(vnt::make_face_number_listener([&](int n) { faces.push_back(n); }));
    EXPECT_EQ(player->get_playback_state(), state::play);

    struct step {
        void (effect_player::*call)();
        state after;
        // A running total since the start of the test, not the number for this step.
        std::size_t notifications;
    };
    // The list walks through play, pause, pause, play, stop, stop, pause, play. Only the first
    // pause and the first stop add a notification. The pause after the stop is refused, so the
    // state stays stop and the total stays 2. Going back to play never adds one.
    const step steps[] = {
        {&effect_player::playback_pause, state::pause, 1}, {&effect_player::playback_pause, state::pause, 1},
        {&effect_player::playback_play, state::play, 1},   {&effect_player::playback_stop, state::stop, 2},
        {&effect_player::playback_stop, state::stop, 2},   {&effect_player::playback_pause, state::stop, 2},
        {&effect_player::playback_play, state::play, 2},
    };
    std::size_t i = 0;
    for (const step& s : steps) {
        (player.get()->*s.call)();
        EXPECT_EQ(player->get_playback_state(), s.after) << "step " << i;
        EXPECT_EQ(faces.size(), s.notifications) << "step " << i;
        ++i;
    }
    // Both notifications carry the number 0, one from the pause and one from the stop.
    EXPECT_EQ(faces, (std::vector<int>{0, 0}));
}

TEST(playback, play_after_stop_recognises_pushed_frames_again) {
    auto player = vnt::test::make_player();
    vnt::test::shared_list<uint64_t> numbers;
    player->add_frame_data_listener(vnt::make_frame_data_listener([&](std::shared_ptr<vnt::interfaces::frame_data> f) {
        // The cast to a reference throws std::bad_cast if the listener is handed anything but the
        // engine's own frame data, so a wrong type cannot be read as a frame number.
        numbers.add(dynamic_cast<vnt::frame_data&>(*f).frame_number);
    }));
    // Stop comes before any push, so the frame below can only be recognised if play sets
    // recognition going again.
    player->playback_stop();
    player->playback_play();
    player->push_frame_with_number(vnt::test::rgba_image(), 5);
    // Recognition does not finish inside the push, so the test waits for the number instead of
    // reading the list at once.
    EXPECT_TRUE(numbers.wait_for([](uint64_t n) { return n == 5; }));
}

// ---- settings and surfaces ----------------------------------------------------------------------

TEST(settings, max_faces_above_four_warns_and_tracks_four) {
    auto player = vnt::test::make_player();
    vnt::test::log_recording logs(severity_level::warning);
    // Above the limit the request is cut down to 4 and not dropped, as the option read below
    // shows.
    player->set_max_faces(7);
    EXPECT_EQ(logs.count("EffectPlayer", "Couldn't set max_faces count. Max faces count: 4. You set: 7.",
                         severity_level::warning),
              1);
    EXPECT_EQ(player->recognizer().get_options().max_faces.load(), 4);
    player->set_max_faces(4);
    player->set_max_faces(2);
    // Still the single warning for 7: the limit itself, 4, and the lower value 2 are accepted
    // silently.
    EXPECT_EQ(logs.entries("EffectPlayer").size(), 1u);
    EXPECT_EQ(player->recognizer().get_options().max_faces.load(), 2);
}

TEST(surfaces, changes_and_destruction_without_a_surface_warn) {
    auto player = vnt::test::make_player();
    // Records from info upwards, because the messages about changed and destroyed surfaces are at
    // info level while the misuse messages are warnings.
    vnt::test::log_recording logs(severity_level::info);
    const auto count = [&](const char* text, severity_level level) { return logs.count("EffectPlayer", text, level); };

    player->surface_changed(32, 16);
    EXPECT_EQ(count("Surface change attempt while it's not created", severity_level::warning), 1);
    player->surface_created(32, 16);
    player->surface_changed(32, 16); // the same size: nothing at all
    // The total after all calls so far. The repeated 32 x 16 must not raise it, whereas the new
    // width 48 below brings it to 2 and reaches the effect manager.
    EXPECT_EQ(count("Surface 'changed'", severity_level::info), 1);
    player->surface_changed(48, 16);
    EXPECT_EQ(count("Surface 'changed'", severity_level::info), 2);
    EXPECT_EQ(player->effect_manager()->surface_size().width, 48);

    player->surface_destroyed();
    // Losing the surface pauses a playing player as a side effect; nobody called playback_pause.
    EXPECT_EQ(player->get_playback_state(), state::pause);
    EXPECT_EQ(count("Surface destruction attempt while it's not created", severity_level::warning), 0);
    player->surface_destroyed();
    // Counts both calls: the second destruction is still logged as one, with the warning beside
    // it. The zero before it shows that the first, proper destruction does not warn.
    EXPECT_EQ(count("Surface 'destroyed'", severity_level::info), 2);
    EXPECT_EQ(count("Surface destruction attempt while it's not created", severity_level::warning), 1);
}

TEST(surfaces, destroying_the_player_with_a_live_surface_ends_the_process) {
    // The threadsafe style runs the test binary again for the death test and does not just fork,
    // which matters when other threads may be running in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is matched against what the dying process writes to stderr. The block therefore
    // first adds a log consumer that prints each line there, and only then makes the player and
    // resets it with its surface still alive.
    EXPECT_DEATH(
        {
            vnt::logger::add_consumer(std::make_shared<vnt::log_consumer_fn>(
                [](vnt::severity_level, const char*, const char* line) { std::fprintf(stderr, "%s\n", line); }));
            auto player = vnt::test::make_player();
            player->surface_created(16, 16);
            player.reset();
        },
        "Surface should be destroyed before effect player destruction");
}

// With no effect there is no picture to return, yet the call succeeds: the result has zero width,
// height and data size, and its format has the numeric value 5.
TEST(read_pixels, without_an_effect_gives_format_five_and_no_pixels) {
    auto player = vnt::test::make_player();
    const auto pixels = player->read_pixels();
    EXPECT_EQ(static_cast<int>(pixels.format), 5);
    EXPECT_EQ(pixels.width, 0);
    EXPECT_EQ(pixels.height, 0);
    EXPECT_EQ(pixels.data.size, 0u);
}

// ---- frame numbers ------------------------------------------------------------------------------

class numbering : public ::testing::Test {
protected:
    // Each test gets its own player and list, so numbering starts afresh. The listener notes the
    // number first and then takes the results out of the recognizer, since no draw call will do
    // that here.
    void SetUp() override {
        player->add_frame_data_listener(
            vnt::make_frame_data_listener([this](std::shared_ptr<vnt::interfaces::frame_data> f) {
                numbers.add(dynamic_cast<vnt::frame_data&>(*f).frame_number);
                // Nothing draws here: take the results so that the recognizer goes on.
                vnt::frame_data taken;
                player->recognizer().pop(taken);
            }));
    }
    // Waits until the given number turns up among those heard so far. It does not ask that every
    // pushed frame be recognised, so a test may push faster than the recognizer works.
    bool recognised(uint64_t n) {
        return numbers.wait_for([n](uint64_t value) { return value == n; });
    }

    std::unique_ptr<effect_player> player = vnt::test::make_player();
    vnt::test::shared_list<uint64_t> numbers;
};

TEST_F(numbering, a_numbered_push_sets_where_later_pushes_count_on) {
    // Sets the count to 100, so the following pushes are 101 and 102 whichever push method they
    // use.
    player->push_frame_with_number(vnt::test::rgba_image(), 100);
    ASSERT_TRUE(recognised(100));
    player->push_frame(vnt::test::rgba_image());
    EXPECT_TRUE(recognised(101));
    // The host's frame data gets the player's number, whatever it carried.
    auto frame = vnt::interfaces::frame_data::create();
    frame->add_full_img(vnt::test::rgba_image());
    // If the carried 7 were kept, the wait for 102 below would fail.
    frame->add_frame_number(7);
    player->push_frame_data(frame);
    EXPECT_TRUE(recognised(102));
}

TEST_F(numbering, two_pushing_threads_get_distinct_numbers) {
    // Enough pushes per thread to give two unsynchronised increments a fair chance of colliding.
    // The frames are 2 x 2 pixels because only their numbers matter.
    constexpr int per_thread = 2000;
    const auto image = vnt::test::rgba_image(2, 2);
    const auto push = [&] {
        for (int i = 0; i < per_thread; ++i) player->push_frame(image);
    };
    std::thread a(push);
    std::thread b(push);
    // Both threads hold references to the lambda's locals and must have finished before the final
    // push, whose number is only known once all others are taken.
    a.join();
    b.join();
    // Every push took a number of its own, so the next one is 2 * per_thread + 1.
    player->push_frame(image);
    // 2 * 2000 + 1 = 4001. Had two threads ever taken the same number, the count would lag behind
    // and 4001 would not come.
    EXPECT_TRUE(recognised(2 * per_thread + 1));
}

TEST_F(numbering, null_frame_data_is_refused_before_anything_changes) {
    EXPECT_TRUE(throws_invalid_argument_naming([&] { player->push_frame_data(nullptr); }, "frame_data"));
    // Number 50 is passed on purpose: if it were stored before the null check, the push at the end
    // would be numbered 51.
    EXPECT_TRUE(
        throws_invalid_argument_naming([&] { player->push_frame_data_with_number(nullptr, 50); }, "frame_data"));
    EXPECT_TRUE(throws_invalid_argument_naming([&] { player->draw_with_external_frame_data(nullptr); }, "frame_data"));
    // A frame without an image fails in the frame data and leaves the numbering alone.
    EXPECT_THROW(player->push_frame_data_with_number(vnt::interfaces::frame_data::create(), 50), std::runtime_error);
    player->push_frame(vnt::test::rgba_image());
    // The first number a fresh player gives, which proves that none of the refused calls used one
    // up or moved the count.
    EXPECT_TRUE(recognised(1));
}

// ---- factories ----------------------------------------------------------------------------------

TEST(factories, the_player_is_made_only_from_the_engine_configuration) {
    // Implements the public interface but is not the engine's class. It compiles as a
    // configuration, so the refusal has to happen at run time.
    class foreign_configuration : public vnt::interfaces::effect_player_configuration {
    public:
        void set_audio_enabled(bool) override {}
    };
    using vnt::interfaces::effect_player;
    EXPECT_TRUE(throws_invalid_argument_naming([] { effect_player::create(nullptr); }, "configuration"));
    EXPECT_TRUE(throws_invalid_argument_naming([] { effect_player::create(std::make_shared<foreign_configuration>()); },
                                               "configuration"));

    auto configuration = vnt::interfaces::effect_player_configuration::create(40, 30);
    // The engine's type is needed to see the stored flag, since the test reads audio_enabled
    // directly from it. The reference cast throws if create returned another type.
    auto& own = dynamic_cast<vnt::effect_player_configuration&>(*configuration);
    EXPECT_TRUE(own.audio_enabled);
    configuration->set_audio_enabled(false);
    EXPECT_FALSE(own.audio_enabled);
    EXPECT_EQ(effect_player::get_current_render_backend_type(), vnt::interfaces::render_backend_type::opengl);
    auto player = effect_player::create(configuration);
    // The 40 x 30 given to the configuration must arrive as the effect size of the player made
    // from it.
    EXPECT_EQ(player->effect_manager()->effect_size().width, 40);
    EXPECT_EQ(player->effect_manager()->effect_size().height, 30);
}

TEST(factories, a_frame_processor_of_the_host_own_is_refused_and_the_attached_one_stays) {
    // The overrides are the least that lets the class be instantiated: a video type, a push that
    // drops the frame and a pop that reports empty with no data.
    class foreign_processor : public vnt::interfaces::frame_processor {
    public:
        vnt::interfaces::processor_type get_type() override { return vnt::interfaces::processor_type::video; }
        void push(const std::shared_ptr<vnt::interfaces::frame_data>&) override {}
        vnt::interfaces::processor_result pop() override {
            return vnt::interfaces::processor_result(vnt::interfaces::processor_status::empty, nullptr);
        }
    };
    auto player = vnt::test::make_player();
    auto own =
        vnt::interfaces::frame_processor::create_video_processor(vnt::interfaces::processor_configuration::create());
    // Attached first, so that the refused call has something to lose. The same pointer must still
    // be there afterwards, and a null pointer, unlike a foreign processor, is accepted and
    // detaches it.
    player->set_frame_processor(own);
    EXPECT_TRUE(throws_invalid_argument_naming(
        [&] { player->set_frame_processor(std::make_shared<foreign_processor>()); }, "processor"));
    EXPECT_EQ(player->frame_processor(), own);
    player->set_frame_processor(nullptr);
    EXPECT_EQ(player->frame_processor(), nullptr);
}

TEST(factories, the_frame_duration_adapter_routes_each_duration_to_its_callback) {
    std::vector<std::pair<char, float>> calls;
    // Makes a callback that tags its value with a letter. The letter is captured by value because
    // the parameter is gone once record returns; the list is captured by reference and outlives
    // the callbacks.
    const auto record = [&](char which) { return [&calls, which](float x, float) { calls.emplace_back(which, x); }; };
    auto listener = vnt::make_frame_duration_listener(record('r'), record('c'), record('d'));
    listener->on_recognizer_frame_duration_changed(1.f, 0.f);
    listener->on_camera_frame_duration_changed(2.f, 0.f);
    listener->on_render_frame_duration_changed(3.f, 0.f);
    EXPECT_EQ(calls, (std::vector<std::pair<char, float>>{{'r', 1.f}, {'c', 2.f}, {'d', 3.f}}));

    // The empty braces make an empty std::function. The factory accepts it, and the failure comes
    // only when the listener is called.
    auto empty = vnt::make_face_number_listener({});
    EXPECT_THROW(empty->on_face_number_changed(1), std::bad_function_call);
}

// ---- what listeners hear from a recognised frame ------------------------------------------------

// A recognised frame of a 100 x 100 picture with faces whose rectangles are set.
vnt::frame_data recognised_frame(const std::vector<vnt::interfaces::pixel_rect>& faces, bool mirrored = false) {
    // Built by hand with an image and a recognition result, so the listener tests need no
    // recognizer run and can choose the rectangles freely.
    vnt::frame_data frame;
    const auto image = vnt::test::rgba_image(100, 100, mirrored);
    frame.add_new_data<vnt::full_image_t>(image);
    // The face tracker gives rectangles in the picture's own pixels.
    vnt::frx_recognition_result result;
    // Transformation and picture area are copied from the image, so the result describes the same
    // picture, mirrored or not.
    result.basis_transform = image.basis_transform;
    result.rect = image.rect;
    // One default face for each rectangle, filled in by the loop below. An empty list gives a
    // result with no faces at all.
    result.faces.assign(faces.size(), vnt::face_data());
    for (std::size_t i = 0; i < faces.size(); ++i) result.faces[i].set_face_rect(faces[i]);
    frame.add_new_data<vnt::frx_recognition_result>(std::move(result));
    return frame;
}

TEST(listeners, the_point_of_interest_is_the_face_centre_in_the_effect_clamped_to_it) {
    struct row {
        vnt::interfaces::pixel_rect face;
        bool mirrored;
        float x;
        float y;
    };
    // Worked through for the 100 x 100 effect: {40, 40, 20, 20} has its centre at 50, so 0.5. The
    // centre x of {-60, 40, 20, 20} is -50 and is clamped to 0; the centre y of {40, 150, 20, 20}
    // is 160 and is clamped to 1. The centre of {10, 20, 21, 21} is 20.5, 30.5, which is cut to
    // 20, 30 and gives 0.2, 0.3.
    const row rows[] = {
        {{40, 40, 20, 20}, false, 0.5f, 0.5f},  // centred
        {{-60, 40, 20, 20}, false, 0.0f, 0.5f}, // left of the picture
        {{40, 150, 20, 20}, false, 0.5f, 1.0f}, // below it
        {{10, 20, 21, 21}, false, 0.2f, 0.3f},  // truncated to whole pixels
        // A mirrored camera: the rectangle lies in the stored picture, whose mirroring the
        // transformation undoes and the target's flip puts back.
        {{10, 20, 21, 21}, true, 0.2f, 0.3f},
    };
    // The effect has the size of the picture, so no scaling comes between the rectangle and the
    // expected point.
    auto player = vnt::test::make_player(100, 100);
    std::vector<std::pair<float, float>> points;
    player->add_camera_poi_listener(
        vnt::make_camera_poi_listener([&](float x, float y) { points.emplace_back(x, y); }));
    for (const auto& r : rows) {
        // Cleared for each row so that a size of exactly 1 means one point per recognised frame.
        // The size is asserted because points[0] is read next.
        points.clear();
        auto frame = recognised_frame({r.face}, r.mirrored);
        player->call_recognizer_callbacks(frame);
        ASSERT_EQ(points.size(), 1u);
        EXPECT_FLOAT_EQ(points[0].first, r.x) << r.face.x << "," << r.face.y;
        EXPECT_FLOAT_EQ(points[0].second, r.y) << r.face.x << "," << r.face.y;
    }
    // No rectangle on the first face: no point.
    points.clear();
    auto without = recognised_frame({});
    player->call_recognizer_callbacks(without);
    EXPECT_TRUE(points.empty());
}

TEST(listeners, the_face_count_is_told_when_it_changes) {
    auto player = vnt::test::make_player(100, 100);
    std::vector<int> counts;
    player->add_face_number_listener(vnt::make_face_number_listener([&](int n) { counts.push_back(n); }));
    const vnt::interfaces::pixel_rect face{10, 10, 20, 20};
    // The face counts are 2, 2, 1, 1, 2. A repeated count is silent, so the listener hears 2, 1,
    // 2.
    for (const auto& faces : std::vector<std::vector<vnt::interfaces::pixel_rect>>{
             {face, face}, {face, face}, {face}, {face}, {face, face}}) {
        auto frame = recognised_frame(faces);
        player->call_recognizer_callbacks(frame);
    }
    EXPECT_EQ(counts, (std::vector<int>{2, 1, 2}));
    // A pause tells 0; the next recognised face is a change again.
    player->playback_pause();
    auto frame = recognised_frame({face});
    // The frame is handed straight to the callbacks while the player is still paused. The 1 is
    // told because the last number told was the pause's 0, although the last frame had two faces.
    player->call_recognizer_callbacks(frame);
    EXPECT_EQ(counts, (std::vector<int>{2, 1, 2, 0, 1}));
}

TEST(render_duration, the_first_sample_only_records_the_time) {
    auto player = vnt::test::make_player();
    std::vector<float> renders;
    player->add_frame_duration_listener(vnt::make_frame_duration_listener(
        [](float, float) {}, [](float, float) {}, [&](float x, float) { renders.push_back(x); }));
    // A duration needs two points in time, so the first call can only store the starting one and
    // must not report anything.
    player->calc_render_fps();
    EXPECT_TRUE(renders.empty());
    // Later draws each give one sample once the clock has moved.
    for (int i = 0; i < 1000 && renders.empty(); ++i) player->calc_render_fps();
    // The loop above ends at the first reported duration, or after 1000 tries. The size is
    // asserted before reading renders[0], so a clock that never moved gives a clear failure.
    ASSERT_EQ(renders.size(), 1u);
    EXPECT_GT(renders[0], 0.f);
}

} // namespace
