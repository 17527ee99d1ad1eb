/*
 * Drives an offscreen_effect_player over an engine and a render target that only record, so the
 * order of calls and the fate of each frame can be checked without a real engine. Both doubles
 * write to one call_log, and a hook on that log runs inside the recorded call, on the thread that
 * makes it. The tests use such hooks to hold the worker, throw from a chosen step, or send frames
 * in the middle of a draw. Frames are told apart by their buffer pointers, and their callbacks
 * record what was answered. Before reading results, a test either queues a marker script behind
 * its frames or destroys the player, so that the tasks have ended.
 */
#include <vnt/kpl/interfaces/offscreen_effect_player.hpp>
#include <vnt/kpl/testing/recording_doubles.hpp>
#include <vnt/test/capture.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vnt/test/exception_text.hpp"

using vnt::kpl::pixel_buffer_format;
using vnt::kpl::interfaces::image_processing_result;
using vnt::kpl::interfaces::offscreen_effect_player;
using vnt::kpl::interfaces::pixel_buffer;
using vnt::kpl::testing::call_log;

namespace {

// A black 2 x 2 picture. The content is the same each time, so tests that must tell frames apart
// keep the returned pointer and compare that.
std::shared_ptr<pixel_buffer> small_frame() {
    // The empty parentheses zero the bytes. The array deleter is needed because a shared_ptr to a
    // single element type would otherwise release the array with plain delete.
    std::shared_ptr<std::uint8_t> pixels(new std::uint8_t[12](), std::default_delete<std::uint8_t[]>());
    // Three bytes for each of 2 pixels give a stride of 6, and two rows give the 12 bytes.
    return pixel_buffer::create({{pixels, 12, 6}}, pixel_buffer_format::bpc8_rgb, 2, 2);
}

// Holds the worker inside a queued script call until opened.
struct gate {
    // Can be set once only: a second set_value throws, so a gate serves one opening.
    std::promise<void> open;
    // Must be declared after the promise, since members are initialised in order and this one is
    // made from it. Once the gate is open, later waits return at once.
    std::shared_future<void> opened = open.get_future().share();
};

// What each frame's callback received: "empty", "result", or nothing when it was never called.
class answers {
public:
    // The returned function holds a bare pointer to this object, so the object must outlive every
    // task that may still call it.
    offscreen_effect_player::result_callback callback(int frame) {
        return [this, frame](std::shared_ptr<image_processing_result> result) {
            std::lock_guard lock(m_mutex);
            // The lock state is read during the callback, because the player releases its lock
            // afterwards. Answers are appended rather than overwritten, so a frame answered twice
            // shows two entries and fails the comparison.
            m_got[frame].push_back(result ? (result->is_locked() ? "result" : "unlocked result") : "empty");
            if (result) m_last = result;
        };
    }
    // Gives a copy taken under the lock. Asking for a frame that was never answered inserts and
    // returns an empty list, which is how tests see that no callback came.
    std::vector<std::string> of(int frame) {
        std::lock_guard lock(m_mutex);
        return m_got[frame];
    }
    // The latest result that was not empty; empty answers leave it as it was. Null when there has
    // been none.
    std::shared_ptr<image_processing_result> last() {
        std::lock_guard lock(m_mutex);
        return m_last;
    }

private:
    // Guards both fields below: callbacks write them on the player's thread while the test reads
    // them on its own.
    std::mutex m_mutex;
    std::map<int, std::vector<std::string>> m_got;
    std::shared_ptr<image_processing_result> m_last;
};

using strings = std::vector<std::string>;

// The order of the members matters: the engine and the player are built from the log, and
// destruction runs in reverse, so the player goes before the answers and the gate that its tasks
// may still use.
struct offscreen_effect_player_frames : ::testing::Test {
    std::shared_ptr<call_log> log = std::make_shared<call_log>();
    std::shared_ptr<vnt::kpl::testing::recording_effect_player> engine =
        std::make_shared<vnt::kpl::testing::recording_effect_player>(log);
    answers got;
    gate g;
    std::shared_ptr<offscreen_effect_player> player = offscreen_effect_player::create(
        engine, std::make_shared<vnt::kpl::testing::recording_render_target>(log), 1920, 1080);
    int drains = 0;

