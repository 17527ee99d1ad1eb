// Image decoding into matrices over the resource manager.
#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <opencv2/imgcodecs.hpp>

#include <memory>
#include <stdexcept>

#include "vnt/renderer_common/internal/load_cv_mat.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

// Encodes in memory, so no image file is needed as a fixture. The stride is width * channels, so
// rows are tightly packed and pixels must hold width * height * channels bytes.
std::string png(int width, int height, int channels, const std::vector<uint8_t>& pixels) {
    std::string out;
    // A lambda without captures converts to the plain function pointer stb expects, so the output
    // string travels through the context pointer. Appending keeps the result right if the encoder
    // delivers it in several pieces.
    const auto sink = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
    };
    stbi_write_png_to_func(sink, &out, width, height, channels, pixels.data(), width * channels);
    return out;
}

class load_cv_mat : public ::testing::Test {
protected:
    vnt::test::temp_dir folder;
    std::unique_ptr<vnt::resource_manager> manager = std::make_unique<vnt::resource_manager>();
    void SetUp() override {
        manager->add_url_scheme_handler("file");
        // Bare names such as "rgba.png" resolve against the temporary folder through this base
        // URL.
        manager->add_base_url("file://" + folder.path().string());
    }
};

TEST_F(load_cv_mat, keeps_the_files_channels_and_order) {
    folder.write("rgba.png", png(2, 1, 4, {200, 10, 20, 255, 1, 2, 3, 4}));
    std::vector<uint8_t> jpeg;
    cv::imencode(".jpg", cv::Mat(4, 4, CV_8UC1, cv::Scalar(128)), jpeg);
    folder.write("grey.jpg", std::string(jpeg.begin(), jpeg.end()));
    const auto [rgba, rgba_owner] = vnt::load_cv_mat("rgba.png");
    EXPECT_EQ(rgba.rows, 1);
    EXPECT_EQ(rgba.cols, 2);
    EXPECT_EQ(rgba.channels(), 4);
    EXPECT_EQ(rgba.at<cv::Vec4b>(0, 0), cv::Vec4b(200, 10, 20, 255)); // red first
    EXPECT_EQ(rgba.data, rgba_owner.get());                           // a header over the decoded bytes
    const auto [grey, grey_owner] = vnt::load_cv_mat("grey.jpg");
    EXPECT_EQ(grey.channels(), 1);
    // JPEG is lossy, so the grey value gets a tolerance of 2, while the PNG pixels are compared
    // exactly.
    EXPECT_NEAR(grey.at<uint8_t>(2, 2), 128, 2);
}

TEST_F(load_cv_mat, a_deep_copy_outlives_the_owner) {
    folder.write("rgba.png", png(2, 1, 4, {200, 10, 20, 255, 1, 2, 3, 4}));
    cv::Mat copy;
    {
        auto [matrix, owner] = vnt::load_cv_mat("rgba.png");
        // clone() allocates its own pixels. Plain assignment would share the header over the
        // owner's bytes, which are released at the end of this block.
        copy = matrix.clone();
    }
    EXPECT_EQ(copy.at<cv::Vec4b>(0, 1), cv::Vec4b(1, 2, 3, 4));
}

TEST_F(load_cv_mat, bytes_that_do_not_decode_name_the_resource) {
    folder.write("bad.png", "not an image at all");
    try {
        vnt::load_cv_mat("bad.png");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The resource name must come before the colon; the reason after it is left open.
        EXPECT_NE(std::string(e.what()).find("Cannot decode image bad.png: "), std::string::npos) << e.what();
    }
    EXPECT_THROW(vnt::load_cv_mat("missing.png"), std::runtime_error);
}

} // namespace
