// Glimmerly's effect "effects/Makeup" (resources/effects/Makeup) loaded by the effect manager from
// the source tree, as the application loads it: every script call that the application's filter
// settings builder makes for a table of settings (the builder's own output, committed in
// tools/makeup_data/builder_calls.txt) evaluates and is kept, the colour filter changes a known
// camera picture, and the blush pictures load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fxr/ktx_conversion.hpp>
#include <fxr/resources.hpp>

#include "vnt/audio_player/audio_manager.hpp"
#include "vnt/audio_player/testing/recording_audio_manager.hpp"
#include "vnt/effect_player/internal/effect/effect_manager.hpp"
#include "vnt/scene/internal/render/fxr_renderer/fxr_render_engine.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/utils/event_manager.hpp"
#include "vnt/utils/gl/loader.hpp"
#include "vnt/utils/resource_manager.hpp"
#include "vnt/video_player/video_player.hpp"

namespace vnt {
namespace {

using test::log_recording;
// The application's script calls per settings case, as its filter settings builder makes them
// (tools/makeup_data/builder_calls.txt, checked against the builder by the test
// "makeup_builder_calls"): case name and calls, in the file's order.
std::vector<std::pair<std::string, std::vector<std::string>>> builder_calls(const std::filesystem::path& source) {
    std::ifstream in(source / "tools/makeup_data/builder_calls.txt");
    std::vector<std::pair<std::string, std::vector<std::string>>> cases;
    const std::string heading = "# case ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(heading, 0) == 0)
            cases.emplace_back(line.substr(heading.size()), std::vector<std::string>{});
        else if (!cases.empty() && !line.empty())
            cases.back().second.push_back(line);
    }
    return cases;
}

class makeup_effect_gl_test : public test::gl_test {
protected:
    static constexpr uint32_t width = 32;
    static constexpr uint32_t height = 16;

    void SetUp() override {
        gl_test::SetUp();
        gl::load_functions();
        const char* source = std::getenv("VNT_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        this->source = source;
        effect_folder = this->source / "resources/effects/Makeup";
        resources = std::make_unique<resource_manager>();
        resources->add_url_scheme_handler("file");
        resources->add_base_url("file:///");
        resources->add_base_url(std::string("file://") + source + "/resources/");
        manager = std::make_unique<effect_manager>(events, audio, video, gyro, size{width, height}, render_mutex,
                                                   interfaces::render_backend_type::opengl);
        manager->surface_created(size{width, height});
        manager->load(effect_folder.string());
        ASSERT_EQ(manager->current_effect_context()->url(), effect_folder.string() + "/")
            << manager->current_effect_context()->load_error();
    }
    void TearDown() override {
        manager.reset();
        resources.reset();
        gl_test::TearDown();
    }

    std::shared_ptr<effect_context> effect() { return manager->current_effect_context(); }

    // `call` in the effect's script context; "ok", or the script error's text.
    std::string evaluate(const std::string& call) {
        return effect()->eval_js_sync("(function () { try { " + call +
                                      "; return 'ok'; } catch (e) { return 'error: ' + e; } })()");
    }
    std::string read(const std::string& expression) {
        return effect()->eval_js_sync("JSON.stringify(" + expression + ")");
    }

    // A known camera picture: red across, green down, blue in checks.
    static std::vector<unsigned char> camera_picture() {
        std::vector<unsigned char> pixels(width * height * 4);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                unsigned char* p = &pixels[(y * width + x) * 4];
                p[0] = static_cast<unsigned char>(20 + x * 7);
                p[1] = static_cast<unsigned char>(240 - y * 13);
                p[2] = static_cast<unsigned char>((x / 4 + y / 4) % 2 ? 200 : 60);
                p[3] = 255;
            }
        return pixels;
    }
    static std::shared_ptr<unsigned char> shared_bytes(const std::vector<unsigned char>& v) {
        std::shared_ptr<unsigned char> bytes(new unsigned char[v.size()], std::default_delete<unsigned char[]>());
        std::copy(v.begin(), v.end(), bytes.get());
        return bytes;
    }
    static image_format frame_format() {
        return image_format(width, height, camera_orientation::deg_0, false, 0, std::nullopt);
    }
    // The picture as a camera image of its 8-bit layout.
    static full_image_t camera_image(const std::vector<unsigned char>& picture,
                                     interfaces::pixel_format format = interfaces::pixel_format::rgba) {
        return full_image_t(bpc8_image_t(shared_bytes(picture), format, frame_format()));
    }
    // A two-plane YUV camera image: luma per pixel, chroma in blocks.
    static full_image_t nv12_image(color_range range = color_range::full, color_std standard = color_std::bt601) {
        std::vector<unsigned char> y(width * height), uv(width * height / 2);
        for (uint32_t i = 0; i < width * height; ++i) y[i] = static_cast<unsigned char>(16 + (i * 37) % 220);
        for (uint32_t i = 0; i < width * height / 4; ++i) {
            uv[i * 2] = static_cast<unsigned char>(60 + 40 * (i % 4));
            uv[i * 2 + 1] = static_cast<unsigned char>(90 + 50 * (i / 16 % 3));
        }
        return full_image_t(
            yuv_image_t(shared_bytes(y), shared_bytes(uv), frame_format(), {range, standard, yuv_format::nv12}));
    }
    // One drawn frame of the picture, RGBA, in the picture's row order.
    std::vector<unsigned char> draw(const std::vector<unsigned char>& picture) { return draw(camera_image(picture)); }
    std::vector<unsigned char> draw(const full_image_t& image) {
        frame_data frame;
        frame.add_full_img(image);
        std::vector<unsigned char> out(width * height * 4);
        manager->update(false);
        EXPECT_EQ(effect()->draw_to_buffer(frame, width, height, out.data(), ++time), interfaces::pixel_format::rgba);
        return out;
    }

    // The last drawn frame's commands: "begin <pass>" and "draw <pipeline's name>".
    std::vector<std::string> draw_list() {
        auto* s = dynamic_cast<vnt::scene*>(effect()->scene().get());
        auto* engine = s ? dynamic_cast<fxr_render_engine*>(s->get_render_engine()) : nullptr;
        if (!engine) return {"no render engine"};
        const auto& shaders = engine->get_assets_builder().get_resources().shaders_;
        std::vector<std::string> list;
        for (const auto& c : engine->get_commands()) {
            if (c.kind_ == ::fxr::command_kind::begin_pass)
                list.push_back("begin " + std::to_string(c.target_));
            else if (c.kind_ == ::fxr::command_kind::draw)
                list.push_back("draw " + (c.pipeline_ < shaders.size() ? shaders[c.pipeline_].name_ : "?"));
            else
                list.push_back("blit");
        }
        return list;
    }

