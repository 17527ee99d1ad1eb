// The application's frame road at 1920x1080 with the real start-up objects in one process: the
// render context, the render target, the engine wrapper, the offscreen effect player, the output
// thread, the "effects/Makeup" effect with the "warm" colour table at strength 1, a virtual camera
// that records when each frame arrives, and a preview server (any free port) with no client. NV12
// camera frames go through the camera callback's road at 30 frames per second for 10 seconds, then
// the same with the page's full look (the builder's "full" case, every face setting at 0.5, with
// the warm table at 1), the same look on two faces ("two": grace_hopper.jpg beside astronaut.png,
// each face about as large as Grace's in the other cases; its CPU a frame against the one face's),
// at strength 0 with no face setting (the state Glimmerly starts in) and with the filter off (the
// empty effect). The camera shows Debian's face still grace_hopper.jpg (the
// test data folder: VNT_TEST_DATA_DIR, else scripts/fetch-test-data's cache) 1.5 times enlarged
// on grey, and the face tracker runs with the networks of the models folder (VNT_MODEL_DIR, else
// scripts/fetch-models's cache) whenever Makeup is loaded; without the still the camera shows
// gradients and the full look draws no face layer (said at the start).
//
// The floor, measured first and again just before each case in the same process: the least work a
// frame needs, done by hand on a GL context of its own: upload the NV12 planes, one full-screen
// pass that converts to RGB and looks up a 33^3 colour table (or, when the effect draws the road's
// warm table from its affine form, filter_forms.js, evaluates that form), one BGRA read-back,
// libyuv to YUYV and to the 960x540 preview, and the preview's q90 JPEG. Each case's GL worker
// time a frame (from the hand-over to the player to the end of the result callback), its busy time
// (the same from when the worker was free) and its CPU a frame are reported as ratios to the floor
// measured just before it: on a shared machine the load changes from minute to minute.
//
//   LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a build/<dir>/bench/glimmerly/glimmerly_bench [seconds [cases]]
//
// Each camera frame carries its number as black and white blocks along its top and bottom edges
// (kept by any colour table), so the virtual camera knows which frame arrived and the latency from
// the camera callback to the virtual camera is measured per frame; frames that never arrive are
// the drops.
#include <vnt/effect_player/utility.hpp>

#include "glimmerly/services/preview_frame.hpp"
#include "vnt/kpl/gl_programs.hpp"
#include "vnt/kpl/pixel_buffer_from_image.hpp"
#include "vnt/kpl/render_context.hpp"

#include "vnt/bench/face_floor.hpp"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>
#include <sys/resource.h>
#include "glimmerly/services/preview_server.hpp"
#include "glimmerly/shell/application_files.hpp"
#include "glimmerly/shell/frame_output.hpp"
#include "vnt/kpl/interfaces/effect_player.hpp"
#include "vnt/kpl/interfaces/offscreen_effect_player.hpp"
#include "vnt/kpl/interfaces/offscreen_render_target.hpp"
#include "vnt/kpl/interfaces/render_context.hpp"
#include "vnt/kpl/renderer.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
        const size_t at = (static_cast<size_t>(probe_y) * frame_width + static_cast<size_t>(probe_x)) * 3;
        m_last_pixel = std::vector<int>{bgr[at], bgr[at + 1], bgr[at + 2]};
    }
    std::string description() const override { return "bench recording camera"; }

    // The pixel whose colour the last frame's figures show: the middle, or a point of the face.
    int probe_x = frame_width / 2, probe_y = frame_height / 2;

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
        neutralUnderBlocks();
    }
    // The BGR picture (frame_width x frame_height) as NV12.
    explicit nv12_picture(const cv::Mat& bgr) {
        cv::Mat i420;
        cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
        std::memcpy(y.data(), i420.data, y.size());
        const std::uint8_t* u = i420.data + y.size();
        const std::uint8_t* v = u + y.size() / 4;
        for (size_t i = 0; i < y.size() / 4; ++i) {
            uv[2 * i] = u[i];
            uv[2 * i + 1] = v[i];
        }
        neutralUnderBlocks();
    }
    void neutralUnderBlocks() {
        for (int row : {0, frame_height / 2 - block / 2})
            for (int r = row; r < row + block / 2; ++r)
                std::memset(uv.data() + static_cast<size_t>(r) * frame_width, 128,
                            static_cast<size_t>(id_bits + 2) * block);
    }
};

