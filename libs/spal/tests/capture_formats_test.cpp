/*
 * Checks the format decisions as plain function calls, without a fake backend or a running camera.
 * They cover the mapping from a source fourcc to the delivered pixel format, the preference order
 * between pixel formats, and the choice of the best capability for a request. The helpers build
 * capabilities whose media_type_index equals their place in the list, so a test names the expected
 * winner by position. Together the cases fix the ranking: size first, then frame rate, then pixel
 * format, and list order as the last tie-break.
 */
#include <linux/videodev2.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vnt/spal/camera/capture_formats.hpp"

namespace {

VideoCaptureFormat fmt(int width, int height, float rate, VideoPixelFormat format = PIXEL_FORMAT_NV12) {
    return VideoCaptureFormat(gfx::Size(width, height), rate, format);
}

// The entries differ only in index and format. The source fourcc is YUYV throughout, even where
// the entry's pixel format is another one, so it cannot influence which entry wins.
std::list<CapabilityV4L2> capabilities(std::initializer_list<VideoCaptureFormat> formats) {
    std::list<CapabilityV4L2> list;
    int index = 0;
    for (const auto& format : formats) {
        list.emplace_back(index, format, V4L2_PIX_FMT_YUYV, 1, uint32_t(format.frame_rate));
        ++index;
    }
    return list;
}

TEST(FourccTable, EveryReadableFourccIsDeliveredAsNv12) {
    // Compressed, packed and planar sources all end up as NV12, so code behind the capture has one
    // layout to handle.
    for (uint32_t fourcc : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_JPEG, V4L2_PIX_FMT_NV12,
                            V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_YVU420, V4L2_PIX_FMT_UYVY}) {
        MediaFormatConfiguration config;
        ASSERT_TRUE(GetMediaFormatConfigurationFromSourceFourcc(fourcc, &config)) << fourcc;
        EXPECT_EQ(config.source_fourcc, fourcc);
        EXPECT_EQ(config.sink_fourcc, uint32_t(V4L2_PIX_FMT_NV12));
        EXPECT_EQ(config.pixel_format, PIXEL_FORMAT_NV12);
    }
}

TEST(FourccTable, UnknownFourccIsNoCapabilityAndNoSink) {
    // Preset to a value that the lookup could not have chosen for this fourcc, to show that a
    // failed lookup leaves the output untouched.
    VideoPixelFormat pixel_format = PIXEL_FORMAT_I420;
    EXPECT_FALSE(GetPixelFormatFromSourceFourcc(V4L2_PIX_FMT_Z16, &pixel_format));
    EXPECT_EQ(pixel_format, PIXEL_FORMAT_I420);

    v4l2_format source{};
    // v4l2_format holds a union; the capture type is what makes fmt.pix its valid member.
    source.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    source.fmt.pix.pixelformat = V4L2_PIX_FMT_Z16;
    uint32_t sink = 0;
    bool pass_through = true;
    // Failure is a negative errno and success is 0, unlike the bool returned by the lookup above.
    EXPECT_EQ(GetSinkFourcc(source, &sink, &pass_through), -EINVAL);
}

TEST(FourccTable, PassThroughOnlyForNv12) {
    v4l2_format source{};
    source.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    uint32_t sink = 0;
    // Starts as false so that the first check proves a write. The MJPEG call then begins with true
    // left over and must reset it.
    bool pass_through = false;
    source.fmt.pix.pixelformat = V4L2_PIX_FMT_NV12;
    ASSERT_EQ(GetSinkFourcc(source, &sink, &pass_through), 0);
    EXPECT_TRUE(pass_through);
    source.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
    ASSERT_EQ(GetSinkFourcc(source, &sink, &pass_through), 0);
    EXPECT_FALSE(pass_through);
    EXPECT_EQ(sink, uint32_t(V4L2_PIX_FMT_NV12));
}