    std::filesystem::path source; // the source tree
    std::filesystem::path effect_folder;
    std::unique_ptr<resource_manager> resources;
    event_manager events;
    std::shared_ptr<test::audio_recording> audio_calls = std::make_shared<test::audio_recording>();
    audio_manager audio{std::make_unique<test::recording_audio_manager>(audio_calls)};
    video_player video;
    gyroscope gyro;
    std::recursive_mutex render_mutex;
    std::unique_ptr<effect_manager> manager;
    uint64_t time = 1000;
};

// The texts of the ERROR records of failed engine calls ("Exception: ...") under "js_binder".
std::vector<std::string> binder_errors(const log_recording& log) {
    std::vector<std::string> texts;
    for (const auto& entry : log.entries("js_binder"))
        if (entry.level == severity_level::error) texts.push_back(log_recording::text(entry));
    return texts;
}

TEST_F(makeup_effect_gl_test, every_call_of_the_filter_settings_evaluates_and_is_kept) {
    struct expectation {
        // Settings read back after the case: expression, JSON text.
        std::vector<std::pair<std::string, std::string>> kept;
        // Missing pictures the engine reports, in order.
        std::vector<std::string> missing;
    };
    const std::map<std::string, expectation> expected = {
        {"empty",
         {{{"Skin.settings", R"({"softening":0,"color":{"color":null,"amount":0}})"},
           {"Lips.settings.type", R"("matt")"},
           {"Makeup.settings.blushTexture", R"("blush/blush_default.ktx")"},
           {"Makeup.settings.blush", R"({"color":[0.698039,0.101961,0.2],"amount":0})"},
           {"FaceMorph.settings.nose", R"({"width":0,"length":0,"tip_width":0,"down_up":0,"sellion":0})"},
           {"Filter.settings", R"({"lut":"luts/identity.png","strength":0})"}},
          {}}},
        {"full",
         {{{"Skin.settings", R"({"softening":0.5,"color":{"color":[0.101961,0.2,0.301961],"amount":0.5}})"},
           {"Teeth.settings.whitening", "0.5"},
           {"Eyes.settings", R"({"color":{"color":[0.101961,0.2,0.301961],"amount":0.5},"flare":0.5,)"
                             R"("whitening":0.5})"},
           {"Lips.settings", R"({"type":"satin","color":{"color":[0.101961,0.2,0.301961],"amount":0.5}})"},
           {"LipsLiner.settings.color.amount", "0.5"},
           {"Makeup.settings.blushTexture", R"("blush/blush_soft.ktx")"},
           {"Makeup.settings.eyeliner.amount", "0.5"},
           {"Softlight.settings.strength", "0.5"},
           {"FaceMorph.settings.nose.width", "0.3"},
           {"FaceMorph.settings.lips.mouth_size", "0.5"},
           {"FaceMorph.settings.face.forehead", "0.5"},
           {"Filter.settings", R"({"lut":"luts/mono.png","strength":1})"}},
          {}}},
        // The bad values (negative amounts, a colour text without its colour) keep what the "full"
        // case before set; the shape fields take -0.7, which is a shape's direction.
        {"odd",
         {{{"Skin.settings", R"({"softening":0,"color":{"color":[0.101961,0.2,0.301961],"amount":0.5}})"},
           {"Eyes.settings.whitening", "0.5"},
           {"Lips.settings", R"({"type":"satin","color":{"color":[0.101961,0.2,0.301961],"amount":0.5}})"},
           {"Softlight.settings.strength", "0.5"},
           {"Makeup.settings.blush.amount", "0.5"},
           {"FaceMorph.settings.eyebrows", R"({"spacing":-0.7,"height":-0.7,"bend":-0.7})"},
           {"Makeup.settings.blushTexture", R"("blush/nothere.ktx")"},
           {"Filter.settings", R"({"lut":"luts/nothere.png","strength":0.00001})"}},
          {"blush/nothere.ktx", "luts/nothere.png"}}},
        {"negative filter strength", {{{"Filter.settings", R"({"lut":"luts/identity.png","strength":0})"}}, {}}},
        {"bad names",
         {{{"Lips.settings.type", R"("matt")"}, {"Makeup.settings.blushTexture", R"("blush/blush_default.ktx")"}}, {}}},
    };
    const auto cases = builder_calls(source);
    ASSERT_EQ(cases.size(), expected.size());
    for (const auto& [name, calls] : cases) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(expected.count(name));
        const expectation& e = expected.at(name);
        log_recording log;
        for (const auto& call : calls) EXPECT_EQ(evaluate(call), "ok") << call;
        for (const auto& [expression, json] : e.kept) EXPECT_EQ(read(expression), json) << expression;
        const auto errors = binder_errors(log);
        ASSERT_EQ(errors.size(), e.missing.size()) << (errors.empty() ? "" : errors[0]);
        for (std::size_t i = 0; i < errors.size(); ++i)
            EXPECT_NE(errors[i].find(e.missing[i]), std::string::npos) << errors[i];
    }

    // Clearing goes back to the defaults.
    EXPECT_EQ(evaluate("Lips.glossy('1 0 0 0.5'); Lips.clear()"), "ok");
    EXPECT_EQ(read("Lips.settings"), R"({"type":"matt","color":{"color":null,"amount":0}})");
    EXPECT_EQ(evaluate("FaceMorph.clear()"), "ok");
    EXPECT_EQ(read("FaceMorph.settings.nose"), "{}");
}