// The test data folder: VNT_TEST_DATA_DIR, else scripts/fetch-test-data's cache.
std::filesystem::path testDataFolder() {
    std::filesystem::path folder;
    if (const char* dir = std::getenv("VNT_TEST_DATA_DIR"); dir && *dir)
        folder = dir;
    else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache)
        folder = std::filesystem::path(cache) / "glimmerly/test-data";
    else if (const char* home = std::getenv("HOME"); home && *home)
        folder = std::filesystem::path(home) / ".cache/glimmerly/test-data";
    return folder;
}

// The face still grace_hopper.jpg enlarged 1.5 times in the middle of a grey frame, or an empty
// picture without the still.
cv::Mat faceFrame() {
    const cv::Mat still = cv::imread((testDataFolder() / "grace_hopper.jpg").string(), cv::IMREAD_COLOR);
    if (still.empty()) return {};
    cv::Mat frame(frame_height, frame_width, CV_8UC3, cv::Scalar(128, 128, 128));
    cv::Mat larger;
    cv::resize(still, larger, cv::Size(), 1.5, 1.5, cv::INTER_LINEAR);
    const int width = std::min(larger.cols, frame_width), height = std::min(larger.rows, frame_height - 2 * block);
    larger(cv::Rect(0, 0, width, height))
        .copyTo(frame(cv::Rect((frame_width - width) / 2, (frame_height - height) / 2, width, height)));
    return frame;
}

// Two faces side by side on grey, each about as large as faceFrame shows Grace's: grace_hopper.jpg
// enlarged 1.5 times in the middle of the left half, and astronaut.png (whose face is about half
// as wide in its still) enlarged 3 times, the part of it around the face in the right half; an
// empty picture without either still. `lip` is set to the middle of the astronaut's lower lip there.
cv::Mat twoFacesFrame(cv::Point& lip) {
    const cv::Mat grace = cv::imread((testDataFolder() / "grace_hopper.jpg").string(), cv::IMREAD_COLOR);
    const cv::Mat astronaut = cv::imread((testDataFolder() / "astronaut.png").string(), cv::IMREAD_COLOR);
    if (grace.empty() || astronaut.empty()) return {};
    cv::Mat frame(frame_height, frame_width, CV_8UC3, cv::Scalar(128, 128, 128));
    const int half = frame_width / 2, height = frame_height - 2 * block;
    cv::Mat larger;
    cv::resize(grace, larger, cv::Size(), 1.5, 1.5, cv::INTER_LINEAR);
    int width = std::min(larger.cols, half), rows = std::min(larger.rows, height);
    larger(cv::Rect(0, 0, width, rows))
        .copyTo(frame(cv::Rect((half - width) / 2, (frame_height - rows) / 2, width, rows)));
    cv::resize(astronaut, larger, cv::Size(), 3.0, 3.0, cv::INTER_LINEAR);
    // The astronaut's face is about (225, 130) in her still: that point in the middle of the half,
    // level with Grace's face.
    width = std::min(larger.cols, half), rows = std::min(larger.rows, height);
    const int left = std::clamp(225 * 3 - width / 2, 0, larger.cols - width);
    larger(cv::Rect(left, 0, width, rows)).copyTo(frame(cv::Rect(half, block, width, rows)));
    lip = cv::Point(half + 222 * 3 - left, block + 153 * 3);
    return frame;
}

// The calls of one case of the filter settings builder (tools/makeup_data/builder_calls.txt).
std::vector<std::string> builderCalls(const std::string& name) {
    std::ifstream in(GLIMMERLY_BENCH_BUILDER_CALLS);
    std::vector<std::string> calls;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# case ", 0) == 0)
            inside = line.substr(7) == name;
        else if (inside && !line.empty())
            calls.push_back(line);
    }
    return calls;
}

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

