/*
 * Follows a camera-sized frame through the preview path: it is mirrored, encoded as JPEG, sent by
 * a running server and decoded again as a connected page would see it. The server runs on its own
 * thread while the test thread plays both the sender and the page. Since JPEG loses detail, the
 * received picture is compared by mean difference, whereas the encoder alone is compared byte for
 * byte.
 */
#include "glimmerly/services/preview_frame.hpp"
#include "glimmerly/services/preview_server.hpp"
#include "glimmerly/services/testing/ws_test_client.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <thread>

namespace {

using namespace glimmerly;
using namespace std::chrono_literals;

// A frame whose left and right differ everywhere: a horizontal ramp in blue, a red block at the
// left edge, and rows of their own in green.
cv::Mat frame(int channels) {
    cv::Mat bgr(1080, 1920, CV_8UC3);
    // Green depends only on the row, so a left-right mirror leaves it alone and a vertical flip
    // would show.
    for (int r = 0; r < bgr.rows; ++r)
        for (int c = 0; c < bgr.cols; ++c)
            bgr.at<cv::Vec3b>(r, c) =
                cv::Vec3b(static_cast<uchar>(c * 255 / 1919), static_cast<uchar>(r * 255 / 1079), c < 200 ? 255 : 0);
    if (channels == 3) return bgr;
    cv::Mat bgra;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    bgra.col(0).setTo(cv::Scalar(0, 0, 0, 0)); // alpha does not reach the preview
    return bgra;
}

cv::Mat decode(const std::string& jpeg) {
    std::vector<uchar> bytes(jpeg.begin(), jpeg.end());
    return cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
}

// Mean absolute difference per channel value, against the expected picture as BGR.
double difference(const cv::Mat& got, const cv::Mat& expected) {
    // This shares the pixels of expected; cvtColor gives bgr a buffer of its own because the
    // channel count differs, so the caller's picture stays as it was.
    cv::Mat bgr = expected;
    if (expected.channels() == 4) cv::cvtColor(expected, bgr, cv::COLOR_BGRA2BGR);
    cv::Mat diff;
    cv::absdiff(got, bgr, diff);
    cv::Scalar mean = cv::mean(diff);
    return (mean[0] + mean[1] + mean[2]) / 3;
}

TEST(PreviewFrame, TheClientReceivesTheHorizontalMirrorOfTheFrame) {
    preview_server_settings settings;
    // Port 0 lets the system pick a free port, which waitUntilListening returns.
    settings.port = 0;
    settings.allowed_origin = "https://www.glimmerly.example";
    preview_server server(settings);
    std::thread runner([&] { server.run(); });
    test::ws_test_client page(server.waitUntilListening(), settings.allowed_origin);
    ASSERT_EQ(page.status(), 101);
    // Waits up to 5 s, since the page can have its 101 answer before the server reports the
    // connection.
    for (int i = 0; i < 500 && !server.hasPreviewConnection(); ++i) std::this_thread::sleep_for(10ms);

    for (int channels : {3, 4}) {
        cv::Mat input = frame(channels);
        // A plain Mat copy would share the pixels and hide a change to the input.
        cv::Mat before = input.clone();
        sendPreviewFrame(input, server);
        EXPECT_EQ(cv::norm(input, before, cv::NORM_INF), 0) << "the frame handed over was changed";

        auto message = page.receive(10s);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->opcode, test::ws_test_client::binary);
        EXPECT_EQ(message->data.substr(0, 3), "\xff\xd8\xff"); // a JPEG
        cv::Mat got = decode(message->data);
        ASSERT_EQ(got.type(), CV_8UC3);
        ASSERT_EQ(got.size(), input.size());
        cv::Mat mirrored;
        cv::flip(input, mirrored, 1);
        EXPECT_LT(difference(got, mirrored), 2.0) << channels << " channels";
        // Unmirrored, blue differs by about 127 on average, red by 53 and green by 0, so the mean
        // is near 60.
        EXPECT_GT(difference(got, input), 40.0) << "not mirrored";
        // The red block of the left edge is now at the right edge.
        cv::Vec3b right = got.at<cv::Vec3b>(540, 1850);
        cv::Vec3b left = got.at<cv::Vec3b>(540, 50);
        // Column 1850 shows source column 1919 - 1850 = 69, inside the 200 red columns; column 50
        // shows 1869, outside them. Index 2 is red.
        EXPECT_GT(right[2], 240);
        EXPECT_LT(left[2], 15);
    }
    server.stop();
    runner.join();
}

TEST(PreviewFrame, EncodesAtQualityNinety) {
    cv::Mat input = frame(3);
    cv::Mat mirrored;
    cv::flip(input, mirrored, 1);
    std::vector<uchar> expected;
    cv::imencode(".jpg", mirrored, expected, {cv::IMWRITE_JPEG_QUALITY, 90});
    EXPECT_EQ(encodePreviewFrame(input), std::string(expected.begin(), expected.end()));
}

} // namespace