// A bad value changes nothing and is logged once: the page sends every setting again with each
// change, so the same bad value again adds no line; a good value in between makes the next bad
// one worth a line again. The engine's own line for a picture that cannot be loaded is the only
// line of that value too.
TEST_F(makeup_effect_gl_test, a_bad_value_keeps_the_previous_one_and_says_so_once) {
    struct row {
        const char* good;
        const char* bad;
        const char* read; // an expression of the settings
        const char* kept; // its JSON text after the bad call
        const char* line; // the start of the one line logged
    };
    const std::vector<row> rows = {
        {"Skin.softening(0.4)", "Skin.softening(-0.7)", "Skin.settings.softening", "0.4",
         "Skin.softening(-0.7): the amount is below 0"},
        {"Skin.softening(0.4)", "Skin.softening('nan')", "Skin.settings.softening", "0.4",
         "Skin.softening('nan'): the amount is not a number"},
        {"Teeth.whitening(0.5)", "Teeth.whitening()", "Teeth.settings.whitening", "0.5",
         "Teeth.whitening(undefined): the amount is not a number"},
        {"Softlight.strength(0.5)", "Softlight.strength('')", "Softlight.settings.strength", "0.5",
         "Softlight.strength(''): the amount is not a number"},
        {"Skin.color('0.9 0.8 0.7 0.5')", "Skin.color(' -0.7')", "Skin.settings.color",
         R"({"color":[0.9,0.8,0.7],"amount":0.5})", "Skin.color(' -0.7'): the amount is below 0"},
        {"Skin.color('0.9 0.8 0.7 0.5')", "Skin.color('0.3')", "Skin.settings.color",
         R"({"color":[0.9,0.8,0.7],"amount":0.5})", "Skin.color('0.3'): the colour is missing"},
        {"Eyes.color('0.1 0.4 0.8 0.5')", "Eyes.color('0.1 0.4 0.8 -0.7')", "Eyes.settings.color",
         R"({"color":[0.1,0.4,0.8],"amount":0.5})", "Eyes.color('0.1 0.4 0.8 -0.7'): the amount is below 0"},
        {"Makeup.eyeliner('0.1 0.1 0.1 0.5')", "Makeup.eyeliner('NaN NaN NaN 0.5')", "Makeup.settings.eyeliner",
         R"({"color":[0.1,0.1,0.1],"amount":0.5})",
         "Makeup.eyeliner('NaN NaN NaN 0.5'): the colour is not three numbers"},
        {"Makeup.blushes('0.7 0.1 0.2 0.5')", "Makeup.blushes('0.7 0.1 0.2 -0.7')", "Makeup.settings.blush",
         R"({"color":[0.7,0.1,0.2],"amount":0.5})", "Makeup.blushes('0.7 0.1 0.2 -0.7'): the amount is below 0"},
        {"Lips.satin('0.8 0.1 0.2 0.5')", "Lips.glossy('0.8 0.1 0.2 -0.7')", "Lips.settings",
         R"({"type":"satin","color":{"color":[0.8,0.1,0.2],"amount":0.5}})",
         "Lips.glossy('0.8 0.1 0.2 -0.7'): the amount is below 0"},
        {"FaceMorph.nose({width: 0.3, length: -0.5})", "FaceMorph.nose({width: 'NaN', length: -0.7})",
         "FaceMorph.settings.nose", R"({"width":0.3,"length":-0.7})", "FaceMorph.nose.width('NaN'): not a number"},
        {"FaceMorph.lips({size: 0.2})", "FaceMorph.lips('0.5')", "FaceMorph.settings.lips", R"({"size":0.2})",
         "FaceMorph.lips('0.5'): not an object of shape fields"},
        {"Filter.strength(0.6)", "Filter.strength('NaN')", "Filter.settings.strength", "0.6",
         "Filter.strength('NaN'): not a number"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.bad);
        ASSERT_EQ(evaluate(r.good), "ok");
        log_recording log(severity_level::info);
        for (int sent = 0; sent < 3; ++sent) ASSERT_EQ(evaluate(r.bad), "ok");
        EXPECT_EQ(read(r.read), r.kept);
        std::vector<std::string> lines;
        for (const auto& entry : log.entries("SceneApi")) lines.push_back(log_recording::text(entry));
        ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "no line" : lines[1]);
        EXPECT_EQ(lines[0].rfind(r.line, 0), 0u) << lines[0];
        // A good value in between: the same bad value is reported again.
        ASSERT_EQ(evaluate(r.good), "ok");
        ASSERT_EQ(evaluate(r.bad), "ok");
        EXPECT_EQ(log.entries("SceneApi").size(), 2u);
    }

    // Pictures that cannot be loaded: the engine's line, once however often the page sends them.
    for (const char* bad : {"Makeup.blushes('blush/nothere.ktx')", "Filter.set('luts/nothere.png')"}) {
        SCOPED_TRACE(bad);
        log_recording log(severity_level::info);
        for (int sent = 0; sent < 3; ++sent) ASSERT_EQ(evaluate(bad), "ok");
        EXPECT_EQ(binder_errors(log).size(), 1u);
        EXPECT_TRUE(log.entries("SceneApi").empty());
    }
}

// The colour filter on a known picture: "mono" gives grey at 1, halfway at 0.5 and the picture at
// 0; the identity table changes nothing; a table that cannot be loaded keeps the previous one.
TEST_F(makeup_effect_gl_test, the_filter_mixes_the_camera_with_the_looked_up_colour) {
    const auto picture = camera_picture();
    const auto grey = [](const unsigned char* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; };
    struct row {
        const char* calls;
        // Expected colour channel c of picture pixel p, and the tolerance.
        double (*expected)(const unsigned char* p, int c, double grey);
        double tolerance;
    };
    const std::vector<row> rows = {
        {"Filter.set('luts/mono.png'); Filter.strength(1)", [](const unsigned char*, int, double g) { return g; }, 2.5},
        {"Filter.strength(0.5)", [](const unsigned char* p, int c, double g) { return (p[c] + g) / 2; }, 2.5},
        {"Filter.strength(0)", [](const unsigned char* p, int c, double) { return double(p[c]); }, 1},
        {"Filter.set('luts/identity.png'); Filter.strength(1)",
         [](const unsigned char* p, int c, double) { return double(p[c]); }, 1.5},
        {"Filter.set('luts/mono.png'); Filter.set('luts/missing.png'); Filter.strength(1)",
         [](const unsigned char*, int, double g) { return g; }, 2.5},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.calls);
        ASSERT_EQ(evaluate(r.calls), "ok");
        const auto drawn = draw(picture);
        double worst = 0;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const unsigned char* p = &picture[(y * width + x) * 4];
                const unsigned char* got = &drawn[(y * width + x) * 4];
                for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(got[c] - r.expected(p, c, grey(p))));
            }
        EXPECT_LE(worst, r.tolerance);
    }
}

// The frame is one full-screen pass: the camera, converted and looked up in the colour table in
// the same draw. At strength 0 (the state the effect starts in) and with the identity table (the
// look "none") the draw list holds no lookup and no pass more than the camera's: the plain pass
// reads the camera planes itself. Any strength above 0 with another table brings the filter back:
// a shipped table (each is an affine form of the colour, filter_forms.js) is drawn by the pass of
// its form's own build, which reads no table, and a table without a form (here a picture that failed to load, so
// the table keeps warm's colours) by the table pass.
// Without a face no face layer draws, and the face tracker's auto-morph passes, which nothing of the
// effect samples, are not drawn either, nor the passes of skin softening's small pictures, which
// load what they hold.
TEST_F(makeup_effect_gl_test, the_frame_is_one_pass_and_at_strength_0_it_holds_no_lookup) {
    const auto root = effect()->scene()->get_root();
    // The full-screen passes by the material each draws: the table's, one build a shipped table's
    // form, the camera alone.
    const std::vector<std::string> passes = {"filter", "filter_form_warm", "filter_form_sepia", "filter_form_mono",
                                             "plain"};
    std::vector<decltype(root->find_child_by_name(""))> entities;
    for (const std::string& name : passes) {
        entities.push_back(root->find_child_by_name(name == "filter" ? "filter_pass" : name + "_pass"));
        ASSERT_TRUE(entities.back()) << name;
    }
    const auto picture = camera_picture();
    struct row {
        const char* calls;
        const char* drawn;
    };
    for (const row& r :
         {row{"", "plain"}, row{"Filter.set('luts/warm.png'); Filter.strength(0.5)", "filter_form_warm"},
          row{"Filter.strength(0)", "plain"}, row{"Filter.strength(1)", "filter_form_warm"},
          row{"Filter.set('luts/identity.png')", "plain"}, row{"Filter.set('luts/warm.png')", "filter_form_warm"},
          row{"Filter.set('luts/sepia.png')", "filter_form_sepia"}, row{"Filter.set('luts/nothere.png')", "filter"},
          row{"Filter.set('luts/mono.png')", "filter_form_mono"}, row{"Filter.clear()", "plain"}}) {
        SCOPED_TRACE(r.calls);
        if (r.calls[0]) {
            ASSERT_EQ(evaluate(r.calls), "ok");
        }
        draw(picture);
        for (std::size_t i = 0; i < passes.size(); ++i)
            EXPECT_EQ(entities[i]->is_active(), passes[i] == r.drawn) << passes[i];
        // The picture is RGBA: the variants for the 8-bit RGB layout (3) draw.
        EXPECT_EQ(draw_list(),
                  (std::vector<std::string>{"begin 0", "draw " + std::string(r.drawn) + "_camera_fused_3_mapped"}));
    }
}