// The GL worker's time a frame: from the hand-over to the player to the end of the result callback
// (read-back and hand-over to the output thread), for frames the player did not drop. While the
// worker is busy a frame waits for the one before it, so the busy time is also kept: from the
// later of the hand-over and the end of the worker's previous frame (drawn or dropped) to the end
// of the callback, the worker's own time on the frame whatever the camera's pace.
struct worker_clock {
    std::mutex mutex;
    std::vector<double> ms;
    std::vector<double> busy_ms;
    clock_type::time_point last_end{};
    void add(clock_type::time_point handed, bool drawn) {
        const auto now = clock_type::now();
        std::lock_guard lock(mutex);
        if (drawn) {
            ms.push_back(std::chrono::duration<double, std::milli>(now - handed).count());
            busy_ms.push_back(std::chrono::duration<double, std::milli>(now - std::max(handed, last_end)).count());
        }
        last_end = now;
    }
    std::pair<std::vector<double>, std::vector<double>> take() {
        std::lock_guard lock(mutex);
        return {std::exchange(ms, {}), std::exchange(busy_ms, {})};
    }
};

// The camera callback's road (onCameraFrame) with the GL worker's time measured around it.
void sendCameraFrame(vnt::full_image_t image, const glimmerly::frame_callback_state& state, worker_clock& clock) {
    const auto player = state.player.lock();
    if (!player) return;
    auto buffer = vnt::kpl::makePixelBufferFromImage(image);
    if (!buffer) return;
    const auto handed = clock_type::now();
    player->process_image_async(
        std::move(buffer), 0, glimmerly::mirrorFlag().load(),
        [output = state.output, handed, &clock](std::shared_ptr<vnt::kpl::interfaces::image_processing_result> result) {
            if (result) glimmerly::onFrameProcessed(result, output);
            clock.add(handed, result != nullptr);
        },
        0);
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct figures {
    double worker_ms = 0;
    double busy_ms = 0;
    double floor_ms = 0;          // the floor measured just before the case
    double floor_cpu_ms = 0;      // and its CPU a frame
    double face_floor_cpu_ms = 0; // the face work's floor's CPU a frame, measured with it
    double cpu_ms = 0;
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
             double seconds, std::uint32_t& next_number, worker_clock& clock) {
    camera.reset();
    clock.take();
    const double cpu_before = cpu_seconds();
    const size_t count = static_cast<size_t>(seconds * 30);
    std::vector<clock_type::time_point> sent_at(count);
    const std::uint32_t first = next_number;
    const auto start = clock_type::now();
    for (size_t i = 0; i < count; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long>(i * 1e6 / 30)));
        vnt::full_image_t frame = cameraFrame(picture, (first + i) & 0xffffu);
        sent_at[i] = clock_type::now();
        sendCameraFrame(std::move(frame), state, clock);
    }
    const double cpu_after = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    next_number = first + static_cast<std::uint32_t>(count);

    figures result;
    result.sent = count;
    const auto [worker, busy] = clock.take();
    result.worker_ms = median(worker);
    result.busy_ms = median(busy);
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
    result.cpu_ms = result.arrived ? (cpu_after - cpu_before) * 1000.0 / static_cast<double>(result.arrived) : 0.0;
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
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("%-22s sent %4zu  at the camera %4zu (%.2f fps)  drops %4zu  unreadable %zu  latency p50 %7.2f ms"
                "  p99 %7.2f ms  GL worker %6.2f ms (%.2fx the floor), busy %6.2f ms (%.2fx)  CPU %6.2f ms a frame"
                " (%.2fx the floor's)  floor just before %.2f ms, CPU %.2f ms  probe BGR",
                name, f.sent, f.arrived, f.fps, f.sent - f.arrived, f.unreadable, f.p50_ms, f.p99_ms, f.worker_ms,
                ratio(f.worker_ms, f.floor_ms), f.busy_ms, ratio(f.busy_ms, f.floor_ms), f.cpu_ms,
                ratio(f.cpu_ms, f.floor_cpu_ms), f.floor_ms, f.floor_cpu_ms);
    for (int c : f.pixel) std::printf(" %d", c);
    std::printf("\n");
}

// The floor's pass: NV12 to RGB (full-range BT.601) through the colour table, on a full-screen
// triangle, rows in the read-back's order.
const char* const floor_vertex_shader =
    "out vec2 uv;\n"
    "void main() {\n"
    "    vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));\n"
    "    uv = vec2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);\n"
    "    gl_Position = vec4(p, 0.0, 1.0);\n"
    "}\n";
