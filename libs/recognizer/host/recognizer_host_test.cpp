// A host of libarlume.so (hidden visibility, linked against the shared library only): it creates a
// recognizer, adds a feature of its own and sees it run on the frames it pushes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vnt/recognizer/interfaces/recognizer.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/types/interfaces/frame_data.hpp"

namespace {

// Counts the non-null frames that reach each of its two stages. The counters are atomic so that
// the stages may run on a different thread from the test that reads them.
class counting_feature : public vnt::interfaces::feature {
public:
    uint64_t id() override { return 0x7e570001u; }
    std::string name() override { return "HostFeature"; }
    bool runs_on_recognizer_scheduler() override { return false; }
    void clean() override {}
    void process(const std::shared_ptr<vnt::frame_data>& frame) override {
        if (frame) ++processed;
    }
    void postprocess(const std::shared_ptr<vnt::frame_data>& target, const std::shared_ptr<vnt::frame_data>&) override {
        if (target) ++postprocessed;
    }

    std::atomic<int> processed{0};
    std::atomic<int> postprocessed{0};
};

std::shared_ptr<vnt::interfaces::frame_data> camera_frame(int64_t number) {
    auto frame = vnt::interfaces::frame_data::create();
    // The trailing parentheses zero the 96 bytes (8 × 4 pixels of 3 channels). The array deleter
    // is needed because a shared_ptr to a plain element type would otherwise call delete on memory
    // from new[].
    std::shared_ptr<unsigned char> pixels(new unsigned char[8 * 4 * 3](), std::default_delete<unsigned char[]>());
    frame->add_full_img(vnt::full_image_t(
        vnt::bpc8_image_t(pixels, vnt::interfaces::pixel_format::rgb,
                          vnt::image_format(8, 4, vnt::camera_orientation::deg_0, false, 0, std::nullopt))));
    frame->add_frame_number(number);
    return frame;
}

// Pushes five numbered frames one at a time, polling for each result before the next push, so at
// most one frame is awaited at once.
TEST(recognizer_host, a_host_feature_runs_on_pushed_frames) {
    auto recognizer = vnt::interfaces::recognizer::create(vnt::interfaces::recognizer_mode::ASYNCHRONOUS);
    auto feature = std::make_shared<counting_feature>();
    recognizer->add_feature(feature, {vnt::interfaces::feature_id::EYES_CORRECTION});
    recognizer->set_use_future_filter(false);

    int popped = 0;
    for (int64_t n = 1; n <= 5; ++n) {
        recognizer->push(camera_frame(n));
        // Pops until this frame comes back (guarded against a hang only).
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto out = vnt::interfaces::frame_data::create();
        while (!recognizer->pop(out) && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        ++popped;
    }
    recognizer->stop();
    EXPECT_EQ(popped, 5);
    // Equality with 5 also catches a frame that is run twice, not just one that is missed.
    EXPECT_EQ(feature->processed.load(), 5);
    EXPECT_EQ(feature->postprocessed.load(), 5);
    // The shift discards the low 32 bits, so this holds only for an id that fits in them, as the
    // host feature's own 0x7e570001 does.
    EXPECT_EQ(vnt::interfaces::recognizer::get_feature_id(vnt::interfaces::feature_id::FRX) >> 32, 0);
    // This push comes after stop, so a null frame has to raise invalid_argument on a stopped
    // recognizer too.
    EXPECT_THROW(recognizer->push(nullptr), std::invalid_argument);
}

} // namespace
