// A host of libarlume.so that runs an effect over camera frames through the exported interface only:
// built with hidden visibility against the library alone (and the system's EGL for its own
// context). It starts the engine with a resource folder, loads GL in its own surfaceless EGL
// context, creates a 1920x1080 player, pushes NV12 frames from a camera thread while it draws,
// reads back a test effect (one full-frame pass that halves green and blue) drawn over the camera
// picture, loads another effect folder, unloads it to the empty effect's plain camera picture and
// shuts everything down, with no ERROR record on the way.
//
//   effect_host <engine resources folder> <folder of the effect folders "tint" and "second">
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <vnt/effect_player/interfaces/effect.hpp>
#include <vnt/effect_player/interfaces/effect_manager.hpp>
#include <vnt/effect_player/interfaces/effect_player.hpp>
#include <vnt/effect_player/interfaces/effect_player_configuration.hpp>
#include <vnt/effect_player/interfaces/utility_manager.hpp>
#include <vnt/effect_player/listener_factories.hpp>
#include <vnt/effect_player/utility.hpp>
#include <vnt/types/engine_errors.hpp>
#include <vnt/types/full_image.hpp>

namespace {

constexpr int width = 1920;
constexpr int height = 1080;

int failures = 0;

void expect(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

// Every function the library exports to hosts of the effect player, named so that a missing export
// fails the link.
void name_the_exports() {
    using namespace vnt;
    const void* functions[] = {
        reinterpret_cast<const void*>(&utility::load_gl_functions),
        reinterpret_cast<const void*>(&interfaces::effect_player::create),
        reinterpret_cast<const void*>(&interfaces::effect_player::set_render_backend),
        reinterpret_cast<const void*>(&interfaces::effect_player::get_current_render_backend_type),
        reinterpret_cast<const void*>(&interfaces::effect_player_configuration::create),
        reinterpret_cast<const void*>(&make_error_listener),
        reinterpret_cast<const void*>(&make_camera_poi_listener),
        reinterpret_cast<const void*>(&make_effect_event_listener),
        reinterpret_cast<const void*>(&make_face_number_listener),
        reinterpret_cast<const void*>(&make_frame_duration_listener),
        reinterpret_cast<const void*>(&make_hint_listener),
        reinterpret_cast<const void*>(&make_frame_data_listener),
        reinterpret_cast<const void*>(&make_effect_activated_listener),
        reinterpret_cast<const void*>(&make_effect_info_listener),
    };
    for (const void* f : functions) expect(f != nullptr, "an exported function");
}

// The host's own GL context: surfaceless EGL with an RGBA8 framebuffer object bound for drawing.
class host_gl {
public:
    host_gl() {
        auto get_display =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!get_display) throw std::runtime_error("eglGetPlatformDisplayEXT is missing");
        m_display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (m_display == EGL_NO_DISPLAY || !eglInitialize(m_display, nullptr, nullptr))
            throw std::runtime_error("no surfaceless EGL display");
        eglBindAPI(EGL_OPENGL_API);
        const EGLint attributes[] = {
            EGL_CONTEXT_MAJOR_VERSION,           4,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
        m_context = eglCreateContext(m_display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (m_context == EGL_NO_CONTEXT || !eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context))
            throw std::runtime_error("no GL context");
        // GL entry points through EGL: the host links no GL library.
        using gen_fn = void (*)(int, unsigned*);
        using bind_fn = void (*)(unsigned, unsigned);
        using storage_fn = void (*)(unsigned, unsigned, int, int);
        using attach_fn = void (*)(unsigned, unsigned, unsigned, unsigned);
        using viewport_fn = void (*)(int, int, int, int);
        constexpr unsigned framebuffer = 0x8D40, renderbuffer = 0x8D41, rgba8 = 0x8058, color0 = 0x8CE0;
        reinterpret_cast<gen_fn>(eglGetProcAddress("glGenFramebuffers"))(1, &m_fbo);
        reinterpret_cast<gen_fn>(eglGetProcAddress("glGenRenderbuffers"))(1, &m_color);
        reinterpret_cast<bind_fn>(eglGetProcAddress("glBindRenderbuffer"))(renderbuffer, m_color);
        reinterpret_cast<storage_fn>(eglGetProcAddress("glRenderbufferStorage"))(renderbuffer, rgba8, width, height);
        reinterpret_cast<bind_fn>(eglGetProcAddress("glBindFramebuffer"))(framebuffer, m_fbo);
        reinterpret_cast<attach_fn>(eglGetProcAddress("glFramebufferRenderbuffer"))(framebuffer, color0, renderbuffer,
                                                                                    m_color);
        reinterpret_cast<viewport_fn>(eglGetProcAddress("glViewport"))(0, 0, width, height);
    }
    ~host_gl() {
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(m_display, m_context);
    }

private:
    EGLDisplay m_display = EGL_NO_DISPLAY;
    EGLContext m_context = EGL_NO_CONTEXT;
    unsigned m_fbo = 0;
    unsigned m_color = 0;
};

// Counts the engine's ERROR records and prints them.
class error_counter : public vnt::interfaces::log_record_callback {
public:
    void on_log_record(vnt::interfaces::severity_level level, const std::string&, const std::string& message) override {
        if (level != vnt::interfaces::severity_level::error) return;
        std::printf("ERROR record: %s\n", message.c_str());
        ++errors;
    }
    std::atomic<int> errors{0};
};

std::shared_ptr<unsigned char> plane(std::size_t size, unsigned char value) {
    std::shared_ptr<unsigned char> p(new unsigned char[size], std::default_delete<unsigned char[]>());
    std::memset(p.get(), value, size);
    return p;
}

// A 1920x1080 NV12 camera frame of one colour (full range BT.601).
vnt::full_image_t camera_frame(unsigned char y, unsigned char u, unsigned char v) {
    auto chroma = plane(width * height / 2, 0);
    for (std::size_t i = 0; i < width * height / 2; i += 2) {
        chroma.get()[i] = u;
        chroma.get()[i + 1] = v;
    }
    const vnt::image_format format(width, height, vnt::camera_orientation::deg_0, false, 0, std::nullopt);
    return vnt::full_image_t(vnt::yuv_image_t(plane(width * height, y), chroma, format,
                                              {vnt::color_range::full, vnt::color_std::bt601, vnt::yuv_format::nv12}));
}

// The pixel in the middle of what the player drew last.
std::vector<int> centre_of(vnt::interfaces::effect_player& player) {
    const auto pixels = player.read_pixels();
    if (pixels.width != width || pixels.height != height || !pixels.data.data) return {};
    const unsigned char* p = pixels.data.data.get() + ((height / 2) * width + width / 2) * 4;
    return {p[0], p[1], p[2]};
}

bool near(const std::vector<int>& pixel, int r, int g, int b) {
    return pixel.size() == 3 && std::abs(pixel[0] - r) <= 8 && std::abs(pixel[1] - g) <= 8 &&
           std::abs(pixel[2] - b) <= 8;
}

// Draws until a frame is drawn (the camera thread keeps pushing); false when none is.
bool draw_a_frame(vnt::interfaces::effect_player& player) {
    for (int i = 0; i < 2000; ++i) {
        if (player.draw() >= 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("usage: effect_host <engine resources> <effects folder>\n");
        return 2;
    }
    name_the_exports();
    const std::string effects = argv[2];
    auto errors = std::make_shared<error_counter>();
    {
        // 1. The engine with its resource folder.
        vnt::utility engine({argv[1]}, "");
        engine.set_log_record_callback(errors, vnt::interfaces::severity_level::warning);
        // 2. GL in the host's own context.
        host_gl gl;
        vnt::utility::load_gl_functions();
        // 3. The player of the application's size, told about the surface.
        vnt::interfaces::effect_player::set_render_backend(vnt::interfaces::render_backend_type::opengl);
        auto configuration = vnt::interfaces::effect_player_configuration::create(width, height);
        configuration->set_audio_enabled(false);
        auto player = vnt::interfaces::effect_player::create(configuration);
        player->surface_created(width, height);
        player->set_render_consistency_mode(vnt::interfaces::consistency_mode::mode_4);
        player->set_recognizer_use_future_filter(false);

        // 4. A camera thread pushes grey frames while this thread draws.
        std::atomic<bool> capturing{true};
        const auto frame = camera_frame(128, 128, 128);
        std::thread camera([&] {
            while (capturing) {
                player->push_frame(frame);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });

        // 5. The test effect over the camera picture.
        auto manager = player->effect_manager();
        auto tint = manager->load(effects + "/tint");
        expect(tint->url().find("tint") != std::string::npos, "the test effect is current");
        expect(draw_a_frame(*player), "the test effect draws");
        expect(near(centre_of(*player), 128, 64, 64), "read_pixels gives the tinted camera frame");

        // 6. Another effect folder, unloaded to the empty effect's plain camera picture.
        auto second = manager->load(effects + "/second");
        expect(draw_a_frame(*player), "the second effect draws");
        manager->unload(second);
        manager->load("");
        expect(manager->current()->url().empty(), "the empty effect is current");
        expect(draw_a_frame(*player), "the plain camera picture draws");
        expect(near(centre_of(*player), 128, 128, 128), "the plain picture is the grey camera frame");

        // A missing effect is an engine error the host can tell apart.
        bool caught = false;
        try {
            player->draw_with_external_frame_data(nullptr);
        } catch (const std::invalid_argument&) {
            caught = true;
        }
        expect(caught, "a null frame data is refused");

        capturing = false;
        camera.join();
        // 7. Surface, player and engine go, in that order.
        player->surface_destroyed();
        player.reset();
    }
    expect(errors->errors == 0, "no ERROR record");
    if (failures == 0) std::printf("effect host: the effect ran over camera frames through libarlume.so alone\n");
    return failures == 0 ? 0 : 1;
}
