/*
 * Checks how resources are loaded: the asset manager turns a path into a resource at once, its
 * content is read and decoded by a pool task, and get_data waits for that task and returns a copy
 * or throws its failure. Tests that read files set up effect_files before the asset context, so
 * the folder is registered before the first load and outlives the pool. A gate holds the pool's
 * workers so that queued loads and destruction can be observed. The last test runs the decoder
 * itself from several tasks at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "picture_files.hpp"
#include "scene_testing.hpp"
#include "vnt/scene/internal/asset_manager/asset_manager.hpp"
#include "vnt/scene/internal/asset_manager/resource.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;
using test::bytes;
using namespace std::chrono_literals;

// An effect folder as the engine's start-up and the effect loader set it up.
struct effect_files {
    // The folder is declared before the manager, so it exists when the constructor registers it as
    // a base URL and is removed only after the manager is gone.
    test::temp_dir dir;
    resource_manager manager;
    effect_files() {
        manager.add_url_scheme_handler("file");
        manager.add_base_url("file:///");
        manager.add_base_url("file://" + dir.path().string());
    }
    // The string is built from a pair of iterators, so zero bytes inside a picture are kept.
    void write(const std::string& name, const bytes& content) const {
        dir.write(name, std::string(content.begin(), content.end()));
    }
};

// A gate that pool tasks wait at until the test opens it.
struct gate {
    // Guards both open and waiting. Pool tasks and the test wait on the same condition variable
    // for different things, so every change notifies all; waking a single waiter could pick the
    // wrong one.
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;
    // The arrival is counted before the wait, which gives up the mutex so that others can enter. A
    // task that comes after release() finds the gate open and goes straight through.
    void pass() {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    // Gives up after ten seconds and returns false, so a pool with too few workers fails the test
    // instead of hanging here.
    bool wait_for_waiting(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return waiting >= count; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

TEST(resource, content_kind_follows_the_extension_and_the_path_stays_as_given) {
    effect_files files;
    files.write("pics/a.PNG", test::png_file(3, 2, 3));
    files.write("b.Jpeg", test::jpeg_file(8, 8, 3));
    files.write("font.ttf", bytes{1, 2, 3});
    files.write("c.ktx", bytes{4, 5});
    test::asset_context context;
    asset_manager& assets = context.assets;
    // The upper and mixed case extensions must still select decoding, while path() returns the
    // spelling it was given.
    for (const char* picture : {"pics/a.PNG", "b.Jpeg"}) {
        auto made = assets.create_resource(picture);
        EXPECT_EQ(made->path(), picture);
        // get_data blocks until the load is done, so loaded() is certain to be true on the next
        // line.
        const auto pixels = assets::as_decoded_picture(made)->get_data();
        EXPECT_TRUE(made->loaded());
        EXPECT_EQ(pixels.pixels.size(), std::size_t(pixels.width * pixels.height * 4)) << picture;
        test::expect_engine_error<std::runtime_error>(
            [&] { assets::as_file_bytes(made); }, std::string("The resource ") + picture + " does not hold file bytes");
    }
    EXPECT_EQ(assets::as_file_bytes(assets.create_resource("font.ttf"))->get_data(), (bytes{1, 2, 3}));
    auto ktx = assets.create_resource("c.ktx");
    EXPECT_EQ(assets::as_file_bytes(ktx)->get_data(), (bytes{4, 5}));
    // A .ktx file is kept as raw bytes, so asking for decoded pixels is refused at the cast,
    // before any data is requested.
    test::expect_engine_error<std::runtime_error>([&] { assets::as_decoded_picture(ktx); },
                                                  "The resource c.ktx does not hold decoded pixels");

    // A resource that is not the engine's own: it claims to be loaded and its path ends in .png,
    // yet the cast refuses it, so the path alone does not decide.
    struct host_resource : interfaces::resource {
        bool loaded() const override { return true; }
        std::string path() const override { return "host.png"; }
    };
    test::expect_engine_error<std::runtime_error>(
        [&] { assets::as_decoded_picture(std::make_shared<host_resource>()); },
        "The resource host.png does not hold decoded pixels");
}

TEST(resource, failures_surface_only_at_get_data) {
    effect_files files;
    files.write("broken.png", bytes{'n', 'o', 't'});
    // This file exists, but beside the temporary folder, not in it. Its name includes that
    // folder's name to keep it distinct from those of other runs.
    const auto outside = files.dir.write("../outside_" + files.dir.path().filename().string() + ".txt", "x");
    test::asset_context context;
    asset_manager& assets = context.assets;
    // Recording starts before the resources are created, because a load may run and log as soon as
    // it is queued.
    test::log_recording log(severity_level::error);
    test::capture_stderr err;

    auto missing = assets.create_resource("missing.png");
    auto broken = assets.create_resource("broken.png");
    auto escaping = assets.create_resource(outside.string());
    for (const auto& r : {missing, broken}) {
        EXPECT_THROW(assets::as_decoded_picture(r)->get_data(), std::runtime_error);
        // A failed load also counts as loaded: the flag says that the task has ended, not that
        // there is content.
        EXPECT_TRUE(r->loaded());
    }
    EXPECT_THROW(assets::as_file_bytes(escaping)->get_data(), std::runtime_error);
    // This is the second get_data on the broken picture; the failure is kept and thrown again.
    EXPECT_TRUE(test::is_engine_error(
        test::quiet_exception_text<std::runtime_error>([&] { assets::as_decoded_picture(broken)->get_data(); }),
        "unknown image type"));
    // The temporary folder does not contain this file, so the test removes it itself.
    std::filesystem::remove(outside);

    int not_found = 0;
    for (const auto& e : log.entries())
        if (e.line.find("Resource not found with specified URL: \"missing.png\"") != std::string::npos) ++not_found;
    EXPECT_EQ(not_found, 1);
}

TEST(resource, an_empty_path_loads_nothing) {
    test::asset_context context;
    asset_manager& assets = context.assets;
    auto empty = assets.create_resource("");
    EXPECT_EQ(empty->path(), "");
    // No task exists for an empty path, so even loaded() throws, whereas creating the resource and
    // reading its path do not.
    for (const auto& call : {std::function<void()>([&] { empty->loaded(); }),
                             std::function<void()>([&] { assets::as_file_bytes(empty)->get_data(); })}) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Use of empty task object");
        }
    }
}

TEST(resource, consumers_get_their_own_copies_of_one_read) {
    effect_files files;
    files.write("a.bin", bytes{7, 8, 9});
    test::asset_context context;
    asset_manager& assets = context.assets;
    auto made = assets::as_file_bytes(assets.create_resource("a.bin"));
    auto first = made->get_data();
    std::filesystem::remove(files.dir / "a.bin"); // a second read would fail
    first[0] = 0;
    EXPECT_EQ(made->get_data(), (bytes{7, 8, 9}));
    std::future<bytes> other = std::async(std::launch::async, [&] { return made->get_data(); });
    EXPECT_EQ(other.get(), (bytes{7, 8, 9}));
}

TEST(resource, loads_wait_in_the_pool_and_the_pool_joins_on_destruction) {
    effect_files files;
    files.write("a.png", test::png_file(3, 2, 4));
    gate blocked;
    // Held by pointer so that the test can destroy the context on another thread. The gate is
    // declared earlier because the tasks refer to it.
    auto assets = std::make_unique<test::asset_context>();
    std::vector<async::shared_task<int>> blockers;
    for (int i = 0; i < 4; ++i)
        blockers.push_back(assets->assets.run_async<int>([&blocked, i] {
            blocked.pass();
            return i;
        }));
    // All four must be inside the gate before anything else is queued; a free worker could
    // otherwise load the picture and break the check that it is not loaded.
    ASSERT_TRUE(blocked.wait_for_waiting(4));

    // Queued behind the four: not loaded; one of them dropped before its load ran.
    auto kept = assets->assets.create_resource("a.png");
    assets->assets.create_resource("a.png");
    std::atomic<int> later_ran{0};
    auto later = assets->assets.run_async<int>([&later_ran] { return ++later_ran; });
    EXPECT_FALSE(kept->loaded());

    // The destructor joins workers that are held at the gate, so it needs its own thread while
    // this one opens the gate.
    std::thread destroy([&] { assets.reset(); });
    std::this_thread::sleep_for(20ms); // lets the destructor reach the join before the gate opens
    blocked.release();
    destroy.join();

    for (auto& b : blockers) EXPECT_TRUE(b.ready());
    EXPECT_TRUE(later.ready());
    // Tasks still queued at destruction are run, not dropped.
    EXPECT_EQ(later_ran.load(), 1);
    ASSERT_TRUE(kept->loaded()); // the manager is gone; the resource's finished content stays
    EXPECT_EQ(assets::as_decoded_picture(kept)->get_data().pixels, test::raw_pixels(3, 2, 4));
}

TEST(resource, four_decodes_at_once_one_of_them_flipped) {
    const bytes png = test::png_file(4, 3, 1);
    const auto decoded = io::decode_texture_file(png, false).pixels;
    const bytes upright(decoded.begin(), decoded.end());
    bytes flipped;
    // Builds the expected result by copying the 4-byte rows from last to first: bytes 8 to 11,
    // then 4 to 7, then 0 to 3.
    for (int y = 2; y >= 0; --y) flipped.insert(flipped.end(), upright.begin() + y * 4, upright.begin() + y * 4 + 4);

    test::asset_context context;
    asset_manager& assets = context.assets;
    std::atomic<int> wrong{0};
    std::vector<async::shared_task<int>> decodes;
    for (int t = 0; t < 4; ++t)
        decodes.push_back(assets.run_async<int>([&, t] {
            // Task 0 flips while the other three do not. Over 200 rounds each, a flip setting
            // shared between threads would show up as a mismatch.
            for (int i = 0; i < 200; ++i)
                if (io::decode_texture_file(png, t == 0).pixels != (t == 0 ? flipped : upright)) ++wrong;
            return t;
        }));
    // Waiting for every task comes first: they use the locals by reference, and the count is final
    // only when all have ended.
    for (auto& d : decodes) d.get();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