// The look map (what the masks of the whole look's tints, highlight and eyes' light give each UV
// texel) depends on the settings alone: it is drawn in the frames just after a setting changes while
// the whole look is drawn, and in no frame after; a change draws it again, and settings that do not
// fold into the whole look never draw it. Here no face is tracked, so its pass is all that differs
// from the frame's one pass.
TEST_F(makeup_effect_gl_test, the_look_map_is_drawn_only_in_the_frames_after_a_setting_changes) {
    const auto picture = camera_picture();
    const auto drawn = [&] {
        const auto list = draw_list();
        return std::find(list.begin(), list.end(), "draw look_map") != list.end();
    };
    struct row {
        const char* calls;
        bool folded;
    };
    for (const row& r : {row{"Lips.matt('0.8 0.1 0.2 0.5')", false}, row{"Skin.softening(0.5)", true},
                         row{"Makeup.eyeliner('0.1 0.1 0.2 0.5')", true}, row{"Filter.set('luts/warm.png')", true},
                         row{"Skin.clear()", false}}) {
        SCOPED_TRACE(r.calls);
        ASSERT_EQ(evaluate(r.calls), "ok");
        std::vector<bool> frames;
        for (int i = 0; i < 6; ++i) {
            draw(picture);
            frames.push_back(drawn());
        }
        const std::vector<bool> after_a_change = {true, true, false, false, false, false};
        EXPECT_EQ(frames, r.folded ? after_a_change : std::vector<bool>(6, false));
    }
}

// The camera pass is folded into the draws that read the camera only where each of them reads it
// once: a full-screen pass after the folded one still draws (and sees its result), a second reader
// that reads it once draws its own variant too, a second read in the same shader (of either reader)
// keeps the camera pass.
// Each effect's picture is checked against the same steps done here.
TEST_F(makeup_effect_gl_test, the_camera_pass_is_folded_only_into_the_one_draw_that_reads_the_camera) {
    const std::string vertex =
        "layout(location = 0) in vec2 attrib_pos;\nout vec2 v_uv;\n"
        "void main() { v_uv = attrib_pos * 0.5 + 0.5; gl_Position = vec4(attrib_pos, 0.0, 1.0); }\n";
    const auto fragment = [](const std::string& samplers, const std::string& colour) {
        return "precision highp float;\n" + samplers + "in vec2 v_uv;\nlayout(location = 0) out vec4 frag_color;\n" +
               "void main() { frag_color = vec4(" + colour + ", 1.0); }\n";
    };
    const auto material = [](const std::string& name, const std::string& samplers) {
        return "\"" + name + "\": {\"path\": \"" + name +
               "\", \"state\": {\"blend\": \"off\", \"zwrite\": false, \"ztest\": false, \"colorwrite\": true, "
               "\"backfaces\": true}, \"samplers\": [" +
               samplers + "]}";
    };
    const auto sampler = [](const std::string& name, const std::string& image) {
        return "{\"name\": \"" + name + "\", \"image\": \"" + image + "\"}";
    };
    // Two passes: "first" draws into the attachment "between", "second" into the frame.
    const auto config = [&](const std::string& first, const std::string& second) {
        return R"({"scene": "fusion", "assets": {"attachments": {"frame": {"type": "color"}, "between": {"type": "color"}},
            "images": {"camera": {"type": "procedural_texture", "algorithm": "camera_composer"}},
            "meshes": {"screen": "$builtin$meshes/fs_tri"},
            "materials": {)" +
               first + ", " + second + R"(}},
            "render_targets": {"main": ["frame"], "middle": ["between"]},
            "layers": {"one": {}, "two": {}},
            "entities": {
                "first_pass": {"components": {"mesh_instance": {"mesh": "screen", "materials": ["first"]}}, "layer": "one"},
                "second_pass": {"components": {"mesh_instance": {"mesh": "screen", "materials": ["second"]}}, "layer": "two"}},
            "hierarchy": {"root": ["first_pass", "second_pass"]},
            "render_list": {"default": [{"layer": "one", "render_target": "middle"}, {"layer": "two", "render_target": "main"}]}})";
    };
    using channel = double (*)(const unsigned char* camera, int c);
    struct row {
        const char* name;
        std::string first_samplers, first_colour, second_samplers, second_colour;
        bool folded;
        channel expected;
        std::string first_vertex = {};
    };
    const std::string camera_sampler = "uniform sampler2D tex_camera;\n";
    const std::string between_sampler = "uniform sampler2D tex_between;\n";
    const std::vector<row> rows = {
        // The first pass inverts the camera, the second swaps the first's red and blue.
        {"a full-screen pass after the folded one", camera_sampler, "1.0 - texture(tex_camera, v_uv).rgb",
         between_sampler, "texture(tex_between, v_uv).bgr", true,
         [](const unsigned char* p, int c) { return 255.0 - p[2 - c]; }},
        // The second pass reads the camera too: its green is the camera's.
        {"two readers of the camera", camera_sampler, "1.0 - texture(tex_camera, v_uv).rgb",
         camera_sampler + between_sampler,
         "vec3(texture(tex_between, v_uv).r, texture(tex_camera, v_uv).g, texture(tex_between, v_uv).b)", true,
         [](const unsigned char* p, int c) { return c == 1 ? double(p[1]) : 255.0 - p[c]; }},
        // As above, the second reading the camera twice.
        {"two readers, one reading twice", camera_sampler, "1.0 - texture(tex_camera, v_uv).rgb",
         camera_sampler + between_sampler,
         "vec3(texture(tex_between, v_uv).r, texture(tex_camera, v_uv).g, texture(tex_camera, v_uv).b * 0.0 + "
         "texture(tex_between, v_uv).b)",
         false, [](const unsigned char* p, int c) { return c == 1 ? double(p[1]) : 255.0 - p[c]; }},
        // The first pass reads the camera twice.
        {"two reads in one shader", camera_sampler,
         "vec3(1.0 - texture(tex_camera, v_uv).r, texture(tex_camera, v_uv).gb)", between_sampler,
         "texture(tex_between, v_uv).rgb", false,
         [](const unsigned char* p, int c) { return c == 0 ? 255.0 - p[0] : double(p[c]); }},
        // The first pass's vertex stage reads the camera too (and adds nothing: the camera is never
        // below 0).
        {"a read in the vertex stage", camera_sampler, "1.0 - texture(tex_camera, v_uv).rgb", between_sampler,
         "texture(tex_between, v_uv).rgb", false, [](const unsigned char* p, int c) { return 255.0 - p[c]; },
         "uniform sampler2D tex_camera;\nlayout(location = 0) in vec2 attrib_pos;\nout vec2 v_uv;\n"
         "void main() { v_uv = attrib_pos * 0.5 + 0.5 + min(textureLod(tex_camera, vec2(0.5), 0.0).r, 0.0);\n"
         "    gl_Position = vec4(attrib_pos, 0.0, 1.0); }\n"},
    };
    const auto picture = camera_picture();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        test::temp_dir folder;
        folder.write("fusion/first.vert", r.first_vertex.empty() ? vertex : r.first_vertex);
        folder.write("fusion/second.vert", vertex);
        folder.write("fusion/first.frag", fragment(r.first_samplers, r.first_colour));
        folder.write("fusion/second.frag", fragment(r.second_samplers, r.second_colour));
        std::string first = sampler("tex_camera", "camera");
        std::string second = r.second_samplers.find("tex_camera") != std::string::npos
                                 ? sampler("tex_camera", "camera") + ", " + sampler("tex_between", "between")
                                 : sampler("tex_between", "between");
        folder.write("fusion/config.json", config(material("first", first), material("second", second)));
        manager->load((folder / "fusion").string());
        ASSERT_EQ(effect()->url(), (folder / "fusion").string() + "/") << effect()->load_error();
        const auto drawn = draw(picture);
        const auto list = draw_list();
        const auto drawn_as = [&](const std::string& name) {
            return std::count(list.begin(), list.end(), "draw " + name);
        };
        // The camera pass draws the composer's RGB variant.
        EXPECT_EQ(drawn_as("camera_camera_material_rgb"), r.folded ? 0 : 1) << testing::PrintToString(list);
        EXPECT_EQ(drawn_as("first_camera_fused_3_mapped"), r.folded ? 1 : 0) << testing::PrintToString(list);
        EXPECT_EQ(drawn_as("first") + drawn_as("first_camera_fused_3_mapped"), 1) << testing::PrintToString(list);
        const bool second_reads = r.second_samplers.find("tex_camera") != std::string::npos;
        // The second reads the camera at an input it reads the between picture at too: its variant
        // clamps in the fragment stage.
        EXPECT_EQ(drawn_as("second_camera_fused_3"), r.folded && second_reads ? 1 : 0) << testing::PrintToString(list);
        EXPECT_EQ(drawn_as("second") + drawn_as("second_camera_fused_3"), 1) << testing::PrintToString(list);
        double worst = 0;
        for (std::size_t i = 0; i < std::size_t(width) * height; ++i)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(drawn[i * 4 + std::size_t(c)] - r.expected(&picture[i * 4], c)));
        EXPECT_LE(worst, 1.0);
    }
}