const char* const floor_fragment_shader =
    "in vec2 uv;\n"
    "out vec4 colour;\n"
    "uniform sampler2D tex_y;\n"
    "uniform sampler2D tex_uv;\n"
    "uniform sampler3D tex_lut;\n"
    "void main() {\n"
    "    float y = texture(tex_y, uv).r;\n"
    "    vec2 c = texture(tex_uv, uv).rg - 0.5;\n"
    "    vec3 rgb = clamp(vec3(y + 1.402 * c.y, y - 0.344136 * c.x - 0.714136 * c.y, y + 1.772 * c.x), 0.0, 1.0);\n"
    "    colour = vec4(texture(tex_lut, rgb * (32.0 / 33.0) + 0.5 / 33.0).rgb, 1.0);\n"
    "}\n";
// The same pass for a colour table that is an affine form of the colour (the effect's
// filter_forms.js), as the effect draws it: the form's rows as constants, no table read.
std::string floorFormShader(const std::vector<float>& form) {
    std::string text;
    const char* const rows[] = {"FORM_RED", "FORM_GREEN", "FORM_BLUE"};
    for (int row = 0; row < 3; ++row) {
        char line[160];
        std::snprintf(line, sizeof line, "#define %s vec4(%.6g, %.6g, %.6g, %.6g)\n", rows[row], form[row * 4],
                      form[row * 4 + 1], form[row * 4 + 2], form[row * 4 + 3]);
        text += line;
    }
    return text + "in vec2 uv;\n"
                  "out vec4 colour;\n"
                  "uniform sampler2D tex_y;\n"
                  "uniform sampler2D tex_uv;\n"
                  "void main() {\n"
                  "    float y = texture(tex_y, uv).r;\n"
                  "    vec2 c = texture(tex_uv, uv).rg - 0.5;\n"
                  "    vec3 rgb = clamp(vec3(y + 1.402 * c.y, y - 0.344136 * c.x - 0.714136 * c.y, y + 1.772 * c.x), "
                  "0.0, 1.0);\n"
                  "    vec4 p = vec4(rgb, 1.0);\n"
                  "    colour = vec4(clamp(vec3(dot(FORM_RED, p), dot(FORM_GREEN, p), dot(FORM_BLUE, p)), 0.0, 1.0), "
                  "1.0);\n"
                  "}\n";
}

// The form of the table `path` ("luts/warm.png") from the Makeup effect's filter_forms.js: its three
// rows (red, green, blue, offset), or empty when the table is not listed there (the road then draws
// it through the table, and so does the floor).
std::vector<float> filterForm(const std::string& path) {
    std::ifstream in(std::string(GLIMMERLY_BENCH_RESOURCES) + "/effects/Makeup/filter_forms.js");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t at = text.find("'" + path + "':");
    if (at == std::string::npos) return {};
    std::vector<float> rows;
    const char* p = text.c_str() + at + path.size() + 3;
    while (rows.size() < 12 && *p && *p != '\n') {
        if (*p == '-' || (*p >= '0' && *p <= '9')) {
            char* end = nullptr;
            rows.push_back(std::strtof(p, &end));
            p = end;
        } else {
            ++p;
        }
    }
    return rows.size() == 12 ? rows : std::vector<float>{};
}

struct floor_figures {
    double ms = 0;          // median wall time a frame
    double cpu_ms = 0;      // the process's CPU a frame
    double face_ms = 0;     // the face work's floor: median wall time a frame
    double face_cpu_ms = 0; // and its CPU a frame
};

// The face's box in the camera picture (the still's face, 1.5 times enlarged, as the full look's
// draws cover it), in pixels from the bottom left.
constexpr vnt::bench::face_box grace_box{(frame_width - 768) / 2 + 128, (frame_height - 900) / 2 + 160, 512, 584};

