// The application's frame road at 1920x1080 with the real start-up objects in one process: the
// render context, the render target, the engine wrapper, the offscreen effect player, the
// "effects/Makeup" effect with the "warm" colour table at strength 1, a virtual camera that records
// when each frame arrives, and a preview server (any free port) with no client. NV12 camera frames
// go through onCameraFrame at 30 frames per second for 10 seconds. The floor is the same road with
// the filter off (the empty effect), measured in the same run.
//
//   LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a build/<dir>/bench/glimmerly/glimmerly_bench [seconds]
//
// Each camera frame carries its number as black and white blocks along its top and bottom edges
// (kept by any colour table), so the virtual camera knows which frame arrived and the latency from
// the camera callback to the virtual camera is measured per frame; frames that never arrive are
// the drops.
#include <vnt/effect_player/utility.hpp>

#include "glimmerly/services/preview_frame.hpp"
#include "glimmerly/services/preview_server.hpp"
#include "glimmerly/shell/frame_output.hpp"
#include "vnt/kpl/interfaces/effect_player.hpp"
#include "vnt/kpl/interfaces/offscreen_effect_player.hpp"
#include "vnt/kpl/interfaces/offscreen_render_target.hpp"
#include "vnt/kpl/interfaces/render_context.hpp"
#include "vnt/kpl/renderer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
using vnt::kpl::interfaces::offscreen_effect_player;

constexpr int frame_width = glimmerly::output_frame_width;
constexpr int frame_height = glimmerly::output_frame_height;
constexpr int id_bits = 16;
constexpr int block = 40; // a bit's block is block x block pixels
constexpr double budget_ms = 1000.0 / 30.0;

// The bit blocks of a frame number: bit b at x = (b + 1) * block, with a white block at x = 0 and
// a black one after the last bit as the marker, along the top or the bottom edge.
void stampNumber(std::uint8_t* y_plane, std::uint32_t number, int top) {
    for (int bit = -1; bit <= id_bits; ++bit) {
        const bool white = bit < 0 || (bit < id_bits && ((number >> bit) & 1u));
        const std::uint8_t value = white ? 235 : 16;
        for (int row = top; row < top + block; ++row)
            std::memset(y_plane + static_cast<size_t>(row) * frame_width + static_cast<size_t>(bit + 1) * block, value,
                        block);
    }
}

bool readBit(const std::uint8_t* bgr, int x, int y, bool& white) {
    const std::uint8_t* p = bgr + (static_cast<size_t>(y) * frame_width + x) * 3;
    const int level = (p[0] + p[1] + p[2]) / 3;
    white = level > 128;
    return level > 170 || level < 85; // a clear black or white
}

// The frame number read from the blocks along one edge; -1 when the marker or a bit is unclear.
long readNumberAt(const std::uint8_t* bgr, int top) {
    const int y = top + block / 2;
    bool white = false;
    if (!readBit(bgr, block / 2, y, white) || !white) return -1;
    if (!readBit(bgr, (id_bits + 1) * block + block / 2, y, white) || white) return -1;
    long number = 0;
    for (int bit = 0; bit < id_bits; ++bit) {
        if (!readBit(bgr, (bit + 1) * block + block / 2, y, white)) return -1;
        if (white) number |= 1L << bit;
    }
    return number;
}

// The virtual camera of the bench: records when each numbered frame arrives.
class recording_camera final : public glimmerly::virtual_camera {
public:
    recording_camera() : virtual_camera(frame_width, frame_height, 30.0) {}
    void send_frame(const std::uint8_t* bgr) override {
        const auto now = clock_type::now();
        long number = readNumberAt(bgr, 0);
        if (number < 0) number = readNumberAt(bgr, frame_height - block);
        std::lock_guard lock(m_mutex);
        if (number < 0) {
            ++m_unreadable;
            return;
        }
        m_arrivals.emplace_back(number, now);
        const size_t centre = (static_cast<size_t>(frame_height / 2) * frame_width + frame_width / 2) * 3;
        m_last_pixel = std::vector<int>{bgr[centre], bgr[centre + 1], bgr[centre + 2]};
    }
    std::string description() const override { return "bench recording camera"; }