// Every blush picture of the effect is a KTX 1 RGBA8 file that the engine takes.
TEST_F(makeup_effect_gl_test, the_blush_pictures_load) {
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(effect_folder / "blush"))
        names.push_back(file.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_NE(std::find(names.begin(), names.end(), "blush_default.ktx"), names.end());
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        std::ifstream in(effect_folder / "blush" / name, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_NO_THROW(check_ktx_file(bytes.data(), bytes.size()));
        const ktx_header header = read_ktx_header(bytes.data(), bytes.size());
        EXPECT_EQ(header.gl_internal_format, 0x8058u) << "RGBA8";
        EXPECT_EQ(header.number_of_faces, 1u);
        log_recording log;
        EXPECT_EQ(evaluate("Makeup.blushes('blush/" + name + "')"), "ok");
        EXPECT_EQ(binder_errors(log), std::vector<std::string>{});
        EXPECT_EQ(read("Makeup.settings.blushTexture"), "\"blush/" + name + "\"");
    }
}

// A pass whose attachments load what they hold and which draws nothing this frame (its entities
// switched off) is left out, and its attachment keeps what it drew last; a pass that clears begins
// however empty, so what it held is cleared.
TEST_F(makeup_effect_gl_test, an_empty_pass_that_loads_its_attachments_is_left_out) {
    test::temp_dir folder;
    const std::string vertex =
        "layout(location = 0) in vec2 attrib_pos;\nout vec2 v_uv;\n"
        "void main() { v_uv = attrib_pos * 0.5 + 0.5; gl_Position = vec4(attrib_pos, 0.0, 1.0); }\n";
    const auto fragment = [](const std::string& samplers, const std::string& colour) {
        return "precision highp float;\n" + samplers + "in vec2 v_uv;\nlayout(location = 0) out vec4 frag_color;\n" +
               "void main() { frag_color = vec4(" + colour + ", 1.0); }\n";
    };
    for (const char* name : {"red", "green", "show"}) folder.write(std::string("passes/") + name + ".vert", vertex);
    folder.write("passes/red.frag", fragment("", "1.0, 0.0, 0.0"));
    folder.write("passes/green.frag", fragment("", "0.0, 1.0, 0.0"));
    folder.write("passes/show.frag", fragment("uniform sampler2D tex_held;\nuniform sampler2D tex_cleared;\n",
                                              "texture(tex_held, v_uv).r, texture(tex_cleared, v_uv).g, 0.0"));
    folder.write("passes/main.js", "var ready = true;\n");
    folder.write("passes/config.json", R"({"scene": "passes", "assets": {
            "attachments": {"frame": {"type": "color"}, "held": {"type": "color", "load_state": "load"},
                            "cleared": {"type": "color"}},
            "meshes": {"screen": "$builtin$meshes/fs_tri"},
            "materials": {
                "red": {"path": "red", "state": {"blend": "off", "zwrite": false, "ztest": false, "colorwrite": true, "backfaces": true}},
                "green": {"path": "green", "state": {"blend": "off", "zwrite": false, "ztest": false, "colorwrite": true, "backfaces": true}},
                "show": {"path": "show", "state": {"blend": "off", "zwrite": false, "ztest": false, "colorwrite": true, "backfaces": true},
                         "samplers": [{"name": "tex_held", "image": "held"}, {"name": "tex_cleared", "image": "cleared"}]}}},
            "render_targets": {"main": ["frame"], "holding": ["held"], "clearing": ["cleared"]},
            "layers": {"a": {}, "b": {}, "c": {}},
            "entities": {
                "red_pass": {"components": {"mesh_instance": {"mesh": "screen", "materials": ["red"]}}, "layer": "a"},
                "green_pass": {"components": {"mesh_instance": {"mesh": "screen", "materials": ["green"]}}, "layer": "b"},
                "show_pass": {"components": {"mesh_instance": {"mesh": "screen", "materials": ["show"]}}, "layer": "c"}},
            "hierarchy": {"root": ["red_pass", "green_pass", "show_pass"]},
            "render_list": {"default": [{"layer": "a", "render_target": "holding"}, {"layer": "b", "render_target": "clearing"},
                                        {"layer": "c", "render_target": "main"}]},
            "script": {"type": "scene", "entry_point": "main.js"}})");
    manager->load((folder / "passes").string());
    ASSERT_EQ(effect()->url(), (folder / "passes").string() + "/") << effect()->load_error();
    const auto picture = camera_picture();
    struct row {
        bool on;
        std::size_t passes;
        int red, green;
    };
    for (const row& r : {row{true, 3, 255, 255}, row{false, 2, 255, 0}, row{true, 3, 255, 255}}) {
        SCOPED_TRACE(r.on);
        const std::string active = r.on ? "true" : "false";
        ASSERT_EQ(evaluate("vnt.scene.getRoot().findChildByName('red_pass').setActive(" + active +
                           "); vnt.scene.getRoot().findChildByName('green_pass').setActive(" + active + ")"),
                  "ok");
        const auto drawn = draw(picture);
        const auto list = draw_list();
        EXPECT_EQ(std::size_t(std::count_if(list.begin(), list.end(),
                                            [](const std::string& c) { return c.rfind("begin", 0) == 0; })),
                  r.passes)
            << testing::PrintToString(list);
        EXPECT_EQ(std::count(list.begin(), list.end(), "draw show"), 1) << testing::PrintToString(list);
        EXPECT_EQ(int(drawn[0]), r.red);
        EXPECT_EQ(int(drawn[1]), r.green);
    }
}

