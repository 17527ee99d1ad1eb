// The makeup engine's driver: reading the texture's parameters, the texture folders (order, blend
// tokens, sizes, errors, reloading a changed file), the confined path lookup, the eyelash picture
// and whole frames through the engine.
#include "makeup_fixture.hpp"

#include <fstream>

#include "vnt/neuro_beauty/neuro_beauty_renderer.hpp"
#include "vnt/test/log_recording.hpp"

namespace {

using namespace vnt;
using namespace makeup_test;
using map = neuro_beauty_renderer::parameter_map;

// Runs the makeup renderer against real picture files in a temporary folder that belongs to this
// process. The fixture creates the folder and registers it as a file URL with the shared resource
// manager before the renderer is built, so relative names in a parameter map resolve inside it.
// The tests store pictures with write(), then read parameters, load a texture folder or process
// whole frames, and compare the outcome with known colours. Teardown drops the renderer first,
// then the folder, then what the base fixture set up.
class beauty_driver : public makeup_fixture {
protected:
    void SetUp() override {
        makeup_fixture::SetUp();
        // After a skip in the base fixture the folder stays empty and the driver null, so TearDown
        // has to cope with both.
        if (IsSkipped()) return;
        // The process id keeps test runs going on at the same time apart, and the removal that
        // follows clears what an earlier process with the same id left.
        folder = std::filesystem::temp_directory_path() / ("beauty_driver_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        resources->manager.add_base_url("file://" + folder.string() + "/");
        driver = std::make_unique<neuro_beauty_renderer>();
    }
    void TearDown() override {
        driver.reset();
        // An empty path means SetUp stopped early and there is nothing to delete.
        if (!folder.empty()) std::filesystem::remove_all(folder);
        makeup_fixture::TearDown();
    }
    // A picture file under the folder; the parent folders are made.
    std::filesystem::path write(const std::string& name, const cv::Mat& rgba_or_rgb) const {
        const auto path = folder / name;
        std::filesystem::create_directories(path.parent_path());
        cv::Mat bgr;
        // imwrite expects blue first, so the channels are swapped here and the tests can state
        // colours as RGB; a four-channel picture keeps its alpha.
        if (rgba_or_rgb.channels() == 4)
            cv::cvtColor(rgba_or_rgb, bgr, cv::COLOR_RGBA2BGRA);
        else
            cv::cvtColor(rgba_or_rgb, bgr, cv::COLOR_RGB2BGR);
        cv::imwrite(path.string(), bgr);
        return path;
    }

    std::filesystem::path folder;
    std::unique_ptr<neuro_beauty_renderer> driver;
};

// An empty map must give the defaults, and each text case sets one key so that a failure names the
// text that caused it.
TEST_F(beauty_driver, parameters_take_their_defaults_and_read_as_atof_and_true) {
    const auto d = neuro_beauty_renderer::read_parameters({});
    EXPECT_EQ(d.skin_smooth_strength, 1.0f);
    EXPECT_EQ(d.tone_strength, 0.5f);
    EXPECT_EQ(d.shadows_alpha, 0.0f);
    EXPECT_FALSE(d.lips_paint || d.lut_only_skin || d.apply_eye_filtration || d.apply_sclera_mod ||
                 d.blush_auto_correction);
    EXPECT_TRUE(d.lut_path.empty() && d.eye_path.empty() && d.eyelash_path.empty());
    EXPECT_EQ(d.lips_color_r + d.lips_color_g + d.lips_color_b, 0.0f);

    struct number_case {
        const char* text;
        float value;
    };
    // Leading blanks and trailing letters are tolerated and a text without a number reads as 0,
    // but an empty text keeps the default 0.5 instead of becoming 0.
    const number_case numbers[] = {{" 0.25x", 0.25f}, {"abc", 0.0f}, {"", 0.5f}, {"1e-1", 0.1f}};
    for (const auto& c : numbers)
        EXPECT_FLOAT_EQ(neuro_beauty_renderer::read_parameters({{"tone_strength", c.text}}).tone_strength, c.value)
            << '"' << c.text << '"';
    struct switch_case {
        const char* text;
        bool on;
    };
    // Just the exact text true switches on: no other case, no surrounding blank and no 1.
    const switch_case switches[] = {{"true", true}, {"1", false}, {"True", false}, {" true", false}, {"", false}};
    for (const auto& c : switches)
        EXPECT_EQ(neuro_beauty_renderer::read_parameters({{"lips_paint", c.text}}).lips_paint, c.on)
            << '"' << c.text << '"';

    write("lut.png", cv::Mat(4, 16, CV_8UC3, cv::Scalar(1, 2, 3)));
    // This file really exists, so an empty result for it shows that the path was refused for its
    // place and not because nothing was found.
    const std::filesystem::path outside = std::filesystem::temp_directory_path() / "beauty_driver_outside.png";
    cv::imwrite(outside.string(), cv::Mat(2, 2, CV_8UC3));
    struct path_case {
        const char* name;
        std::string value;
        std::string path;
    };
    // The test folder sits directly in the temporary directory, so one step up plus the file name
    // reaches the same outside file as the absolute path does.
    const path_case paths[] = {
        {"inside", "lut.png", (folder / "lut.png").string()},
        {"missing", "none.png", ""},
        {"absolute outside", outside.string(), ""},
        {"dot-dot outside", "../" + outside.filename().string(), ""},
    };
    for (const auto& c : paths)
        EXPECT_EQ(neuro_beauty_renderer::read_parameters({{"lut_path", c.value}}).lut_path, c.path) << c.name;
    std::filesystem::remove(outside);
}

TEST_F(beauty_driver, texture_folders_sort_by_leading_number_and_take_their_blend_token) {
    const cv::Mat px(8, 8, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    write("order/1.png", px);
    write("order/2_overl.png", px);
    // Sorting as text would put 10_multi.png before 2_overl.png; the expected order needs the
    // numbers compared as numbers.
    write("order/10_multi.png", px);
    write("single/multi.png", px);
    // The token has to match as a whole: multiply is not multi, so this layer falls back to
    // normal.
    write("longer/3_multiply.png", px);
    // A one-row strip has to keep its size, while the 512 by 256 picture below comes back as 1024
    // by 1024.
    write("sizes/1_strip.png", cv::Mat(1, 256, CV_8UC3, cv::Scalar(1, 2, 3)));
    write("sizes/2.png", cv::Mat(256, 512, CV_8UC4, cv::Scalar(1, 2, 3, 4)));
    using blend_t = neuro_beauty_lib::blend_t;
    struct folder_case {
        const char* name;
        std::vector<std::string> files;
        std::vector<blend_t> blends;
    };
    const folder_case cases[] = {
        {"order", {"1.png", "2_overl.png", "10_multi.png"}, {blend_t::normal, blend_t::overlay, blend_t::multiply}},
        {"single", {"multi.png"}, {blend_t::multiply}},
        {"longer", {"3_multiply.png"}, {blend_t::normal}},
        {"sizes", {"1_strip.png", "2.png"}, {blend_t::normal, blend_t::normal}},
    };
    for (const auto& c : cases) {
        const auto set = driver->load_texture_folder((folder / c.name).string());
        // This must be an ASSERT, because the loop below indexes the loaded lists by the expected
        // count.
        ASSERT_EQ(set.paths.size(), c.files.size()) << c.name;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            EXPECT_EQ(set.paths[i], (folder / c.name / c.files[i]).string()) << c.name;
            EXPECT_EQ(set.blends[i], c.blends[i]) << c.name;
        }
    }
    const auto sizes = driver->load_texture_folder((folder / "sizes").string());
    EXPECT_EQ(sizes.textures[0].size(), cv::Size(256, 1));
    EXPECT_EQ(sizes.textures[0].at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(sizes.textures[1].size(), cv::Size(1024, 1024));
    // The picture has a single colour, so enlarging it must leave the value unchanged at any
    // position, alpha included.
    EXPECT_EQ(sizes.textures[1].at<cv::Vec4b>(500, 500), cv::Vec4b(1, 2, 3, 4));
    // An empty path and a path ending in a slash both give an empty set without an error.
    EXPECT_TRUE(driver->load_texture_folder("").paths.empty());
    EXPECT_TRUE(driver->load_texture_folder((folder / "order").string() + "/").paths.empty());

    // One file needs no number; a second without one fails every call.
    write("names/eyes.png", px);
    EXPECT_EQ(driver->load_texture_folder((folder / "names").string()).paths.size(), 1u);
    write("names/other.png", px);
    // The second round shows that the first failure is not remembered as a successful or empty
    // load.
    for (int i = 0; i < 2; ++i) {
        const std::string error = error_of([&] { driver->load_texture_folder((folder / "names").string()); });
        EXPECT_EQ(error, "invalid stoi argument");
    }
    // A regular file given in place of a folder is reported as a file system error, not as an
    // empty set.
    EXPECT_THROW(driver->load_texture_folder((folder / "order" / "1.png").string()), std::filesystem::filesystem_error);
}

// The same folder is loaded twice with new pixels in between; the second load must not answer from
// what the first one kept.
TEST_F(beauty_driver, a_changed_file_is_read_again) {
    const auto path = write("blush/1_multi.png", cv::Mat(8, 8, CV_8UC4, cv::Scalar(10, 20, 30, 200)));
    const auto first = driver->load_texture_folder((folder / "blush").string());
    EXPECT_EQ(first.textures[0].at<cv::Vec4b>(0, 0), cv::Vec4b(10, 20, 30, 200));
    write("blush/1_multi.png", cv::Mat(8, 8, CV_8UC4, cv::Scalar(50, 60, 70, 80)));
    // Both writes can fall within one step of the file clock, so the time is moved on by five
    // seconds to make the change certain to show.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    const auto second = driver->load_texture_folder((folder / "blush").string());
    EXPECT_EQ(second.textures[0].at<cv::Vec4b>(0, 0), cv::Vec4b(50, 60, 70, 80));
}

TEST_F(beauty_driver, frames_run_through_the_engine_with_the_loaded_resources) {
    // An opaque pure red layer makes the result easy to test: multiplying by it keeps red and
    // takes green and blue to 0.
    write("blush/1_multi.png", cv::Mat(64, 64, CV_8UC4, cv::Scalar(255, 0, 0, 255)));
    write("lashes_rgb.png", cv::Mat(64, 64, CV_8UC3, cv::Scalar(0, 0, 0)));
    const map parameters = {{"blush_path", "blush"},
                            {"eyelash_path", "lashes_rgb.png"},
                            {"skin_smooth_strength", "0"},
                            {"lut_only_skin", "true"}};

    // Without preprocessing data the call fails before anything else and keeps the last picture.
    driver->result_image = cv::Mat(2, 2, CV_8UC3, cv::Scalar(7, 7, 7));
    auto bare = make_frame();
    // Taking the data out of an otherwise complete frame leaves its absence as the reason for the
    // error.
    bare->take_data(neuro_beauty_data::id);
    EXPECT_TRUE(
        ends_with(error_of([&] { driver->process(*bare, parameters); }), "There is no preproc data in frame data!"));
    EXPECT_EQ(driver->result_image.size(), cv::Size(2, 2));

    // The 3-channel eyelash picture is skipped with one warning over two frames; the blush, read
    // twice, is multiplied onto the face the same way both times (the cache keeps its alpha).
    test::log_recording log(severity_level::warning);
    cv::Mat results[2];
    for (auto& result : results) {
        auto frame = make_frame();
        driver->process(*frame, parameters);
        // The clone keeps the first result independent of whatever the next frame does to the
        // driver's picture.
        result = driver->result_image.clone();
    }
    int warnings = 0;
    for (const auto& e : log.entries())
        if (e.line.find("lashes_rgb.png") != std::string::npos && e.level == severity_level::warning) ++warnings;
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(cv::norm(results[0], results[1], cv::NORM_INF), 0.0);
    // at() takes the row first, hence y before x.
    const cv::Vec3b centre = results[0].at<cv::Vec3b>(face.y + face.height / 2, face.x + face.width / 2);
    // Green is driven towards 0 by the red layer; the bound of 20 leaves room for a mask slightly
    // below 1.
    EXPECT_LT(centre[1], 20);
    // The makeup must leave the picture's corner exactly as it came in.
    EXPECT_EQ(results[0].at<cv::Vec3b>(0, 0), picture.at<cv::Vec3b>(0, 0));
}

} // namespace