    void reset() {
        std::lock_guard lock(m_mutex);
        m_arrivals.clear();
        m_unreadable = 0;
    }
    std::vector<std::pair<long, clock_type::time_point>> arrivals() {
        std::lock_guard lock(m_mutex);
        return m_arrivals;
    }
    size_t unreadable() {
        std::lock_guard lock(m_mutex);
        return m_unreadable;
    }
    std::vector<int> last_pixel() {
        std::lock_guard lock(m_mutex);
        return m_last_pixel;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<long, clock_type::time_point>> m_arrivals;
    size_t m_unreadable = 0;
    std::vector<int> m_last_pixel;
};

// A camera-like NV12 picture (smooth gradients in luma and colour) without the number blocks.
struct nv12_picture {
    std::vector<std::uint8_t> y = std::vector<std::uint8_t>(static_cast<size_t>(frame_width) * frame_height);
    std::vector<std::uint8_t> uv = std::vector<std::uint8_t>(static_cast<size_t>(frame_width) * frame_height / 2);
    nv12_picture() {
        for (int row = 0; row < frame_height; ++row)
            for (int x = 0; x < frame_width; ++x)
                y[static_cast<size_t>(row) * frame_width + x] =
                    static_cast<std::uint8_t>(40 + (x + row) * 170 / (frame_width + frame_height));
        for (int row = 0; row < frame_height / 2; ++row)
            for (int x = 0; x < frame_width / 2; ++x) {
                uv[static_cast<size_t>(row) * frame_width + 2 * x] =
                    static_cast<std::uint8_t>(90 + x * 80 / (frame_width / 2));
                uv[static_cast<size_t>(row) * frame_width + 2 * x + 1] =
                    static_cast<std::uint8_t>(170 - row * 80 / (frame_height / 2));
            }
        // Neutral colour under the number blocks.
        for (int row : {0, frame_height / 2 - block / 2})
            for (int r = row; r < row + block / 2; ++r)
                std::memset(uv.data() + static_cast<size_t>(r) * frame_width, 128,
                            static_cast<size_t>(id_bits + 2) * block);
    }
};

// One camera frame: a fresh copy of the picture with its number, as the camera's copy path gives.
vnt::full_image_t cameraFrame(const nv12_picture& picture, std::uint32_t number) {
    std::shared_ptr<unsigned char> y(new unsigned char[picture.y.size()], std::default_delete<unsigned char[]>());
    std::shared_ptr<unsigned char> uv(new unsigned char[picture.uv.size()], std::default_delete<unsigned char[]>());
    std::memcpy(y.get(), picture.y.data(), picture.y.size());
    std::memcpy(uv.get(), picture.uv.data(), picture.uv.size());
    stampNumber(y.get(), number, 0);
    stampNumber(y.get(), number, frame_height - block);
    const vnt::image_format format(frame_width, frame_height, vnt::camera_orientation::deg_0, true, 0, std::nullopt);
    return vnt::full_image_t(
        vnt::yuv_image_t(y, uv, format, {vnt::color_range::full, vnt::color_std::bt601, vnt::yuv_format::nv12}));
}

struct figures {
    size_t sent = 0;
    size_t arrived = 0;
    size_t unreadable = 0;
    double fps = 0;
    double p50_ms = 0;
    double p99_ms = 0;
    std::vector<int> pixel;
};

// Feeds frames at 30 per second for the time given, then waits a moment for the last ones.
figures feed(const nv12_picture& picture, const glimmerly::frame_callback_state& state, recording_camera& camera,
             double seconds, std::uint32_t& next_number) {
    camera.reset();
    const size_t count = static_cast<size_t>(seconds * 30);
    std::vector<clock_type::time_point> sent_at(count);
    const std::uint32_t first = next_number;
    const auto start = clock_type::now();
    for (size_t i = 0; i < count; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long>(i * 1e6 / 30)));
        vnt::full_image_t frame = cameraFrame(picture, (first + i) & 0xffffu);
        sent_at[i] = clock_type::now();
        glimmerly::onCameraFrame(std::move(frame), state);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    next_number = first + static_cast<std::uint32_t>(count);