// A sampler of the folded draw's material bound to another image after the build reaches the draw
// that stands in for it.
TEST_F(makeup_effect_gl_test, the_folded_draw_follows_its_materials_later_sampler_changes) {
    test::temp_dir folder;
    const auto one_texel = [&](const std::string& name, std::vector<unsigned char> rgba) {
        ktx_meta meta;
        meta.format = 3;
        meta.width = 1;
        meta.height = 1;
        const auto file = convert_to_ktx(rgba.data(), rgba.size(), meta);
        folder.write("tint/" + name, std::string(file.begin(), file.end()));
    };
    one_texel("red.ktx", {255, 0, 0, 255});
    one_texel("green.ktx", {0, 255, 0, 255});
    folder.write("tint/first.vert",
                 "layout(location = 0) in vec2 attrib_pos;\nout vec2 v_uv;\n"
                 "void main() { v_uv = attrib_pos * 0.5 + 0.5; gl_Position = vec4(attrib_pos, 0.0, 1.0); }\n");
    folder.write("tint/first.frag",
                 "precision highp float;\nuniform sampler2D tex_camera;\nuniform sampler2D tex_tint;\n"
                 "in vec2 v_uv;\nlayout(location = 0) out vec4 frag_color;\n"
                 "void main() { frag_color = vec4(texture(tex_tint, v_uv).rgb + 0.0 * "
                 "texture(tex_camera, v_uv).rgb, 1.0); }\n");
    folder.write("tint/main.js", "var ready = true;\n");
    folder.write("tint/config.json", R"({"scene": "tint", "assets": {"attachments": {"frame": {"type": "color"}},
            "images": {"camera": {"type": "procedural_texture", "algorithm": "camera_composer"},
                       "red": {"type": "texture", "file_name": "red.ktx"}, "green": {"type": "texture", "file_name": "green.ktx"}},
            "meshes": {"screen": "$builtin$meshes/fs_tri"},
            "materials": {"first": {"path": "first", "state": {"blend": "off", "zwrite": false, "ztest": false,
                "colorwrite": true, "backfaces": true},
                "samplers": [{"name": "tex_camera", "image": "camera"}, {"name": "tex_tint", "image": "red"}]}}},
            "render_targets": {"main": ["frame"]},
            "layers": {"one": {}},
            "entities": {"first_pass": {"components": {"mesh_instance": {"mesh": "screen", "materials": ["first"]}}, "layer": "one"}},
            "hierarchy": {"root": ["first_pass"]},
            "render_list": {"default": [{"layer": "one", "render_target": "main"}]},
            "script": {"type": "scene", "entry_point": "main.js"}})");
    manager->load((folder / "tint").string());
    ASSERT_EQ(effect()->url(), (folder / "tint").string() + "/") << effect()->load_error();
    const auto picture = camera_picture();
    for (const auto& [call, green] :
         {std::pair{"", false}, std::pair{"vnt.scene.getAssetManager().findMaterial('first').addImage('tex_tint', "
                                          "vnt.scene.getAssetManager().findImage('green'))",
                                          true}}) {
        SCOPED_TRACE(call);
        if (call[0]) {
            ASSERT_EQ(evaluate(call), "ok");
        }
        const auto drawn = draw(picture);
        EXPECT_EQ(draw_list(), (std::vector<std::string>{"begin 0", "draw first_camera_fused_3"}));
        EXPECT_EQ(int(drawn[0]), green ? 0 : 255);
        EXPECT_EQ(int(drawn[1]), green ? 255 : 0);
    }
}

// An effect of two full-screen passes: "first" draws into the attachment "between" with its
// samplers (the camera composer "camera", the one-texel "red"), "second" shows "between" in the frame.
struct two_pass_effect {
    // The vertex stage of both passes; `declarations` before it, `offset` added to the position.
    static std::string vertex(const std::string& declarations = "", const std::string& offset = "vec2(0.0)") {
        return declarations +
               "layout(location = 0) in vec2 attrib_pos;\nout vec2 v_uv;\n"
               "void main() { v_uv = attrib_pos * 0.5 + 0.5; gl_Position = vec4(attrib_pos + " +
               offset + ", 0.0, 1.0); }\n";
    }
    static std::string fragment(const std::string& declarations, const std::string& colour) {
        return "precision highp float;\n" + declarations +
               "in vec2 v_uv;\nlayout(location = 0) out vec4 frag_color;\n"
               "void main() { frag_color = vec4(" +
               colour + ", 1.0); }\n";
    }

    std::string first_vertex = vertex();
    std::string first_fragment = fragment("uniform sampler2D tex_camera;\n", "1.0 - texture(tex_camera, v_uv).rgb");
    std::string first_samplers = R"({"name": "tex_camera", "image": "camera"})";

    // The same effect whose camera pass is never folded: its first vertex stage reads the camera
    // too (and adds nothing: the camera is never below 0).
    two_pass_effect unfused() const {
        two_pass_effect e = *this;
        e.first_vertex = "uniform sampler2D tex_camera;\n" + first_vertex;
        const std::string position = "gl_Position = vec4(attrib_pos";
        e.first_vertex.replace(e.first_vertex.find(position), position.size(),
                               position + " + min(textureLod(tex_camera, vec2(0.5), 0.0).r, 0.0)");
        return e;
    }