TEST(PixelFormatPreference, FollowsThePreferenceList) {
    EXPECT_TRUE(ComparePixelFormatPreference(PIXEL_FORMAT_NV12, PIXEL_FORMAT_I420));
    EXPECT_TRUE(ComparePixelFormatPreference(PIXEL_FORMAT_I420, PIXEL_FORMAT_MJPEG));
    EXPECT_FALSE(ComparePixelFormatPreference(PIXEL_FORMAT_MJPEG, PIXEL_FORMAT_NV12));
    // Equal formats compare false both ways, as a strict ordering requires; returning true here
    // would break its use as a sort predicate.
    EXPECT_FALSE(ComparePixelFormatPreference(PIXEL_FORMAT_NV12, PIXEL_FORMAT_NV12));
    // A format outside the list comes after all of them.
    EXPECT_TRUE(ComparePixelFormatPreference(PIXEL_FORMAT_MJPEG, PIXEL_FORMAT_UNKNOWN));
}

TEST(BestMatchedCapability, SizeFirstThenRateThenPixelFormat) {
    // Entry 0 has the preferred pixel format but is 15 fps off, and entry 2 matches rate and
    // format but not size. Entry 1 wins with the right size and rate despite its less preferred
    // format.
    auto list = capabilities({fmt(1280, 720, 15, PIXEL_FORMAT_NV12), fmt(1280, 720, 30, PIXEL_FORMAT_I420),
                              fmt(1920, 1080, 30, PIXEL_FORMAT_NV12)});
    const auto& best = GetBestMatchedCapability(fmt(1280, 720, 30), list);
    EXPECT_EQ(best.media_type_index, 1);
}

TEST(BestMatchedCapability, PreferredPixelFormatWinsWhateverItsPlace) {
    // The same two entries are tried in both orders, so the winner must come from the format
    // preference and not from the position.
    auto i420_first = capabilities({fmt(1280, 720, 30, PIXEL_FORMAT_I420), fmt(1280, 720, 30, PIXEL_FORMAT_NV12)});
    EXPECT_EQ(GetBestMatchedCapability(fmt(1280, 720, 30), i420_first).media_type_index, 1);
    auto nv12_first = capabilities({fmt(1280, 720, 30, PIXEL_FORMAT_NV12), fmt(1280, 720, 30, PIXEL_FORMAT_I420)});
    EXPECT_EQ(GetBestMatchedCapability(fmt(1280, 720, 30), nv12_first).media_type_index, 0);
}

TEST(BestMatchedCapability, FirstOfEquallyGoodOnesWins) {
    auto list = capabilities({fmt(640, 480, 30), fmt(640, 480, 30), fmt(640, 480, 30)});
    // A later entry has to be strictly better to replace an earlier one, so a full tie keeps index
    // 0.
    EXPECT_EQ(GetBestMatchedCapability(fmt(640, 480, 30), list).media_type_index, 0);
}

TEST(BestMatchedCapability, HeightDifferenceDecidesBeforeWidth) {
    // 800x600 against 640x480 (height 120 off) and 1024x768 (168 off).
    auto list = capabilities({fmt(1024, 768, 30), fmt(640, 480, 30)});
    EXPECT_EQ(GetBestMatchedCapability(fmt(800, 600, 30), list).media_type_index, 1);
    // Same height: the nearer width wins.
    auto widths = capabilities({fmt(1280, 720, 30), fmt(960, 720, 30)});
    // The heights tie, and the widths are 280 and 40 away from 1000. The distance counts in both
    // directions, so 960 wins although it is smaller than requested.
    EXPECT_EQ(GetBestMatchedCapability(fmt(1000, 720, 30), widths).media_type_index, 1);
}

TEST(BestMatchedCapability, RequestedPixelFormatPlaysNoPart) {
    auto list = capabilities({fmt(640, 480, 30, PIXEL_FORMAT_NV12), fmt(640, 480, 30, PIXEL_FORMAT_I420)});
    // I420 is requested and on offer, yet the NV12 entry is chosen: only the general preference
    // order decides.
    EXPECT_EQ(GetBestMatchedCapability(fmt(640, 480, 30, PIXEL_FORMAT_I420), list).media_type_index, 0);
}

TEST(BestMatchedCapability, EmptyListIsABrokenCall) {
    std::list<CapabilityV4L2> empty;
    // There is no entry to return for an empty list, so callers must make sure that at least one
    // capability exists.
    EXPECT_THROW(GetBestMatchedCapability(fmt(640, 480, 30), empty), std::logic_error);
}

} // namespace