    // Returns once every task queued so far has run.
    void drain() {
        // The number makes each marker new. The log keeps old calls, so a repeated marker would be
        // found at once and the wait would prove nothing. The first call waits for "eval_js drain
        // 1", the second for "eval_js drain 2".
        const std::string marker = "drain " + std::to_string(++drains);
        // The script joins the same queue as the frames, so its call is recorded only after the
        // tasks queued before it have run.
        player->eval_js(marker, {});
        ASSERT_TRUE(log->wait_for("eval_js " + marker));
    }
    // Queues a script call that holds the worker until the gate opens.
    void block_worker() {
        // Only the script named "block" waits, so the marker scripts of drain() pass through the
        // same hook. The hook is set before the script is queued, or the worker could run past it.
        log->set_hook([this](const std::string& call) {
            if (call == "eval_js block") g.opened.wait();
        });
        player->eval_js("block", {});
    }
};

} // namespace

// With the worker held, six frames are offered. The first five are accepted and the sixth is
// refused. Once the gate opens, frames 0 to 3 are answered empty because a newer one waits, and
// frame 4 alone is rendered.
TEST_F(offscreen_effect_player_frames, five_frames_wait_at_most_and_only_the_newest_is_rendered) {
    block_worker();
    std::vector<std::shared_ptr<pixel_buffer>> frames;
    std::vector<bool> accepted;
    for (int i = 0; i < 6; ++i) {
        frames.push_back(small_frame());
        accepted.push_back(player->process_image_async(frames.back(), 0, false, got.callback(i)));
    }
    // Must come before drain(), whose marker sits behind the blocked script and could not run
    // while the gate is shut.
    g.open.set_value();
    drain();

    EXPECT_EQ(accepted, (std::vector<bool>{true, true, true, true, true, false}));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got.of(i), strings{"empty"}) << "frame " << i;
    EXPECT_EQ(got.of(4), strings{"result"});
    EXPECT_TRUE(got.of(5).empty()) << "a refused frame is never answered";
    ASSERT_EQ(engine->pushed().size(), 1u);
    EXPECT_EQ(engine->pushed()[0], frames[4]);
    // The callback saw this result locked, as "result" above shows; by now the player has released
    // it, so it does not hold up a later frame.
    EXPECT_FALSE(got.last()->is_locked());
}

// The frames take the non-default arguments 1, mirrored and 2, so the recorded texts prove that
// they reach the engine and the target along with the frame that is kept.
TEST_F(offscreen_effect_player_frames, of_three_waiting_frames_the_engine_sees_only_the_third_with_its_arguments) {
    block_worker();
    std::vector<std::shared_ptr<pixel_buffer>> frames;
    for (int i = 0; i < 3; ++i) {
        frames.push_back(small_frame());
        ASSERT_TRUE(player->process_image_async(frames.back(), 1, true, got.callback(i), 2));
    }
    g.open.set_value();
    drain();

    EXPECT_EQ(got.of(0), strings{"empty"});
    EXPECT_EQ(got.of(1), strings{"empty"});
    EXPECT_EQ(got.of(2), strings{"result"});
    ASSERT_EQ(engine->pushed().size(), 1u);
    EXPECT_EQ(engine->pushed()[0], frames[2]);
    EXPECT_EQ(log->count("push_frame 1 mirrored"), 1u);
    EXPECT_EQ(log->count("apply_orientation 2"), 1u);
    EXPECT_EQ(log->count("draw"), 1u);
}