    std::filesystem::path write(test::temp_dir& folder, const std::string& name) const {
        ktx_meta meta;
        meta.format = 3;
        meta.width = 1;
        meta.height = 1;
        const std::vector<unsigned char> red = {255, 0, 0, 255};
        const auto file = convert_to_ktx(red.data(), red.size(), meta);
        folder.write(name + "/red.ktx", std::string(file.begin(), file.end()));
        folder.write(name + "/first.vert", first_vertex);
        folder.write(name + "/first.frag", first_fragment);
        folder.write(name + "/second.vert", vertex());
        folder.write(name + "/second.frag",
                     fragment("uniform sampler2D tex_between;\n", "texture(tex_between, v_uv).rgb"));
        folder.write(name + "/main.js", "var ready = true;\n");
        const std::string state =
            R"("state": {"blend": "off", "zwrite": false, "ztest": false, "colorwrite": true, "backfaces": true})";
        folder.write(
            name + "/config.json",
            R"({"scene": "fusion", "assets": {"attachments": {"frame": {"type": "color"}, "between": {"type": "color"}},
            "images": {"camera": {"type": "procedural_texture", "algorithm": "camera_composer"},
                       "red": {"type": "texture", "file_name": "red.ktx"}},
            "meshes": {"screen": "$builtin$meshes/fs_tri"},
            "materials": {"first": {"path": "first", )" +
                state + R"(, "samplers": [)" + first_samplers + R"(]},
                          "second": {"path": "second", )" +
                state + R"(, "samplers": [{"name": "tex_between", "image": "between"}]}}},
            "render_targets": {"main": ["frame"], "middle": ["between"]},
            "layers": {"one": {}, "two": {}},
            "entities": {
                "first_pass": {"components": {"mesh_instance": {"mesh": "screen", "materials": ["first"]}}, "layer": "one"},
                "second_pass": {"components": {"mesh_instance": {"mesh": "screen", "materials": ["second"]}}, "layer": "two"}},
            "hierarchy": {"root": ["first_pass", "second_pass"]},
            "render_list": {"default": [{"layer": "one", "render_target": "middle"}, {"layer": "two", "render_target": "main"}]},
            "script": {"type": "scene", "entry_point": "main.js"}})");
        return folder / name;
    }
};

// The largest difference of two RGB pictures.
int largest_difference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    int worst = a.size() == b.size() ? 0 : 256;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (i % 4 != 3) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// A material whose shader reading the camera itself does not compile or link for a layout draws as
// written after the camera pass for that layout, with one warning naming it, and the effect loads
// and draws the picture it draws where nothing is folded; a layout whose variant builds still folds.
TEST_F(makeup_effect_gl_test, a_variant_that_cannot_be_built_leaves_the_material_drawing_as_written) {
    struct row {
        const char* name;
        two_pass_effect effect;
        bool nv12_folds; // the YUV variants build
    };
    two_pass_effect same_name;
    // A function of the name the variant's camera read takes: the variant defines it twice.
    same_name.first_fragment = two_pass_effect::fragment(
        "vec4 vnt_fused_camera(vec2 p) { return vec4(p, 0.0, 1.0); }\nuniform sampler2D tex_camera;\n",
        "1.0 - texture(tex_camera, v_uv).rgb + 0.0 * vnt_fused_camera(v_uv).rgb");
    two_pass_effect plane_uniform;
    // A vertex uniform of the 8-bit layouts' plane name and another type: those variants do not link.
    plane_uniform.first_vertex = two_pass_effect::vertex("uniform vec2 vnt_fused_rgb;\n", "0.0 * vnt_fused_rgb");
    const auto picture = camera_picture();
    for (const row& r : {row{"a clash in the fragment stage", same_name, false},
                         row{"a clash between the stages", plane_uniform, true}}) {
        SCOPED_TRACE(r.name);
        std::vector<std::vector<unsigned char>> expected;
        {
            test::temp_dir folder;
            manager->load(r.effect.unfused().write(folder, "unfused").string());
            ASSERT_EQ(effect()->url(), (folder / "unfused").string() + "/") << effect()->load_error();
            expected.push_back(draw(picture));
            expected.push_back(draw(nv12_image()));
        }
        test::temp_dir folder;
        log_recording log;
        manager->load(r.effect.write(folder, "fusion").string());
        ASSERT_EQ(effect()->url(), (folder / "fusion").string() + "/") << effect()->load_error();
        for (int frame = 0; frame < 3; ++frame) {
            EXPECT_EQ(largest_difference(draw(picture), expected[0]), 0);
            EXPECT_EQ(draw_list(), (std::vector<std::string>{"begin 2", "draw camera_camera_material_rgb", "begin 1",
                                                             "draw first", "begin 0", "draw second"}));
            EXPECT_LE(largest_difference(draw(nv12_image()), expected[1]), 1);
            if (r.nv12_folds) {
                EXPECT_EQ(draw_list(), (std::vector<std::string>{"begin 1", "draw first_camera_fused_1_0_mapped",
                                                                 "begin 0", "draw second"}));
            } else {
                EXPECT_EQ(draw_list(), (std::vector<std::string>{"begin 2", "draw camera_camera_material_nv12_0",
                                                                 "begin 1", "draw first", "begin 0", "draw second"}));
            }
        }
        std::vector<std::string> warnings;
        for (const auto& entry : log.entries())
            if (entry.level == severity_level::warning) warnings.push_back(log_recording::text(entry));
        ASSERT_EQ(warnings.size(), 1u) << testing::PrintToString(warnings);
        EXPECT_NE(warnings[0].find("material first"), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("VNT_CAMERA_RGB"), std::string::npos) << warnings[0];
        EXPECT_EQ(warnings[0].find("VNT_CAMERA_NV12") == std::string::npos, r.nv12_folds) << warnings[0];
    }
}

// Camera frames that change layout while the effect runs: each frame draws the variant of its own
// layout and the picture the camera pass would have given.
TEST_F(makeup_effect_gl_test, a_camera_layout_change_draws_the_variant_of_the_new_layout) {
    two_pass_effect effect_text;
    // Shifted by a quarter (8 texels): the right quarter reads beyond the frame, where the
    // composer's texture holds its edge.
    effect_text.first_fragment = two_pass_effect::fragment("uniform sampler2D tex_camera;\n",
                                                           "1.0 - texture(tex_camera, v_uv + vec2(0.25, 0.0)).rgb");
    const auto picture = camera_picture();
    // A camera twice as wide as the frame: the camera pass shows its middle half.
    std::vector<unsigned char> wide(picture.size() * 2);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width * 2; ++x)
            for (int c = 0; c < 4; ++c)
                wide[(y * width * 2 + x) * 4 + c] = picture[(y * width + x / 2) * 4 + c] ^ (x % 2 ? 0x55 : 0);
    struct frame {
        const char* name;
        full_image_t image;
        const char* variant;
    };
    const std::vector<frame> frames = {
        // A YUV layout draws the variant with its frame's conversion as a constant: _<layout>_<conversion>.
        {"NV12", nv12_image(), "first_camera_fused_1_0"},
        {"NV12 again", nv12_image(), "first_camera_fused_1_0"},
        {"NV12 BT.601 video range", nv12_image(color_range::video), "first_camera_fused_1_1"},
        {"NV12 BT.709 full range", nv12_image(color_range::full, color_std::bt709), "first_camera_fused_1_2"},
        {"NV12 BT.709 video range", nv12_image(color_range::video, color_std::bt709), "first_camera_fused_1_3"},
        {"BGRA", camera_image(picture, interfaces::pixel_format::bgra), "first_camera_fused_4"},
        {"RGBA", camera_image(picture), "first_camera_fused_3"},
        {"NV12 after RGBA", nv12_image(), "first_camera_fused_1_0"},
        {"a wider RGBA camera",
         full_image_t(bpc8_image_t(shared_bytes(wide), interfaces::pixel_format::rgba,
                                   image_format(width * 2, height, camera_orientation::deg_0, false, 0, std::nullopt))),
         "first_camera_fused_3"},
    };
    std::vector<std::vector<unsigned char>> expected;
    {
        test::temp_dir folder;
        manager->load(effect_text.unfused().write(folder, "unfused").string());
        ASSERT_EQ(effect()->url(), (folder / "unfused").string() + "/") << effect()->load_error();
        for (const auto& f : frames) expected.push_back(draw(f.image));
    }
    test::temp_dir folder;
    manager->load(effect_text.write(folder, "fusion").string());
    ASSERT_EQ(effect()->url(), (folder / "fusion").string() + "/") << effect()->load_error();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(frames[i].name);
        EXPECT_LE(largest_difference(draw(frames[i].image), expected[i]), 1);
        EXPECT_EQ(draw_list(), (std::vector<std::string>{"begin 1", std::string("draw ") + frames[i].variant, "begin 0",
                                                         "draw second"}));
    }
}

