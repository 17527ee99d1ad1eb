// Decoded frames in OpenGL textures: filters, clamped edges, the pixels read back, nothing for an
// end marker, and the texture's end with its frame.
#include <gtest/gtest.h>

#include "video_testing.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/utils/gl/gl.hpp"
#include "vnt/utils/gl/loader.hpp"
#include "vnt/video_player/testing/media_writer.hpp"

namespace vnt {
namespace {

class video_frame_gl : public test::gl_test {
protected:
    // The base set-up comes first, because loading the GL functions needs a current context.
    void SetUp() override {
        gl_test::SetUp();
        gl::load_functions();
    }

    static GLint parameter(GLuint texture, GLenum name) {
        GLint value = 0;
        glBindTexture(GL_TEXTURE_2D, texture);
        glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
        glBindTexture(GL_TEXTURE_2D, 0);
        return value;
    }

    static std::vector<std::uint8_t> read_back(GLuint texture, int width, int height) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(4 * width * height));
        glBindTexture(GL_TEXTURE_2D, texture);
        // Rows are packed without padding, to match the buffer of 4 * width * height bytes.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return pixels;
    }
};

TEST_F(video_frame_gl, textures_take_the_tracks_filter_and_clamp_their_edges) {
    // Three by two RGBA pixels with distinct values, so that swapped rows, columns or channels
    // would show.
    const std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                                              9,   8, 7, 6,   5, 4,   3, 2,   1, 0, 10,  20};
    struct filter_case {
        int filtering;
        GLint expected;
    };
    // Only 1 selects linear filtering; 2 stands for any other value and must fall back to nearest.
    for (const auto c : {filter_case{1, GL_LINEAR}, filter_case{0, GL_NEAREST}, filter_case{2, GL_NEAREST}}) {
        SCOPED_TRACE(c.filtering);
        auto frame = ffmpeg_video::make_frame(pixels, 0, 3, 2, c.filtering);
        const auto texture = static_cast<GLuint>(frame.get_texture());
        ASSERT_NE(texture, 0u);
        EXPECT_EQ(frame.get_texture(), texture); // made once, uploaded again
        EXPECT_EQ(parameter(texture, GL_TEXTURE_MIN_FILTER), c.expected);
        EXPECT_EQ(parameter(texture, GL_TEXTURE_MAG_FILTER), c.expected);
        EXPECT_EQ(parameter(texture, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(parameter(texture, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(read_back(texture, 3, 2), pixels); // rows of 12 bytes: no padding assumed
        GLint bound = -1;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, 0);
    }
    // GL keeps an error flag until it is read, so this one check covers the calls of all three
    // rounds.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(video_frame_gl, empty_frames_and_end_markers_have_no_texture) {
    auto marker = ffmpeg_video::make_end_marker();
    EXPECT_EQ(marker.get_texture(), 0u);
    video_track::frame empty;
    EXPECT_EQ(empty.get_texture(), 0u);
}

TEST_F(video_frame_gl, the_texture_ends_with_its_frame) {
    GLuint texture = 0;
    {
        auto frame = ffmpeg_video::make_frame({1, 2, 3, 4}, 0, 1, 1, 1);
        texture = static_cast<GLuint>(frame.get_texture());
        // glIsTexture is true only for a name that has been bound as a texture, so this proves
        // that one was really created before its end is checked.
        EXPECT_TRUE(glIsTexture(texture));
    }
    // The frame's scope has closed, but the name is kept in the outer variable so that it can
    // still be queried.
    EXPECT_FALSE(glIsTexture(texture));
}

TEST_F(video_frame_gl, a_decoded_picture_uploads_its_pixels) {
    test::resource_fixture resources;
    test::video_spec spec;
    spec.width = 40; // rows of 160 bytes
    spec.height = 30;
    spec.frames = 3;
    test::write_video(resources.effect() / "clip.mp4", spec);
    video_track track("clip.mp4", {}, 1);
    // Drops picture 0, so that the last check can tell the requested picture from the first one.
    track.next_frame();
    auto frame = track.next_frame();
    ASSERT_FALSE(frame.is_empty());
    auto pixels = frame.get_pixel_data();
    const auto texture = static_cast<GLuint>(frame.get_texture());
    const auto back = read_back(texture, 40, 30);
    // An ASSERT, because std::equal below reads as many bytes from the frame as were read back.
    ASSERT_EQ(back.size(), pixels.size);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), pixels.data.get()));
    // The three pictures have greys of about 0, 26 and 53, so one pixel is enough to identify
    // index 1.
    EXPECT_EQ(test::frame_index_of(back[0], back[1], back[2], 3), 1);
}

} // namespace
} // namespace vnt