TEST_F(offscreen_effect_player_frames,
       a_result_the_consumer_keeps_locked_drops_frames_with_the_warning_until_released) {
    std::shared_ptr<image_processing_result> kept;
    ASSERT_TRUE(
        player->process_image_async(small_frame(), 0, false, [&kept](std::shared_ptr<image_processing_result> r) {
            // A second lock on top of the one the player holds during the callback. It keeps the
            // result locked after the player has released its own.
            r->lock();
            kept = r;
        }));
    drain();
    ASSERT_TRUE(kept);

    std::string printed;
    {
        // The capture covers only the frame that is dropped, and the drain stays inside it so that
        // the warning has been printed before the text is read.
        vnt::test::capture_stdout out;
        ASSERT_TRUE(player->process_image_async(small_frame(), 0, false, got.callback(1)));
        drain();
        printed = out.text();
    }
    EXPECT_EQ(printed, "[Warning] The interface for processing the previous frame is lock\n");
    // This frame was accepted, yet it gets no callback at all, not even an empty one, and the
    // engine never sees it. The one push counted below is the first frame's.
    EXPECT_TRUE(got.of(1).empty());
    EXPECT_EQ(engine->pushed().size(), 1u);

    // One unlock undoes the consumer's lock, which is enough for the next frame to render.
    kept->unlock();
    ASSERT_TRUE(player->process_image_async(small_frame(), 0, false, got.callback(2)));
    drain();
    EXPECT_EQ(got.of(2), strings{"result"}) << "the dropped frame left the pending count one lower";
    EXPECT_EQ(engine->pushed().size(), 2u);
}