// The camera given by the script, after the build, to another sampler of the folded draw's material
// or to another drawn material: that sampler reads the camera pass's picture, so the pass draws.
TEST_F(makeup_effect_gl_test, a_camera_bound_after_the_build_keeps_the_camera_pass) {
    two_pass_effect effect_text;
    effect_text.first_fragment =
        two_pass_effect::fragment("uniform sampler2D tex_camera;\nuniform sampler2D tex_tint;\n",
                                  "texture(tex_tint, v_uv).rgb + 0.0 * texture(tex_camera, v_uv).rgb");
    effect_text.first_samplers = R"({"name": "tex_camera", "image": "camera"}, {"name": "tex_tint", "image": "red"})";
    const auto picture = camera_picture();
    std::vector<unsigned char> red(picture.size(), 0);
    for (std::size_t i = 0; i < red.size(); i += 4) red[i] = red[i + 3] = 255;
    const std::string camera = "vnt.scene.getAssetManager().findImage('camera')";
    struct row {
        std::string call;
        bool folded;
        const std::vector<unsigned char>& expected;
    };
    for (const row& r :
         {row{"", true, red},
          row{"vnt.scene.getAssetManager().findMaterial('first').addImage('tex_tint', " + camera + ")", false, picture},
          row{"vnt.scene.getAssetManager().findMaterial('second').addImage('tex_between', " + camera + ")", false,
              picture}}) {
        SCOPED_TRACE(r.call);
        test::temp_dir folder;
        manager->load(effect_text.write(folder, "fusion").string());
        ASSERT_EQ(effect()->url(), (folder / "fusion").string() + "/") << effect()->load_error();
        draw(picture);
        if (!r.call.empty()) {
            ASSERT_EQ(evaluate(r.call), "ok");
        }
        EXPECT_LE(largest_difference(draw(picture), r.expected), 1);
        const auto list = draw_list();
        EXPECT_EQ(std::count(list.begin(), list.end(), "draw camera_camera_material_rgb"), r.folded ? 0 : 1)
            << testing::PrintToString(list);
        EXPECT_EQ(std::count(list.begin(), list.end(), "draw first_camera_fused_3"), r.folded ? 1 : 0)
            << testing::PrintToString(list);
    }
}

// The variant that turns, mirrors and scales in the vertex stage draws what the camera pass and the
// material draw, for every orientation, mirrored or not, in both kinds of layout, and for a camera
// narrower than the frame; a cropped camera (wider than the frame) draws the variant that clamps
// at the shown part's edges.
TEST_F(makeup_effect_gl_test, the_vertex_mapped_variant_draws_every_orientation_as_the_camera_pass) {
    struct frame {
        std::string name;
        full_image_t image;
        const char* variant;
    };
    // A camera picture of w x h whose every pixel differs from its neighbours.
    const auto rgba = [](uint32_t w, uint32_t h, camera_orientation o, bool mirrored) {
        std::vector<unsigned char> pixels(std::size_t(w) * h * 4);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                unsigned char* p = &pixels[(y * w + x) * 4];
                p[0] = static_cast<unsigned char>(10 + x * 7 % 240);
                p[1] = static_cast<unsigned char>(240 - y * 13 % 230);
                p[2] = static_cast<unsigned char>((x * 31 + y * 17) % 256);
                p[3] = 255;
            }
        return full_image_t(bpc8_image_t(shared_bytes(pixels), interfaces::pixel_format::rgba,
                                         image_format(w, h, o, mirrored, 0, std::nullopt)));
    };
    const auto nv12 = [](uint32_t w, uint32_t h, camera_orientation o, bool mirrored) {
        std::vector<unsigned char> y(std::size_t(w) * h), uv(std::size_t(w) * h / 2);
        for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<unsigned char>(16 + (i * 37) % 220);
        for (std::size_t i = 0; i < uv.size() / 2; ++i) {
            uv[i * 2] = static_cast<unsigned char>(60 + 40 * (i % 4));
            uv[i * 2 + 1] = static_cast<unsigned char>(90 + 50 * (i / 16 % 3));
        }
        return full_image_t(yuv_image_t(shared_bytes(y), shared_bytes(uv),
                                        image_format(w, h, o, mirrored, 0, std::nullopt),
                                        {color_range::full, color_std::bt601, yuv_format::nv12}));
    };
    std::vector<frame> frames;
    const camera_orientation turns[] = {camera_orientation::deg_0, camera_orientation::deg_90,
                                        camera_orientation::deg_180, camera_orientation::deg_270};
    for (int t = 0; t < 4; ++t)
        for (bool mirrored : {false, true}) {
            // A quarter turn reaches the frame from an upright camera.
            const uint32_t w = t % 2 ? height : width, h = t % 2 ? width : height;
            const std::string name = std::to_string(90 * t) + (mirrored ? " mirrored" : "");
            frames.push_back({"RGBA " + name, rgba(w, h, turns[t], mirrored), "first_camera_fused_3_mapped"});
            frames.push_back({"NV12 " + name, nv12(w, h, turns[t], mirrored), "first_camera_fused_1_0_mapped"});
        }
    frames.push_back({"a narrower camera", rgba(width / 2, height, camera_orientation::deg_0, false),
                      "first_camera_fused_3_mapped"});
    frames.push_back({"a wider (cropped) camera", rgba(width * 2, height, camera_orientation::deg_0, false),
                      "first_camera_fused_3"});
    frames.push_back(
        {"a wider NV12 camera", nv12(width * 2, height, camera_orientation::deg_0, true), "first_camera_fused_1_0"});
    two_pass_effect effect_text;
    std::vector<std::vector<unsigned char>> expected;
    {
        test::temp_dir folder;
        manager->load(effect_text.unfused().write(folder, "unfused").string());
        ASSERT_EQ(effect()->url(), (folder / "unfused").string() + "/") << effect()->load_error();
        for (const auto& f : frames) expected.push_back(draw(f.image));
    }
    test::temp_dir folder;
    manager->load(effect_text.write(folder, "fusion").string());
    ASSERT_EQ(effect()->url(), (folder / "fusion").string() + "/") << effect()->load_error();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(frames[i].name);
        EXPECT_LE(largest_difference(draw(frames[i].image), expected[i]), 1);
        EXPECT_EQ(draw_list(), (std::vector<std::string>{"begin 1", std::string("draw ") + frames[i].variant, "begin 0",
                                                         "draw second"}));
    }
}

} // namespace
} // namespace vnt
