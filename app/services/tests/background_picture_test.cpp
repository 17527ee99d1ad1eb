/*
 * Tests the background picture from download to finished frame. A local HTTP server, or a port
 * where nothing listens, takes the place of the picture host, so answers, sizes and failures are
 * fixed by the test. The download tests compare the decoded picture, the error text or the log;
 * the NoCameraFrame tests pass pictures straight to makeNoCameraFrame and check bytes of its
 * 1920x1080 frame, three per pixel.
 */
#include "glimmerly/services/background_picture.hpp"
#include "glimmerly/services/log_file.hpp"
#include "glimmerly/services/testing/http_test_server.hpp"

#include <vnt/test/capture.hpp>
#include <vnt/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace glimmerly;

// Blue, green and alpha vary with the position, so swapped channels, swapped axes or a lost alpha
// change the picture. Their largest values are 50, 60 and 200, so no cast wraps.
cv::Mat picture() {
    cv::Mat bgra(4, 6, CV_8UC4);
    for (int r = 0; r < bgra.rows; ++r)
        for (int c = 0; c < bgra.cols; ++c)
            bgra.at<cv::Vec4b>(r, c) =
                cv::Vec4b(static_cast<uchar>(10 * c), static_cast<uchar>(20 * r), 200, static_cast<uchar>(40 * c));
    return bgra;
}

std::string png(const cv::Mat& image) {
    std::vector<uchar> bytes;
    cv::imencode(".png", image, bytes);
    return std::string(bytes.begin(), bytes.end());
}

// A loopback port that refuses connections.
int closedPort() {
    // The socket is bound with port 0, so the kernel picks a free one, and is closed without
    // listen(): a connection to it is refused unless something else takes the port meanwhile.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

TEST(BackgroundPicture, AddressIsOnThePictureHost) {
    EXPECT_EQ(backgroundPictureAddress("media.example"), "https://media.example/background2.png");
    EXPECT_EQ(backgroundPictureAddress(""), "");
}

TEST(BackgroundPicture, DownloadDecodesThePictureWithItsAlpha) {
    cv::Mat expected = picture();
    test::http_test_server server(test::http_test_server::ok(png(expected), "image/png"));
    cv::Mat got = downloadBackgroundImage(server.url("/background2.png"), "");
    // Asserted first, as cv::norm needs both pictures to have one type. PNG is lossless, so the
    // difference must be exactly 0.
    ASSERT_EQ(got.type(), CV_8UC4);
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].rfind("GET /background2.png HTTP/1.1\r\n", 0), 0u) << server.requests()[0];
}

TEST(BackgroundPicture, ABodyThatIsNoPictureGivesAnEmptyPicture) {
    test::http_test_server server("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
    EXPECT_TRUE(downloadBackgroundImage(server.url("/background2.png"), "").empty());
}

TEST(BackgroundPicture, APictureOverTheSizeLimitIsRefusedFromItsHeader) {
    // A small PNG whose header claims 8193 x 4096 pixels: each side fits, the pixels do not.
    std::string file = png(picture());
    // In a PNG the width starts at byte 16 and the height at byte 20, both big-endian: 8193 is
    // 0x2001 and becomes 00 00 20 01. The claim adds up to 33,558,528 pixels, while the data still
    // holds 6 x 4.
    for (auto [at, claimed] : {std::pair{16, 8193u}, std::pair{20, 4096u}})
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(claimed >> (24 - 8 * i));
    test::http_test_server server(test::http_test_server::ok(file, "image/png"));
    const std::string address = server.url("/background2.png");
    vnt::test::capture_stderr err;
    try {
        downloadBackgroundImage(address, "");
        ADD_FAILURE() << "decoded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Picture " + address + " is too large: 8193x4096 pixels"),
                  std::string::npos)
            << e.what();
    }
    // Data whose header is no picture's stays an empty picture.
    test::http_test_server text(test::http_test_server::ok("no picture at all", "image/png"));
    EXPECT_TRUE(downloadBackgroundImage(text.url("/background2.png"), "").empty());
}