// Each step of a frame's task is made to fail in turn, with a new player each time. Whatever
// fails, the frame has exactly one answer, the error is printed once, and the next frame renders.
TEST(offscreen_effect_player, a_frame_that_throws_is_reported_answered_once_and_the_next_frame_renders) {
    struct failing_step {
        std::string call;           // the recorded call that throws, or "callback"
        strings first_frame_answer; // what the failing frame's callback received
    };
    // A failure before the callback leads to an empty answer. When the callback itself throws, it
    // has already received its result, so the player must not call it again with an empty one.
    const std::vector<failing_step> steps = {
        {"bind_for_drawing", {"empty"}},    {"push_frame 0", {"empty"}}, {"draw", {"empty"}},
        {"apply_orientation 0", {"empty"}}, {"callback", {"result"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.call);
        auto log = std::make_shared<call_log>();
        auto player = offscreen_effect_player::create(std::make_shared<vnt::kpl::testing::recording_effect_player>(log),
                                                      std::make_shared<vnt::kpl::testing::recording_render_target>(log),
                                                      1920, 1080);
        // Makes the failure happen once only, so that the second frame, which goes through the
        // same hook, can succeed.
        bool thrown = false;
        log->set_hook([&](const std::string& call) {
            // The name "callback" matches no recorded call, so for that step the hook does nothing
            // and the frame's own callback throws below.
            if (call == step.call && !thrown) {
                thrown = true;
                throw std::runtime_error("boom");
            }
        });
        answers got;
        auto first = got.callback(0);
        auto drain = [&log, &player](const std::string& marker) {
            player->eval_js(marker, {});
            return log->wait_for("eval_js " + marker);
        };
        std::string printed;
        {
            vnt::test::capture_stdout out;
            ASSERT_TRUE(
                player->process_image_async(small_frame(), 0, false, [&](std::shared_ptr<image_processing_result> r) {
                    // Records the answer before throwing, otherwise the failing callback would
                    // leave no trace to compare.
                    first(r);
                    if (step.call == "callback" && !thrown) {
                        thrown = true;
                        throw std::runtime_error("boom");
                    }
                }));
            ASSERT_TRUE(drain("first"));
            printed = out.text();
        }
        EXPECT_EQ(printed, "[ERROR] Failed to process frame: boom\n");
        EXPECT_EQ(got.of(0), step.first_frame_answer);
        ASSERT_TRUE(player->process_image_async(small_frame(), 0, false, got.callback(1)));
        ASSERT_TRUE(drain("second"));
        EXPECT_EQ(got.of(1), strings{"result"}) << "the failed frame lowered the pending count";
        EXPECT_FALSE(got.last()->is_locked());
    }
}

// Frames that arrive before a draw takes its frame: once it has, the newest of them is pushed
// (recognised) on the recognition thread while the draw goes on, and its own task then draws it
// without pushing it again; the older ones are answered empty and never reach the engine.
TEST_F(offscreen_effect_player_frames, the_newest_frame_waiting_when_a_draw_takes_its_frame_is_pushed_ahead_once) {
    // With 3 waiting, frames 1 and 2 are answered empty and frame 3 is pushed ahead; with 1
    // waiting there is nothing to skip.
    for (const int waiting : {1, 2, 3}) {
        SCOPED_TRACE("frames waiting: " + std::to_string(waiting));
        // A new log and engine for each round keep the counts from adding up. The fixture's own
        // player stays on the old ones and takes no part.
        log = std::make_shared<call_log>();
        engine = std::make_shared<vnt::kpl::testing::recording_effect_player>(log);
        answers seen;
        auto road = offscreen_effect_player::create(
            engine, std::make_shared<vnt::kpl::testing::recording_render_target>(log), 1920, 1080);
        std::vector<std::shared_ptr<pixel_buffer>> frames;
        for (int i = 0; i <= waiting; ++i) frames.push_back(small_frame());
        const auto answer = [&](int frame) {
            return [&, frame, inner = seen.callback(frame)](std::shared_ptr<image_processing_result> r) {
                // Puts the callback into the same log as the engine's calls, so their order can be
                // compared. It is recorded before the answer is stored, so the wait below may
                // return a little early; destroying the player closes that gap.
                log->record("callback " + std::to_string(frame));
                inner(std::move(r));
            };
        };
        bool sent = false;
        log->set_hook([&](const std::string& call) {
            // The name is tested first, so the flag is touched only by draws and not by pushes on
            // the other thread. It also stops the second draw from sending the frames again.
            if (call != "draw" || sent) return;
            sent = true;
            // These frames are mirrored and frame 0 is not, so "push_frame 0 mirrored" in the log
            // can only be the push made ahead.
            for (int i = 1; i <= waiting; ++i) ASSERT_TRUE(road->process_image_async(frames[i], 0, true, answer(i)));
        });
        ASSERT_TRUE(road->process_image_async(frames[0], 0, false, answer(0)));
        ASSERT_TRUE(log->wait_for("callback " + std::to_string(waiting)));
        road.reset(); // every task has run

        ASSERT_EQ(engine->pushed(), (std::vector<std::shared_ptr<pixel_buffer>>{frames[0], frames[waiting]}));
        EXPECT_EQ(engine->drawn(), (std::vector<std::shared_ptr<pixel_buffer>>{frames[0], frames[waiting]}))
            << "each draw shows its own frame's recognition";
        const auto calls = log->calls();
        const std::string last = std::to_string(waiting);
        // Position of the first such call, or the length of the log when there is none.
        const auto at = [&calls](const std::string& call) {
            return std::find(calls.begin(), calls.end(), call) - calls.begin();
        };
        EXPECT_EQ(log->count("draw"), 2u);
        EXPECT_EQ(log->count("push_frame 0 mirrored"), 1u);
        // Turns a search from the back into an index from the front. With five calls and the last
        // draw at index 3, the reverse iterator is one step in, so 5 - 1 - 1 gives 3.
        const auto second_draw = calls.rend() - std::find(calls.rbegin(), calls.rend(), "draw") - 1;
        EXPECT_LT(at("draw"), at("push_frame 0 mirrored"));
        EXPECT_LT(at("push_frame 0 mirrored"), second_draw);
        // The push ahead and the callback of frame 0 are each placed before the second draw but
        // not against each other, since they run on different threads and may come in either
        // order.
        EXPECT_LT(at("callback 0"), second_draw);
        EXPECT_LT(second_draw, at("callback " + last));
        EXPECT_EQ(log->count("callback " + last), 1u);
        EXPECT_EQ(seen.of(0), strings{"result"});
        for (int i = 1; i < waiting; ++i) EXPECT_EQ(seen.of(i), strings{"empty"}) << "frame " << i;
        EXPECT_EQ(seen.of(waiting), strings{"result"});
    }
}

// The overlap itself: a frame that comes while a frame is drawn is recognised before that frame's
// task ends (its read-back, in the result callback, waits for it here), on another thread than
// the worker's.
TEST_F(offscreen_effect_player_frames, a_frame_that_comes_while_a_frame_is_drawn_is_recognised_beside_it) {
    const auto first = small_frame();
    const auto second = small_frame();
    std::thread::id worker;
    std::thread::id pusher;
    bool recognised_beside = false;
    std::mutex mutex;
    std::condition_variable changed;
    // Runs for the pushes of both frames. The notification wakes the first frame's callback, which
    // waits for the second push.
    log->set_hook([&](const std::string& call) {
        if (call != "push_frame 0") return;
        std::lock_guard lock(mutex);
        pusher = std::this_thread::get_id();
        changed.notify_all();
    });
    bool sent = false;
    engine->set_draw_body([&] {
        if (sent) return;
        sent = true;
        {
            std::lock_guard lock(mutex);
            // Clears the id left by the first frame's own push. Without this the wait in the
            // callback would be satisfied at once and prove nothing.
            pusher = {};
        }
        ASSERT_TRUE(player->process_image_async(second, 0, false, got.callback(1)));
    });
    auto answer = got.callback(0);
    ASSERT_TRUE(player->process_image_async(first, 0, false, [&](std::shared_ptr<image_processing_result> r) {
        worker = std::this_thread::get_id();
        {
            std::unique_lock lock(mutex);
            // A failure guard only: without the recognition thread the push comes after this task.
            recognised_beside =
                changed.wait_for(lock, std::chrono::seconds(20), [&] { return pusher != std::thread::id{}; });
        }
        answer(std::move(r));
    }));
    ASSERT_TRUE(log->wait_for("draw"));
    // Two drains are needed because the second frame is offered from inside the draw, and the
    // first marker may get into the queue ahead of it. Once that marker has run, the first frame's
    // task is over and the second frame is queued, so the second marker comes behind it.
    drain();
    drain();

    EXPECT_TRUE(recognised_beside);
    EXPECT_NE(pusher, worker);
    EXPECT_EQ(engine->pushed(), (std::vector<std::shared_ptr<pixel_buffer>>{first, second}));
    EXPECT_EQ(engine->drawn(), (std::vector<std::shared_ptr<pixel_buffer>>{first, second}));
    EXPECT_EQ(got.of(0), strings{"result"});
    EXPECT_EQ(got.of(1), strings{"result"});
}

// A camera thread sending frames while the worker draws and a user pauses and resumes: every
// frame is answered once (or dropped at the door), the frames shown come in camera order, each
// once and each with its own recognition, and no two pushes ever run at once. A deadlock fails
// the test by its time-out.
TEST(offscreen_effect_player, under_load_each_frame_shown_is_drawn_once_in_order_with_its_own_recognition) {
    auto log = std::make_shared<call_log>();
    auto engine = std::make_shared<vnt::kpl::testing::recording_effect_player>(log);
    auto player = offscreen_effect_player::create(
        engine, std::make_shared<vnt::kpl::testing::recording_render_target>(log), 1920, 1080);
    constexpr int count = 300;
    std::vector<std::shared_ptr<pixel_buffer>> frames;
    // Finds a frame's number from its address. The vector above keeps the buffers alive, so no
    // address is used twice, and the map is not changed once the threads start.
    std::map<const pixel_buffer*, int> index;
    for (int i = 0; i < count; ++i) {
        frames.push_back(small_frame());
        index[frames.back().get()] = i;
    }
    std::mutex mutex;
    std::vector<int> shown;
    std::vector<int> answers(count, 0);
    int wrong_recognition = 0;
    // Counts the pushes in progress. Atomic because pushes may come from more than one thread, and
    // no lock may be used here that would itself keep them apart.
    std::atomic<int> pushing{0};
    std::atomic<bool> pushes_overlapped{false};
    std::mt19937 random(7);
    // The generator is shared by several threads and must not be used by two at once. The lock is
    // let go before the sleep, otherwise one pause would hold up the others and hide the overlaps
    // the test looks for.
    std::mutex random_mutex;
    const auto pause_for = [&](int most_us) {
        int us = 0;
        {
            std::lock_guard lock(random_mutex);
            us = std::uniform_int_distribution<int>(0, most_us)(random);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    };
    log->set_hook([&](const std::string& call) {
        // Passes only calls that start with "push_frame", whatever arguments follow.
        if (call.rfind("push_frame", 0) != 0) return;
        if (++pushing > 1) pushes_overlapped = true;
        // Stretches the push, so that a second one running beside it would be caught by the
        // counter.
        pause_for(400);
        --pushing;
    });
    // A draw sleeps for up to 1500 microseconds and the camera for up to 1000 between frames, so
    // frames often arrive while another is being drawn.
    engine->set_draw_body([&] { pause_for(1500); });
    std::vector<bool> accepted(count, false);
    std::thread camera([&] {
        for (int i = 0; i < count; ++i) {
            accepted[i] = player->process_image_async(frames[i], 0, false,
                                                      [&, i](std::shared_ptr<image_processing_result> result) {
                                                          std::lock_guard lock(mutex);
                                                          ++answers[i];
                                                          if (!result) return;
                                                          shown.push_back(i);
                                                          // Read inside the callback, before another draw can
                                                          // begin on the worker, so the last buffer drawn must
                                                          // be that of this frame.
                                                          const auto drawn = engine->last_drawn();
                                                          if (!drawn || index.at(drawn.get()) != i) ++wrong_recognition;
                                                      });
            pause_for(1000);
        }
    });
    // Each round ends with a resume, so the player is not left paused when the test finishes.
    std::thread user([&] {
        for (int i = 0; i < 6; ++i) {
            pause_for(20000);
            player->pause();
            pause_for(5000);
            player->resume();
        }
    });
    camera.join();
    user.join();
    // Comes after both joins, since those threads use the player. After it the results can be read
    // without the mutex.
    player.reset(); // every task has run, on both threads

    EXPECT_FALSE(pushes_overlapped);
    EXPECT_EQ(wrong_recognition, 0);
    // Sorted order alone would accept 3, 5, 5; the search for equal neighbours rejects the repeat.
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()) &&
                std::adjacent_find(shown.begin(), shown.end()) == shown.end())
        << "frames shown out of order or twice";
    // Keeps the checks above from passing merely because hardly anything was shown.
    EXPECT_GT(shown.size(), 10u);
    for (int i = 0; i < count; ++i) EXPECT_EQ(answers[i], accepted[i] ? 1 : 0) << "frame " << i;
    std::vector<int> pushed;
    for (const auto& buffer : engine->pushed()) pushed.push_back(index.at(buffer.get()));
    EXPECT_TRUE(std::is_sorted(pushed.begin(), pushed.end()) &&
                std::adjacent_find(pushed.begin(), pushed.end()) == pushed.end())
        << "frames pushed out of camera order or twice";
}

