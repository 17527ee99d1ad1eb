// Frame pipeline: push, pop and process on both roads, the exchange buffer, and the recognizer's
// commands and states.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "recognizer_fixture.hpp"
#include "vnt/test/log_recording.hpp"

namespace {

using namespace vnt;
using mode = interfaces::recognizer_mode;

// A recognizer whose registry holds test feature 1 (and 2, 3 when asked), active, with the future
// mode off unless a test turns it on.
struct pipeline : ::testing::Test {
    // The factories made by `test_entry` hold copies of the script, so gates and hooks must be set
    // before `make`. The log is reached through a pointer the copies share, so tests can read it
    // afterwards.
    test::feature_script script;
    std::unique_ptr<vnt::recognizer> r;

    // Order matters here: the registry is emptied and refilled first, and only then are the
    // features activated, because activation works from the ids registered.
    void make(mode m, std::vector<feature_entry> entries = {}) {
        r = std::make_unique<vnt::recognizer>(m);
        r->set_use_future_filter(false);
        auto& registry = r->get_impl().m_registry;
        registry.clear();
        if (entries.empty()) entries.push_back(test::test_entry<1>(script));
        std::set<unsigned int> active;
        for (auto& e : entries) {
            // The id is read before the entry is moved into the registry.
            active.insert(static_cast<unsigned int>(e.id));
            registry.push_back(std::move(e));
        }
        r->set_features(active);
    }
    vnt::recognizer::impl& impl() { return r->get_impl(); }
    // The frame is local, so whatever `push` hands back in exchange is dropped. Tests that care
    // about the returned frame call `r->push` themselves.
    void push(uint64_t number, bool with_image = true) {
        auto frame = test::make_frame(number, with_image);
        r->push(frame);
    }
    // Number of the popped frame, or -1.
    long pop() {
        frame_data out;
        return r->pop(out) ? static_cast<long>(out.frame_number) : -1;
    }
    // Holds the recognizer's worker until the returned gate opens.
    std::shared_ptr<test::gate> hold_worker() {
        // The task blocks the worker inside the gate, so cycles pushed afterwards queue up behind
        // it. Waiting for the arrival matters: without it a push could be handled before the
        // worker is held. The caller must open the gate before waiting for cycles, or the wait
        // would not end.
        auto held = std::make_shared<test::gate>();
        async::spawn(*impl().m_scheduler, [held] { held->pass(); });
        EXPECT_TRUE(held->wait_arrivals(1));
        return held;
    }
};

TEST_F(pipeline, three_quick_pushes_schedule_two_cycles_and_return_the_replaced_frame) {
    make(mode::ASYNCHRONOUS);
    auto held = hold_worker();
    std::vector<uint64_t> returned;
    for (uint64_t n : {1, 2, 3}) {
        auto frame = test::make_frame(n);
        r->push(frame);
        returned.push_back(frame.frame_number);
    }
    // Each push swaps its frame with the buffer's content: the first gets back an empty frame
    // numbered 0, the second gets frame 1 and the third gets frame 2.
    EXPECT_EQ(returned, (std::vector<uint64_t>{0, 1, 2}));
    // The first two pushes took both slots; the third only replaced the waiting frame.
    EXPECT_EQ(impl().m_free_slots, 0);
    held->open();
    test::wait_cycles(*r);
    // The first cycle took frame 3; the second found the buffer empty.
    EXPECT_EQ(script.log->count("test1:process:3"), 1u);
    // Checking the whole log length catches a second run under any frame number, which the count
    // for frame 3 alone would miss.
    EXPECT_EQ(script.log->lines().size(), 4u);
    EXPECT_EQ(impl().m_free_slots, 2);
    // Only the cycle that processed a frame counts as an undelivered result; the empty one gives
    // back its slot and adds nothing.
    EXPECT_EQ(impl().m_undelivered, 1);
    EXPECT_EQ(pop(), 3);
    EXPECT_EQ(pop(), -1);
}

TEST_F(pipeline, an_empty_take_ends_the_cycle_at_once) {
    make(mode::ASYNCHRONOUS);
    int taken = 0;
    r->set_on_input_popped_callback([&] { ++taken; });
    int called = 0;
    auto callback = std::make_shared<std::function<void(frame_data&)>>([&](frame_data&) { ++called; });
    r->set_on_data_processed_callback(callback);
    // With the worker held, both pushes are queued before a cycle runs, so frame 2 replaces frame
    // 1 and two cycles share one frame.
    auto held = hold_worker();
    push(1);
    push(2);
    held->open();
    test::wait_cycles(*r);
    // Two cycles ran, but the input callback and the processed callback fire only for the one that
    // found a frame.
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(called, 1);
    EXPECT_EQ(script.log->count("test1:process:2"), 1u);
    EXPECT_EQ(script.log->count("test1:process:1"), 0u);
    EXPECT_EQ(impl().m_free_slots, 2);
    EXPECT_EQ(impl().m_undelivered, 1);
    EXPECT_EQ(pop(), 2);
    EXPECT_EQ(pop(), -1);
}

TEST_F(pipeline, two_undelivered_results_stop_scheduling_until_a_pop_and_a_push) {
    make(mode::ASYNCHRONOUS);
    // Waiting after each push lets both frames be recognised separately, which leaves two results
    // that nobody has popped.
    push(1);
    test::wait_cycles(*r);
    push(2);
    test::wait_cycles(*r);
    EXPECT_EQ(impl().m_undelivered, 2);
    // With two results undelivered this push stores its frame but schedules no cycle.
    push(3);
    test::wait_cycles(*r);
    EXPECT_EQ(script.log->count("test1:process:3"), 0u);
    // The output holds one result, so frame 2 has replaced frame 1 there, and the pop lowers the
    // counter by one only.
    EXPECT_EQ(pop(), 2);
    EXPECT_EQ(impl().m_undelivered, 1);
    // The pop makes room but starts nothing by itself; frame 3 still waits for the next push.
    test::wait_cycles(*r);
    EXPECT_EQ(script.log->count("test1:process:3"), 0u);
    // This push replaces frame 3 in the input and schedules the cycle, so frame 3 is never
    // processed.
    push(4);
    test::wait_cycles(*r);
    EXPECT_EQ(script.log->count("test1:process:4"), 1u);
    EXPECT_EQ(pop(), 4);
    // Frame 4's cycle brought the counter back to 2. The pop that succeeded and this one that
    // finds nothing bring it to 0.
    EXPECT_EQ(pop(), -1);
    // The counter never goes below zero.
    EXPECT_EQ(impl().m_undelivered, 0);
}

// A host that pushes several frames between two pops in synchronous mode (frames recognised ahead
// of the draw, some then not drawn): each push is recognised, and the pop returns the newest.
TEST_F(pipeline, synchronous_pushes_without_pops_between_are_each_recognised) {
    make(mode::SYNCHRONOUS);
    // Four results pile up here, more than the two that stop scheduling in asynchronous mode, and
    // the later frames must still be processed.
    for (uint64_t n = 1; n <= 4; ++n) {
        push(n);
        test::wait_cycles(*r);
        EXPECT_EQ(script.log->count("test1:process:" + std::to_string(n)), 1u) << "frame " << n;
    }
    // Results 1 to 3 were replaced in the output one after another, so a single pop empties it.
    EXPECT_EQ(pop(), 4);
    EXPECT_EQ(pop(), -1);
    push(5);
    test::wait_cycles(*r);
    EXPECT_EQ(pop(), 5);
    EXPECT_EQ(impl().m_undelivered, 0);
}

TEST_F(pipeline, pop_before_a_cycle_is_false_and_after_one_true_then_false) {
    make(mode::ASYNCHRONOUS);
    EXPECT_EQ(pop(), -1);
    push(1);
    test::wait_cycles(*r);
    EXPECT_EQ(pop(), 1);
    EXPECT_EQ(pop(), -1);
}

TEST_F(pipeline, synchronous_push_then_pop_returns_that_frame) {
    make(mode::SYNCHRONOUS);
    // There is no wait for cycles between the push and the pop: in synchronous mode the pair alone
    // must deliver the result.
    push(7);
    EXPECT_EQ(pop(), 7);
    EXPECT_EQ(script.log->count("test1:process:7"), 1u);
}

TEST_F(pipeline, paused_the_newest_frame_waits_until_start_and_a_push) {
    make(mode::ASYNCHRONOUS);
    r->pause();
    push(1);
    push(2);
    test::wait_cycles(*r);
    EXPECT_TRUE(script.log->lines().empty());
    // Going back to running schedules nothing. The log stays empty until the push below, whose
    // frame is the one processed and popped.
    r->start();
    test::wait_cycles(*r);
    EXPECT_TRUE(script.log->lines().empty());
    push(3);
    test::wait_cycles(*r);
    EXPECT_EQ(script.log->count("test1:process:3"), 1u);
    EXPECT_EQ(pop(), 3);
}

TEST_F(pipeline, process_works_in_place_in_every_state_and_reports_failures) {
    test::log_recording logs;
    make(mode::ASYNCHRONOUS);
    // `process` bypasses the buffers and the scheduler states, so it must work on a stopped
    // recognizer too.
    r->stop();
    auto frame = test::make_frame(4);
    EXPECT_TRUE(r->process(frame));
    EXPECT_EQ(frame.frame_number, 4u);
    EXPECT_GT(frame.recognition_start_ns, 0u);
    // Without an image the call returns false and logs one error, but leaves the frame's number as
    // it was.
    auto no_image = test::make_frame(5, false);
    EXPECT_FALSE(r->process(no_image));
    EXPECT_EQ(no_image.frame_number, 5u);
    EXPECT_EQ(logs.count("Recognizer", "full image does not exist!", severity_level::error), 1);
    // A failed call must not affect the next one, and a frame already processed can be processed
    // again.
    EXPECT_TRUE(r->process(frame));
}

TEST(frame_buffer, push_pop_and_clear_sequences) {
    struct step {
        char op;     // 'u' push, 'o' pop, 'c' clear
        uint64_t in; // number pushed
        long result; // push: number returned; pop: number popped or -1
    };
    // The last sequence shows what `clear` does: the push of 3 gets back 0 rather than 1, because
    // frame 1 was removed from the buffer. The result of a 'c' step is not checked.
    const std::vector<std::vector<step>> sequences{
        {{'o', 0, -1}},
        {{'u', 1, 0}, {'o', 0, 1}, {'o', 0, -1}},
        {{'u', 1, 0}, {'u', 2, 1}, {'o', 0, 2}, {'o', 0, -1}},
        {{'u', 1, 0}, {'c', 0, 0}, {'o', 0, -1}, {'u', 3, 0}, {'o', 0, 3}},
    };
    for (std::size_t s = 0; s < sequences.size(); ++s) {
        // Each sequence gets a fresh buffer, so no frame or callback count carries over.
        frame_buffer<swapable_storage> buffer("InputFrameBuffer");
        int callbacks = 0;
        int pops = 0;
        buffer.set_on_pop_callback([&] { ++callbacks; });
        for (const auto& st : sequences[s]) {
            if (st.op == 'u') {
                auto frame = test::make_frame(st.in);
                buffer.push(frame);
                EXPECT_EQ(static_cast<long>(frame.frame_number), st.result) << "sequence " << s;
            } else if (st.op == 'o') {
                // The number 99 is used by no sequence, so it reveals whether a failed pop touched
                // the caller's frame.
                auto frame = test::make_frame(99);
                const bool ok = buffer.pop(frame);
                pops += ok;
                EXPECT_EQ(ok ? static_cast<long>(frame.frame_number) : -1, st.result) << "sequence " << s;
                if (!ok) {
                    EXPECT_EQ(frame.frame_number, 99u) << "a failed pop leaves the frame alone";
                }
            } else {
                buffer.clear();
            }
        }
        // The callback runs once per successful pop and not for an empty one.
        EXPECT_EQ(callbacks, pops) << "sequence " << s;
    }
}

TEST_F(pipeline, stop_waits_for_the_cycles_in_flight_then_resets_everything) {
    test::log_recording logs;
    // The gate has to be in the script before `make` copies it into the factory.
    script.process_gate = std::make_shared<test::gate>();
    test::feature_script second;
    // Sharing one log lets the checks below read both features' lines in one place.
    second.log = script.log;
    make(mode::ASYNCHRONOUS, {test::test_entry<1>(script), test::test_entry<2>(second)});
    push(1);
    // Frame 1 must already be inside processing before the next push; otherwise frame 2 could
    // replace it in the input and only one frame would be recognised.
    ASSERT_TRUE(script.process_gate->wait_arrivals(1));
    push(2);
    EXPECT_EQ(impl().m_free_slots, 0);
    // `stop` blocks until the cycles in flight end, and the first is held by a gate that this
    // thread opens. Called here directly it would wait forever, so it runs on another thread.
    auto stopping = std::async(std::launch::async, [&] { r->stop(); });
    script.process_gate->open();
    stopping.get();
    // Both the running cycle and the queued one finish before the features are cleaned, so neither
    // frame is lost.
    EXPECT_EQ(script.log->count("test1:processed:1"), 1u);
    EXPECT_EQ(script.log->count("test1:processed:2"), 1u);
    EXPECT_EQ(script.log->count("test1:clean"), 1u);
    EXPECT_EQ(script.log->count("test2:clean"), 1u);
    EXPECT_EQ(impl().m_work_frame.try_get_data<full_image_t>(), nullptr);
    EXPECT_EQ(impl().m_previous_frame.try_get_data<full_image_t>(), nullptr);
    EXPECT_FALSE(impl().m_input.has_frame());
    EXPECT_FALSE(impl().m_output.has_frame());
    EXPECT_EQ(impl().m_free_slots, 2);
    EXPECT_EQ(impl().m_undelivered, 0);
    EXPECT_EQ(impl().state(), vnt::recognizer::impl::stopped);
    EXPECT_EQ(logs.entries("Recognizer").size() > 0, true);
    // Stopping again does nothing; starting schedules nothing until the next push.
    r->stop();
    r->start();
    test::wait_cycles(*r);
    // The count is still 1 from before the stop: frame 2 was not kept and run again after the
    // restart.
    EXPECT_EQ(script.log->count("test1:process:2"), 1u);
}

TEST_F(pipeline, average_fps_is_logged_by_clear_once) {
    test::fake_clock clock;
    test::log_recording logs;
    // The script is copied, so the list sits behind a shared pointer. Each processed frame
    // consumes one entry, which means the test may process no more than two frames.
    auto durations = std::make_shared<std::vector<int64_t>>(std::vector<int64_t>{20, 30});
    script.on_process = [durations](frame_data&) {
        test::fake_clock::advance_ms(durations->front());
        durations->erase(durations->begin());
    };
    make(mode::SYNCHRONOUS);
    for (uint64_t n : {1, 2}) {
        auto frame = test::make_frame(n);
        ASSERT_TRUE(r->process(frame));
    }
    // Two frames in 20 + 30 = 50 ms make 40 FPS. Averaging the two separate rates, 50 and 33.3,
    // would give about 41.7 instead.
    r->clear();
    // The first `clear` ended the session, so the second has no frames to report and logs no line.
    r->clear();
    EXPECT_EQ(logs.count("Recognizer", "Average FPS during session: 40.000000", severity_level::info), 1);
    // Counting by prefix also catches a second line with a different number, which the exact match
    // above would miss.
    int fps_lines = 0;
    for (const auto& entry : logs.entries("Recognizer"))
        fps_lines += vnt::test::log_recording::text(entry).starts_with("Average FPS");
    EXPECT_EQ(fps_lines, 1);
}

TEST_F(pipeline, states_and_commands) {
    make(mode::ASYNCHRONOUS);
    r->pause();
    // Pausing twice is harmless and leaves the state paused.
    r->pause();
    EXPECT_EQ(impl().state(), vnt::recognizer::impl::paused);
    r->stop();
    // Changing the features of a stopped recognizer must not start it.
    r->set_features(std::set<unsigned int>{test::id<1>()});
    EXPECT_EQ(impl().state(), vnt::recognizer::impl::stopped);
    r->start();
    // A refused set throws and leaves the recognizer running.
    EXPECT_THROW(r->set_features(std::set<unsigned int>{1}), std::runtime_error);
    EXPECT_EQ(impl().state(), vnt::recognizer::impl::running);

    // Setting mode 1 again replaces the worker; the old one finishes its queue and is joined first.
    auto done = std::make_shared<std::atomic<int>>(0);
    // The long queue makes it likely that tasks are still pending when the mode is set; all 1000
    // must be done once `set_mode` returns.
    for (int i = 0; i < 1000; ++i) async::spawn(*impl().m_scheduler, [done] { ++*done; });
    auto* old_scheduler = impl().m_scheduler.get();
    r->set_mode(mode::ASYNCHRONOUS);
    EXPECT_EQ(done->load(), 1000);
    EXPECT_NE(impl().m_scheduler.get(), old_scheduler);
    // A full round trip shows that the new worker takes over the pipeline.
    push(1);
    test::wait_cycles(*r);
    EXPECT_EQ(pop(), 1);
}

TEST(recognizer_facade, defaults_setters_and_refused_frames) {
    test::log_recording logs;
    auto host = interfaces::recognizer::create(mode::ASYNCHRONOUS);
    auto& r = static_cast<vnt::recognizer&>(*host);
    EXPECT_TRUE(r.is_frame_processed());
    EXPECT_TRUE(r.get_features().empty());
    // A reference, so the checks below see what the setters change.
    auto& options = r.get_options();
    EXPECT_EQ(options.max_faces, 1);
    EXPECT_FALSE(options.use_offline_mode);
    EXPECT_TRUE(options.use_future_filter);
    EXPECT_FALSE(options.use_future_interpolate);

    // A negative count is refused with one logged error and the old value stays, while 0 is
    // accepted.
    r.set_max_faces(-1);
    EXPECT_EQ(options.max_faces, 1);
    EXPECT_EQ(logs.count("Recognizer",
                         "Invalid param for set_max_faces. Faces count must not be a negative value. You set : -1",
                         severity_level::error),
              1);
    r.set_max_faces(0);
    EXPECT_EQ(options.max_faces, 0);
    // Offline mode overrides the future filter: `use_future_filter` is still on by default here,
    // yet `future_mode()` turns false.
    r.set_offline_mode(true);
    EXPECT_FALSE(options.future_mode());
    r.surface_created(1920, 1080, 0);
    r.surface_destroyed();

    // Null arguments are refused by exception at the interface, before a frame or feature is used.
    EXPECT_THROW(host->push(nullptr), std::invalid_argument);
    EXPECT_THROW(host->pop(nullptr), std::invalid_argument);
    EXPECT_THROW(host->process(nullptr), std::invalid_argument);
    EXPECT_THROW(host->add_feature(nullptr, {}), std::invalid_argument);
    auto own = std::make_shared<test::test_feature<4>>();
    const auto registry_size = r.get_impl().m_registry.size();
    std::unordered_set<interfaces::feature_id> nine;
    for (int i = 0; i < 9; ++i) nine.insert(static_cast<interfaces::feature_id>(i));
    // Nine dependencies are too many for one entry. The refusal must come before the feature is
    // added, so the registry keeps its size.
    EXPECT_THROW(host->add_feature(own, nine), std::invalid_argument);
    EXPECT_EQ(r.get_impl().m_registry.size(), registry_size);
}

} // namespace