    figures result;
    result.sent = count;
    result.unreadable = camera.unreadable();
    result.pixel = camera.last_pixel();
    std::vector<double> latencies;
    clock_type::time_point first_arrival{}, last_arrival{};
    for (const auto& [number, when] : camera.arrivals()) {
        const long index = (number - static_cast<long>(first & 0xffffu) + 0x10000) & 0xffff;
        if (index >= static_cast<long>(count)) continue; // a frame of the warm-up
        latencies.push_back(std::chrono::duration<double, std::milli>(when - sent_at[index]).count());
        if (latencies.size() == 1) first_arrival = when;
        last_arrival = when;
    }
    result.arrived = latencies.size();
    if (latencies.size() > 1)
        result.fps = (latencies.size() - 1) / std::chrono::duration<double>(last_arrival - first_arrival).count();
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        result.p50_ms = latencies[latencies.size() / 2];
        result.p99_ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    }
    return result;
}

void print(const char* name, const figures& f) {
    std::printf("%-22s sent %4zu  at the camera %4zu (%.2f fps)  drops %4zu  unreadable %zu  latency p50 %7.2f ms"
                "  p99 %7.2f ms  p50/budget %.2f  centre BGR",
                name, f.sent, f.arrived, f.fps, f.sent - f.arrived, f.unreadable, f.p50_ms, f.p99_ms,
                f.p50_ms / budget_ms);
    for (int c : f.pixel) std::printf(" %d", c);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    vnt::utility engine({GLIMMERLY_BENCH_RESOURCES}, "");
    auto context = vnt::kpl::interfaces::render_context::create();
    auto target = vnt::kpl::interfaces::offscreen_render_target::create(context);
    auto wrapper = vnt::kpl::interfaces::effect_player::create(frame_width, frame_height);
    auto player = offscreen_effect_player::create(wrapper, target, frame_width, frame_height);
    auto renderer = std::make_shared<vnt::render::renderer>();

    glimmerly::preview_server_settings server_settings;
    server_settings.port = 0;
    server_settings.allowed_origin = "https://127.0.0.1";
    glimmerly::preview_server server(server_settings);
    std::thread server_thread([&] { server.run(); });
    server.waitUntilListening();

    auto camera = std::make_shared<recording_camera>();
    auto sinks = std::make_shared<glimmerly::frame_sinks>();
    sinks->camera = camera;
    sinks->send_preview = [&server](const cv::Mat& picture) { glimmerly::sendPreviewFrame(picture, server); };
    glimmerly::frame_callback_state state;
    state.player = player;
    state.renderer = renderer;
    state.output.sinks = sinks;
    glimmerly::mirrorFlag() = false;

    const nv12_picture picture;
    std::uint32_t number = 0;
    figures makeup, floor;
    // Makeup, then the floor, each after a warm-up that also runs the queued loads and scripts.
    player->load_effect("effects/Makeup");
    player->eval_js("Filter.set('luts/warm.png')", nullptr);
    player->eval_js("Filter.strength(1)", nullptr);
    feed(picture, state, *camera, 2, number);
    makeup = feed(picture, state, *camera, seconds, number);
    player->unload_effect();
    feed(picture, state, *camera, 2, number);
    floor = feed(picture, state, *camera, seconds, number);

    std::printf("1920x1080 NV12 at 30 fps for %.0f s, budget %.1f ms\n", seconds, budget_ms);
    print("Makeup, warm at 1", makeup);
    print("floor (filter off)", floor);
    if (floor.p50_ms > 0) std::printf("Makeup p50 / floor p50: %.2f\n", makeup.p50_ms / floor.p50_ms);
    const bool met =
        makeup.p50_ms <= budget_ms && makeup.fps >= 29.5 && floor.p50_ms > 0 && makeup.p50_ms <= 1.3 * floor.p50_ms;
    std::printf("goal (p50 <= budget at a sustained 30 fps, Makeup <= 1.3x the floor): %s\n", met ? "met" : "not met");

    player->stop();
    server.stop();
    server_thread.join();
    return 0;
}