// The floor's wall time a frame (median over `frames`, after a few to warm up), on this thread,
// and the CPU it takes; `report` writes it with its stages.
// `form`: the road's table as its form (filterForm), or empty for the table pass.
floor_figures measureFloor(const nv12_picture& picture, int frames, bool report, const std::vector<float>& form) {
    auto context = vnt::kpl::interfaces::render_context::create();
    context->init_gl();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The camera's planes, freed with the context current.
    auto y_plane = std::make_unique<vnt::bench::floor_picture>(GL_R8, frame_width, frame_height, GL_RED,
                                                               GL_UNSIGNED_BYTE, nullptr, false);
    auto uv_plane = std::make_unique<vnt::bench::floor_picture>(GL_RG8, frame_width / 2, frame_height / 2, GL_RG,
                                                                GL_UNSIGNED_BYTE, nullptr, false);
    const GLuint y = y_plane->texture, uv = uv_plane->texture;
    const GLuint table = vnt::bench::floor_colour_table();
    const auto target = vnt::kpl::create_framebuffer(frame_width, frame_height);
    const std::string form_shader = form.empty() ? std::string() : floorFormShader(form);
    auto program =
        vnt::kpl::createShaderProgram(floor_vertex_shader, form.empty() ? floor_fragment_shader : form_shader.c_str());
    // The face work's floor (vnt/bench/face_floor.hpp) over the face's box, on the camera's planes
    // and the frame just drawn.
    auto face_work = std::make_unique<vnt::bench::face_floor>(
        vnt::bench::face_floor::camera{vnt::bench::face_floor::camera_layout::nv12, y, uv},
        vnt::bench::face_floor::frame{target.texture, target.framebuffer, frame_width, frame_height}, grace_box,
        vnt::bench::face_floor::look_pictures::over_frame);
    std::vector<double> face_times;
    std::vector<double> face_stages[3]; // unwrap and smoothing, the look, the shape
    double face_cpu = 0;
    GLuint vertex_array = 0;
    glGenVertexArrays(1, &vertex_array);

    std::vector<std::uint8_t> bgra(static_cast<size_t>(frame_width) * frame_height * 4);
    std::vector<std::uint8_t> yuyv(static_cast<size_t>(frame_width) * frame_height * 2);
    cv::Mat preview(frame_height / 2, frame_width / 2, CV_8UC4);
    std::vector<double> times;
    // Per stage: upload, pass and read-back, YUYV, preview scale and JPEG.
    std::vector<double> stages[4];
    size_t jpeg_bytes = 0;
    double cpu_start = 0;
    for (int i = 0; i < frames + 5; ++i) {
        if (i == 5) cpu_start = cpu_seconds();
        const auto start = clock_type::now();
        auto stage_end = start;
        auto stage = [&](int index) {
            const auto now = clock_type::now();
            if (i >= 5) stages[index].push_back(std::chrono::duration<double, std::milli>(now - stage_end).count());
            stage_end = now;
        };
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, y);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame_width, frame_height, GL_RED, GL_UNSIGNED_BYTE, picture.y.data());
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, uv);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame_width / 2, frame_height / 2, GL_RG, GL_UNSIGNED_BYTE,
                        picture.uv.data());
        glFinish();
        stage(0);
        glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_3D, table);
        glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
        glViewport(0, 0, frame_width, frame_height);
        program->use();
        program->set_int("tex_y", 0);
        program->set_int("tex_uv", 1);
        if (form.empty()) program->set_int("tex_lut", 2);
        glBindVertexArray(vertex_array);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glReadPixels(0, 0, frame_width, frame_height, GL_BGRA, GL_UNSIGNED_BYTE, bgra.data());
        stage(1);
        libyuv::ARGBToYUY2(bgra.data(), frame_width * 4, yuyv.data(), frame_width * 2, frame_width, frame_height);
        stage(2);
        libyuv::ARGBScale(bgra.data(), frame_width * 4, frame_width, frame_height, preview.data,
                          static_cast<int>(preview.step), preview.cols, preview.rows, libyuv::kFilterBilinear);
        jpeg_bytes = glimmerly::encodePreviewFrame(preview).size();
        stage(3);
        if (i >= 5) times.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());

        // The face work, on the frame just drawn.
        const double face_cpu_before = cpu_seconds();
        const auto face_start = clock_type::now();
        auto face_stage_end = face_start;
        // Each part finished before the next: the floor of each alone.
        const auto face_stage = [&](int index) {
            glFinish();
            const auto now = clock_type::now();
            if (i >= 5)
                face_stages[index].push_back(std::chrono::duration<double, std::milli>(now - face_stage_end).count());
            face_stage_end = now;
        };
        face_work->softening();
        face_stage(0);
        face_work->look();
        face_stage(1);
        face_work->shape();
        face_stage(2);
        if (i >= 5) {
            face_times.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - face_start).count());
            face_cpu += cpu_seconds() - face_cpu_before;
        }
    }
    const double face_cpu_ms = face_cpu * 1000.0 / frames;
    // The frame's own floor without the face work.
    const double cpu_ms = (cpu_seconds() - cpu_start) * 1000.0 / frames - face_cpu_ms;
    face_work.reset();
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertex_array);
    program.reset();
    glDeleteFramebuffers(1, &target.framebuffer);
    glDeleteTextures(1, &target.texture);
    y_plane.reset();
    uv_plane.reset();
    glDeleteTextures(1, &table);
    context->release_current();
    const floor_figures figures{median(times), cpu_ms, median(face_times), face_cpu_ms};
    if (!report) return figures;
    std::printf("floor: upload NV12 + one NV12->RGB->%s pass + BGRA read-back + YUYV + %dx%d q90 JPEG (%zu bytes):"
                " %.2f ms a frame\n",
                form.empty() ? "table" : "form (the warm table's)", preview.cols, preview.rows, jpeg_bytes,
                median(times));
    std::printf("floor stages: upload %.2f ms, pass + read-back %.2f ms, YUYV %.2f ms, preview scale + JPEG %.2f ms;"
                " CPU %.2f ms a frame\n",
                median(stages[0]), median(stages[1]), median(stages[2]), median(stages[3]), cpu_ms);
    std::printf("face floor: unwrap and smoothing at 256x256, the look's reads over the %dx%d face box, the shape's "
                "field over it (%d rows) with two blurs, its application and copy back: %.2f ms a frame, CPU %.2f ms "
                "(unwrap and smoothing %.2f ms, look %.2f ms, shape %.2f ms)\n",
                grace_box.width, grace_box.height, vnt::bench::face_floor::field_height, figures.face_ms,
                figures.face_cpu_ms, median(face_stages[0]), median(face_stages[1]), median(face_stages[2]));
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    vnt::kpl::chooseRasterizerThreads();
    const cv::Mat face = faceFrame();
    const nv12_picture picture = face.empty() ? nv12_picture() : nv12_picture(face);
    if (face.empty())
        std::printf("grace_hopper.jpg is not in the test data folder (scripts/fetch-test-data): the camera shows "
                    "gradients, without a face\n");
    cv::Point second_lip;
    const cv::Mat two_faces = twoFacesFrame(second_lip);
    const nv12_picture two_picture = two_faces.empty() ? nv12_picture() : nv12_picture(two_faces);
    // The road's table is drawn from its form when the effect lists one: the floor's pass follows.
    const std::vector<float> warm_form = filterForm("luts/warm.png");
    const floor_figures first_floor = measureFloor(picture, 60, true, warm_form);
    std::vector<std::string> resource_paths = {GLIMMERLY_BENCH_RESOURCES};
    const std::string models = glimmerly::applicationFiles("").models_folder;
    if (!models.empty()) resource_paths.push_back(models);
    vnt::utility engine(resource_paths, "");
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
    // On the face still: the middle of the lower lip (the still's (270, 280), enlarged 1.5 times).
    if (!face.empty())
        camera->probe_x = (frame_width - 768) / 2 + 405, camera->probe_y = (frame_height - 900) / 2 + 420;
    auto sinks = std::make_shared<glimmerly::frame_sinks>();
    sinks->camera = camera;
    sinks->send_preview = [&server](const cv::Mat& picture) { glimmerly::sendPreviewFrame(picture, server); };
    sinks->preview_wanted = [&server] { return server.previewReady(); };
    sinks->preview_size = [&server] { return server.previewSize(); };
    glimmerly::frame_callback_state state;
    state.player = player;
    state.renderer = renderer;
    state.output.sinks = sinks;
    state.output.worker = std::make_shared<glimmerly::frame_output_worker>();
    glimmerly::mirrorFlag() = false;

    std::uint32_t number = 0;
    worker_clock clock;
    // Each case: a warm-up that also runs the queued loads and scripts, the floor again (the
    // machine may be shared: the case's ratios are to the floor measured just before it), then
    // the case.
    const auto run_case = [&](double warm_up, const nv12_picture& shown) {
        feed(shown, state, *camera, warm_up, number, clock);
        const floor_figures floor = measureFloor(picture, 30, false, warm_form);
        figures f = feed(shown, state, *camera, seconds, number, clock);
        f.floor_ms = floor.ms;
        f.floor_cpu_ms = floor.cpu_ms;
        f.face_floor_cpu_ms = floor.face_cpu_ms;
        return f;
    };
    // The cases to run (all by default): "warm", "full", "two", "plain", "off", comma-separated, for
    // a profile of one case.
    const std::string chosen = argc > 2 ? argv[2] : "warm,full,two,plain,off";
    const auto wanted = [&chosen](const std::string& name) {
        return ("," + chosen + ",").find("," + name + ",") != std::string::npos;
    };
    player->load_effect("effects/Makeup");
    player->eval_js("Filter.set('luts/warm.png')", nullptr);
    player->eval_js("Filter.strength(1)", nullptr);
    const figures makeup = wanted("warm") ? run_case(2, picture) : figures{};
    // The page's full look, with the warm table in place of the case's own.
    for (const auto& call : builderCalls("full"))
        player->eval_js(call.rfind("Filter.set(", 0) == 0 ? "Filter.set('luts/warm.png')" : call, nullptr);
    const figures full = wanted("full") ? run_case(2, picture) : figures{};
    // The same look on two faces, the second one's probe the astronaut's lower lip.
    figures two;
    if (wanted("two")) {
        if (two_faces.empty())
            std::printf("astronaut.png or grace_hopper.jpg is not in the test data folder: no case \"two\"\n");
        else {
            const int probe_x = camera->probe_x, probe_y = camera->probe_y;
            camera->probe_x = second_lip.x, camera->probe_y = second_lip.y;
            two = run_case(2, two_picture);
            camera->probe_x = probe_x, camera->probe_y = probe_y;
        }
    }
    for (const auto& call : builderCalls("empty")) player->eval_js(call, nullptr);
    player->eval_js("Filter.strength(0)", nullptr);
    const figures plain = wanted("plain") ? run_case(1, picture) : figures{};
    player->unload_effect();
    const figures off = wanted("off") ? run_case(2, picture) : figures{};

    std::printf("1920x1080 NV12 at 30 fps for %.0f s, budget %.1f ms, first floor %.2f ms (CPU %.2f ms)\n", seconds,
                budget_ms, first_floor.ms, first_floor.cpu_ms);
    print("warm filter", makeup);
    print("full look", full);
    print("two faces", two);
    print("Makeup at strength 0", plain);
    print("filter off", off);
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("full look over filter off: GL worker %.2fx, busy %.2fx, CPU a frame %.2fx (goal <= 1.3x); full look "
                "at the camera %.2f fps (goal >= 29 on 8 cores)\n",
                ratio(full.worker_ms, off.worker_ms), ratio(full.busy_ms, off.busy_ms), ratio(full.cpu_ms, off.cpu_ms),
                full.fps);
    // The full look's goal: its CPU a frame within 1.2 times the sum of its floors, the frame's and the
    // face work's (the tracker's networks, about 4 ms, are not in it).
    const double full_floors = full.floor_cpu_ms + full.face_floor_cpu_ms;
    std::printf("full look CPU a frame %.2f ms against its floors' %.2f ms (frame %.2f + face %.2f): %.2fx (goal <= "
                "1.2x)\n",
                full.cpu_ms, full_floors, full.floor_cpu_ms, full.face_floor_cpu_ms, ratio(full.cpu_ms, full_floors));
    // Two faces' goal: at most 1.5 times one face's CPU a frame, the full look of the same run.
    if (two.arrived > 0 && full.arrived > 0)
        std::printf("two faces CPU a frame %.2f ms against one face's %.2f ms: %.2fx (goal <= 1.5x); two faces at the "
                    "camera %.2f fps\n",
                    two.cpu_ms, full.cpu_ms, ratio(two.cpu_ms, full.cpu_ms), two.fps);
    auto met = [&](const figures& f) {
        return f.fps >= 29.0 && f.sent - f.arrived <= f.sent / 100 && f.p50_ms <= 50 && f.p99_ms <= 80 &&
               f.worker_ms <= 1.25 * f.floor_ms;
    };
    std::printf("goals (>= 29 fps, <= 1%% drops, p50 <= 50 ms, p99 <= 80 ms, GL worker <= 1.25x the floor): "
                "Makeup %s, filter off %s\n",
                met(makeup) ? "met" : "not met", met(off) ? "met" : "not met");

    player->stop();
    server.stop();
    server_thread.join();
    return 0;
}