// The pause comes from inside the draw, so the frame has been pushed and drawn when the player
// finds itself paused. It then skips the orientation step and answers empty.
TEST_F(offscreen_effect_player_frames, pausing_between_draw_and_callback_gives_an_empty_result) {
    log->set_hook([this](const std::string& call) {
        if (call == "draw") player->pause();
    });
    ASSERT_TRUE(player->process_image_async(small_frame(), 0, false, got.callback(0)));
    drain();
    EXPECT_EQ(got.of(0), strings{"empty"});
    EXPECT_EQ(log->count("draw"), 1u);
    EXPECT_EQ(log->count("apply_orientation 0"), 0u);
    EXPECT_EQ(log->count("pause"), 1u);
}

TEST_F(offscreen_effect_player_frames, while_stopped_frames_get_empty_results_and_resume_renders_again) {
    player->stop();
    ASSERT_TRUE(player->process_image_async(small_frame(), 0, false, got.callback(0)));
    // The frame must be dealt with before resume() is called, or it could be rendered after all.
    drain();
    player->resume();
    ASSERT_TRUE(player->process_image_async(small_frame(), 0, false, got.callback(1)));
    drain();
    EXPECT_EQ(got.of(0), strings{"empty"});
    EXPECT_EQ(got.of(1), strings{"result"});
    EXPECT_EQ(engine->pushed().size(), 1u);
    EXPECT_EQ(log->count("stop"), 1u);
    EXPECT_EQ(log->count("resume"), 1u);
}