TEST(BackgroundPicture, NoDataReportsCurlsErrorAndTheDecoderRejectsIt) {
    std::string address = "http://127.0.0.1:" + std::to_string(closedPort()) + "/background2.png";
    vnt::test::capture_stderr err;
    EXPECT_THROW(downloadBackgroundImage(address, ""), cv::Exception);
    EXPECT_EQ(err.text(), "curl_easy_perform() failed: Couldn't connect to server\n");
}

TEST(BackgroundPicture, WithoutAPictureHostTheDownloadIsSkippedAndLogged) {
    vnt::test::temp_dir dir;
    initLogFile(logStream(), dir.path());
    cv::Mat got;
    {
        vnt::test::capture_stdout out;
        EXPECT_NO_THROW(got = downloadBackgroundImage("", ""));
    }
    // Closed before the file is read, so the line has left the stream's buffer.
    closeLogFile(logStream());
    EXPECT_TRUE(got.empty());
    EXPECT_NE(
        vnt::test::read_file(dir / "Glimmerly/log.txt").find(": background picture host not set: download skipped\n"),
        std::string::npos);
}

TEST(NoCameraFrame, ComposesThePictureOverBlack) {
    cv::Mat source(1080, 1920, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    source.at<cv::Vec4b>(0, 0) = cv::Vec4b(11, 22, 33, 255);        // opaque: kept exactly
    source.at<cv::Vec4b>(0, 1) = cv::Vec4b(255, 255, 255, 0);       // transparent: black
    source.at<cv::Vec4b>(1079, 1919) = cv::Vec4b(255, 101, 7, 128); // half: fractions dropped
    auto frame = makeNoCameraFrame(source);
    const std::uint8_t* p = frame.get();
    EXPECT_EQ(p[0], 11);
    EXPECT_EQ(p[1], 22);
    EXPECT_EQ(p[2], 33);
    EXPECT_EQ(p[3] | p[4] | p[5], 0);
    const std::uint8_t* last = p + (1080 * 1920 - 1) * 3;
    // 128 of 255 is about 0.502: 255 gives 128.0, 101 gives 50.7 and 7 gives 3.5, cut to 128, 50
    // and 3. The plain numbers at the end hold the result even if the formula in the test were
    // changed along with the code.
    float a = 128 / 255.0f;
    EXPECT_EQ(last[0], static_cast<std::uint8_t>(255 * a));
    EXPECT_EQ(last[1], static_cast<std::uint8_t>(101 * a));
    EXPECT_EQ(last[2], static_cast<std::uint8_t>(7 * a));
    EXPECT_EQ(last[0], 128);
    EXPECT_EQ(last[1], 50);
    EXPECT_EQ(last[2], 3);
}

TEST(NoCameraFrame, OtherPicturesStillGiveAFullFrame) {
    // Missing or unusable pictures: a black frame of the full size.
    for (const cv::Mat& unusable : {cv::Mat(), cv::Mat(1080, 1920, CV_16UC4, cv::Scalar::all(1000))}) {
        // The 16-bit picture has the right size and four channels, so it is its depth that makes
        // it unusable.
        auto frame = makeNoCameraFrame(unusable);
        EXPECT_EQ(std::count(frame.get(), frame.get() + 1920 * 1080 * 3, 0), 1920 * 1080 * 3);
    }
    // A smaller opaque picture is scaled to the frame.
    cv::Mat small(108, 192, CV_8UC3, cv::Scalar(40, 50, 60));
    auto frame = makeNoCameraFrame(small);
    // The byte offset of row 540, column 960. The source has one colour, so scaling it by 10
    // cannot change a value, whichever interpolation is used.
    const std::uint8_t* middle = frame.get() + (540 * 1920 + 960) * 3;
    EXPECT_EQ(middle[0], 40);
    EXPECT_EQ(middle[1], 50);
    EXPECT_EQ(middle[2], 60);
    const std::uint8_t* last = frame.get() + (1080 * 1920 - 1) * 3;
    EXPECT_EQ(last[2], 60);
}

} // namespace