// The whole log is compared, so an added, missing or moved call fails the test.
TEST(offscreen_effect_player, runs_set_up_queued_operations_and_teardown_in_order_on_one_context) {
    auto log = std::make_shared<call_log>();
    auto engine = std::make_shared<vnt::kpl::testing::recording_effect_player>(log);
    auto player = offscreen_effect_player::create(
        engine, std::make_shared<vnt::kpl::testing::recording_render_target>(log), 1920, 1080);
    // Read without any wait: the set-up has ended when create() returns, and its last step gives
    // up the context so that the worker can take it.
    EXPECT_EQ(log->calls(), (strings{"setup 1920x1080", "make_context_current", "surface_created 1920x1080",
                                     "set_leave_last_pass on", "release_context"}));
    std::string script_result;
    answers got;
    player->load_effect("effects/Makeup");
    player->call_js_method("Filter.set", "luts/mono.png");
    player->eval_js("Filter.strength(1)", [&script_result](const std::string& r) { script_result = r; });
    player->surface_changed(640, 480);
    // Reaches the engine as a load_effect call, not as a call of its own.
    player->unload_effect();
    ASSERT_TRUE(player->process_image_async(small_frame(), 0, false, got.callback(0)));
    bool refused_while_closing = false;
    // The hook offers a frame from inside the teardown, while the destructor runs.
    auto* raw = player.get();
    log->set_hook([&](const std::string& call) {
        if (call == "surface_destroyed")
            refused_while_closing = !raw->process_image_async(small_frame(), 0, false, got.callback(1));
    });
    // Waits for the queued tasks and then tears down, so the script's text and the answers can be
    // read afterwards. Each operation before the frame takes and releases the context; the frame's
    // task leaves it current, and the teardown makes it current again.
    player.reset();

    // The target reads the frame where the engine left it: the engine is told so once, and the
    // target learns the framebuffer after each draw, before the orientation.
    EXPECT_EQ(log->calls(), (strings{"setup 1920x1080",
                                     "make_context_current",
                                     "surface_created 1920x1080",
                                     "set_leave_last_pass on",
                                     "release_context",
                                     "make_context_current",
                                     "load_effect effects/Makeup",
                                     "release_context",
                                     "make_context_current",
                                     "call_js_method Filter.set luts/mono.png",
                                     "release_context",
                                     "make_context_current",
                                     "eval_js Filter.strength(1)",
                                     "release_context",
                                     "make_context_current",
                                     "surface_changed 640x480",
                                     "resize 640x480",
                                     "release_context",
                                     "make_context_current",
                                     "load_effect ",
                                     "release_context",
                                     "make_context_current",
                                     "bind_for_drawing",
                                     "push_frame 0",
                                     "draw",
                                     "use_engine_framebuffer 7",
                                     "apply_orientation 0",
                                     "make_context_current",
                                     "surface_destroyed",
                                     "teardown"}));
    EXPECT_EQ(script_result, "result of Filter.strength(1)");
    EXPECT_EQ(got.of(0), strings{"result"});
    EXPECT_TRUE(refused_while_closing);
    EXPECT_EQ(got.of(1), strings{"empty"}) << "a frame offered after closing began is answered at once";
}

// The cause is reported in two ways, as one printed line and in the text of the exception that
// create() raises. The capture has to surround the call, since the line is printed while create()
// runs.
TEST(offscreen_effect_player, a_failing_set_up_is_reported_and_raised) {
    auto log = std::make_shared<call_log>();
    log->set_hook([](const std::string& call) {
        if (call == "surface_created 1920x1080") throw std::runtime_error("no surface");
    });
    std::string printed;
    std::string raised;
    {
        vnt::test::capture_stdout out;
        raised = vnt::test::exception_text<std::runtime_error>([&] {
            offscreen_effect_player::create(std::make_shared<vnt::kpl::testing::recording_effect_player>(log),
                                            std::make_shared<vnt::kpl::testing::recording_render_target>(log), 1920,
                                            1080);
        });
        printed = out.text();
    }
    EXPECT_EQ(raised, "Failed to initialize effect player.\nno surface");
    EXPECT_EQ(printed, "[ERROR] Failed to initialize effect player: no surface\n");
}
