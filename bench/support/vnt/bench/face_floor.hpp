#pragma once
// The face work's floors: the least the Makeup effect's face draws need on top of a frame, done
// plainly over one face's box in a GL context the program owns. Three parts, each ending with
// glFinish so each is the floor of that work alone:
//   softening  the face unwrapped from the camera to 256 x 256 (one camera read a texel) and
//              smoothed there (the texel, six neighbours with an edge-keeping weight each and the
//              skin mask: eight reads a texel)
//   look       the whole-look face draw's reads over the face's box: the camera, the smoothed face,
//              two 512 x 512 pictures of the look (tints, light) and a 33-edge colour table; the
//              three face pictures spread over the box, or, as the application bench has always
//              measured it, over the whole frame (the box then reads about a quarter of their texels:
//              fewer distinct reads, and about 1.3 ms less at 1080p on 2 cores)
//   shape      the warp field over the box at 320 rows (one write a texel, its 12-texel margin),
//              two nine-tap blurs, its application to the frame over the box (the frame and the
//              field) and the box copied back into the frame
// The camera is an RGBA texture or NV12 planes (a luma and a chroma texture, converted as full-range
// BT.601), as each program's road receives it; the frame is the program's own picture of the frame,
// which the look draws into and the shape reads and writes.
//
// Both programs reach GL through glad (<glad/gl.h>: the engine's loader or the application's, the
// one each program links); the functions must be loaded and the context current.
#include <glad/gl.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace vnt::bench {

// A face's box in the frame, in pixels from the bottom left.
struct face_box {
    int x = 0, y = 0, width = 0, height = 0;
};

// The 33-edge colour table of the floors (a warm shift), as an RGBA 3-D texture.
inline GLuint floor_colour_table() {
    constexpr int edge = 33;
    std::vector<unsigned char> lut(std::size_t(edge) * edge * edge * 4);
    for (int b = 0; b < edge; ++b)
        for (int g = 0; g < edge; ++g)
            for (int r = 0; r < edge; ++r) {
                unsigned char* p = &lut[((std::size_t(b) * edge + std::size_t(g)) * edge + std::size_t(r)) * 4];
                p[0] = static_cast<unsigned char>(std::min(255, r * 255 / 32 + 12));
                p[1] = static_cast<unsigned char>(g * 255 / 32);
                p[2] = static_cast<unsigned char>(b * 230 / 32);
                p[3] = 255;
            }
    GLuint table = 0;
    glGenTextures(1, &table);
    glBindTexture(GL_TEXTURE_3D, table);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, edge, edge, edge, 0, GL_RGBA, GL_UNSIGNED_BYTE, lut.data());
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    return table;
}

// A 2-D texture, linear and clamped, with its framebuffer when it is drawn into.
struct floor_picture {
    GLuint texture = 0, framebuffer = 0;
    floor_picture(GLenum internal, int w, int h, GLenum format, GLenum type, const void* texels, bool target) {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), w, h, 0, format, type, texels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        if (!target) return;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    }
    ~floor_picture() {
        if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
    }
    floor_picture(const floor_picture&) = delete;
    floor_picture& operator=(const floor_picture&) = delete;
};

// Links `vertex` with `fragment`; a floor that does not build ends the program.
inline GLuint floor_program(const char* vertex, const std::string& fragment) {
    const GLuint made = glCreateProgram();
    const char* const texts[] = {vertex, fragment.c_str()};
    const GLenum types[] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    for (int i = 0; i < 2; ++i) {
        const GLuint shader = glCreateShader(types[i]);
        glShaderSource(shader, 1, &texts[i], nullptr);
        glCompileShader(shader);
        glAttachShader(made, shader);
        glDeleteShader(shader);
    }
    glLinkProgram(made);
    GLint linked = 0;
    glGetProgramiv(made, GL_LINK_STATUS, &linked);
    if (!linked) {
        std::fprintf(stderr, "a face floor program does not build\n");
        std::exit(1);
    }
    return made;
}

class face_floor {
public:
    // How the camera reaches the floor: one RGBA texture (`first`), or NV12 as a luma texture
    // (`first`, R8) and a chroma texture (`second`, RG8 at half size).
    enum class camera_layout { rgba, nv12 };
    struct camera {
        camera_layout layout = camera_layout::rgba;
        GLuint first = 0, second = 0;
    };
    // Where the look reads its face pictures (see above).
    enum class look_pictures { over_box, over_frame };
    // The frame's picture: its texture and a framebuffer drawing into it.
    struct frame {
        GLuint texture = 0, framebuffer = 0;
        int width = 0, height = 0;
    };

    // Made in the current context, which its objects belong to (the destructor wants it current).
    face_floor(camera source, frame target, face_box box, look_pictures pictures = look_pictures::over_box)
        : m_camera(source), m_frame(target), m_box(box), m_field_width(target.width * field_height / target.height),
          m_unwrapped(GL_RGBA8, 256, 256, GL_RGBA, GL_UNSIGNED_BYTE, nullptr, true),
          m_smoothed(GL_RGBA8, 256, 256, GL_RGBA, GL_UNSIGNED_BYTE, nullptr, true),
          m_skin(GL_RGBA8, 256, 256, GL_RGBA, GL_UNSIGNED_BYTE, pattern(256 * 256 * 4).data(), false),
          m_tints(GL_RGBA8, 512, 512, GL_RGBA, GL_UNSIGNED_BYTE, pattern(512 * 512 * 4).data(), false),
          m_light(GL_RGBA8, 512, 512, GL_RGBA, GL_UNSIGNED_BYTE, pattern(512 * 512 * 4).data(), false),
          m_field(GL_RG16F, m_field_width, field_height, GL_RG, GL_FLOAT, nullptr, true),
          m_blurred(GL_RG16F, m_field_width, field_height, GL_RG, GL_FLOAT, nullptr, true),
          m_applied(GL_RGBA8, target.width, target.height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr, true),
          m_table(floor_colour_table()) {
        const std::string camera_read = m_camera.layout == camera_layout::rgba ? rgba_camera : nv12_camera;
        m_unwrap = program(camera_read + unwrap_shader);
        m_smooth = program(smooth_shader);
        m_look = program(camera_read +
                         (pictures == look_pictures::over_box ? "#define FACE_AT(at) ((at - box.xy) / box.zw)\n"
                                                              : "#define FACE_AT(at) (at)\n") +
                         look_shader);
        m_warp = program(field_shader);
        m_blur = program(blur_shader);
        m_apply = program(apply_shader);
        glGenVertexArrays(1, &m_vertex_array);
    }
    ~face_floor() {
        for (GLuint p : {m_unwrap, m_smooth, m_look, m_warp, m_blur, m_apply}) glDeleteProgram(p);
        glDeleteVertexArrays(1, &m_vertex_array);
        glDeleteTextures(1, &m_table);
    }
    face_floor(const face_floor&) = delete;
    face_floor& operator=(const face_floor&) = delete;

    static constexpr int field_height = 320;
    static constexpr int field_margin = 12;

    // The face unwrapped and smoothed at 256 x 256.
    void softening() {
        glBindVertexArray(m_vertex_array);
        glUseProgram(m_unwrap);
        bind_camera(m_unwrap);
        set_box(m_unwrap);
        draw_into(m_unwrapped.framebuffer, 256, 256);
        glUseProgram(m_smooth);
        bind(2, GL_TEXTURE_2D, m_unwrapped.texture, m_smooth, "face");
        bind(3, GL_TEXTURE_2D, m_skin.texture, m_smooth, "skin");
        draw_into(m_smoothed.framebuffer, 256, 256);
        glFinish();
    }

    // The look's reads over the face box, drawn into the frame.
    void look() {
        glBindVertexArray(m_vertex_array);
        glUseProgram(m_look);
        bind_camera(m_look);
        bind(2, GL_TEXTURE_2D, m_smoothed.texture, m_look, "smoothed");
        bind(3, GL_TEXTURE_2D, m_tints.texture, m_look, "tints");
        bind(4, GL_TEXTURE_2D, m_light.texture, m_look, "light");
        bind(5, GL_TEXTURE_3D, m_table, m_look, "table");
        set_box(m_look);
        glEnable(GL_SCISSOR_TEST);
        glScissor(m_box.x, m_box.y, m_box.width, m_box.height);
        draw_into(m_frame.framebuffer, m_frame.width, m_frame.height);
        glDisable(GL_SCISSOR_TEST);
        glFinish();
    }

    // The warp field over the box at 320 rows, two blurs, the application over the box, copied back.
    void shape() {
        glBindVertexArray(m_vertex_array);
        const int fx = m_box.x * field_height / m_frame.height - field_margin,
                  fy = m_box.y * field_height / m_frame.height - field_margin;
        const int fw = m_box.width * field_height / m_frame.height + 2 * field_margin,
                  fh = m_box.height * field_height / m_frame.height + 2 * field_margin;
        glEnable(GL_SCISSOR_TEST);
        glScissor(fx, fy, fw, fh);
        glUseProgram(m_warp);
        draw_into(m_field.framebuffer, m_field_width, field_height);
        glUseProgram(m_blur);
        bind(0, GL_TEXTURE_2D, m_field.texture, m_blur, "field");
        glUniform2f(glGetUniformLocation(m_blur, "step"), 1.0f / float(m_field_width), 0.0f);
        draw_into(m_blurred.framebuffer, m_field_width, field_height);
        bind(0, GL_TEXTURE_2D, m_blurred.texture, m_blur, "field");
        glUniform2f(glGetUniformLocation(m_blur, "step"), 0.0f, 1.0f / float(field_height));
        draw_into(m_field.framebuffer, m_field_width, field_height);
        glUseProgram(m_apply);
        bind(0, GL_TEXTURE_2D, m_frame.texture, m_apply, "frame");
        bind(1, GL_TEXTURE_2D, m_field.texture, m_apply, "field");
        glScissor(m_box.x, m_box.y, m_box.width, m_box.height);
        draw_into(m_applied.framebuffer, m_frame.width, m_frame.height);
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_applied.framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_frame.framebuffer);
        glBlitFramebuffer(m_box.x, m_box.y, m_box.x + m_box.width, m_box.y + m_box.height, m_box.x, m_box.y,
                          m_box.x + m_box.width, m_box.y + m_box.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glFinish();
    }

private:
    // The programs: a full-screen triangle, boxed by the viewport or the scissor; `uv` runs over
    // the picture drawn into.
    static constexpr const char* vertex_shader =
        "#version 330 core\n"
        "out vec2 uv;\n"
        "void main() {\n"
        "    vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));\n"
        "    uv = p * 0.5 + 0.5;\n"
        "    gl_Position = vec4(p, 0.0, 1.0);\n"
        "}\n";
    static constexpr const char* rgba_camera = "#version 330 core\n"
                                               "uniform sampler2D camera;\n"
                                               "vec3 camera_rgb(vec2 at) { return texture(camera, at).rgb; }\n";
    static constexpr const char* nv12_camera =
        "#version 330 core\n"
        "uniform sampler2D camera, camera_chroma;\n"
        "vec3 camera_rgb(vec2 at) {\n"
        "    float y = texture(camera, at).r;\n"
        "    vec2 c = texture(camera_chroma, at).rg - 0.5;\n"
        "    return clamp(vec3(y + 1.402 * c.y, y - 0.344136 * c.x - 0.714136 * c.y, y + 1.772 * c.x), 0.0, 1.0);\n"
        "}\n";
    static constexpr const char* unwrap_shader =
        "in vec2 uv;\nout vec4 colour;\nuniform vec4 box;\n"
        "void main() { colour = vec4(camera_rgb(box.xy + uv * box.zw), 1.0); }\n";
    static constexpr const char* smooth_shader =
        "#version 330 core\nin vec2 uv;\nout vec4 colour;\n"
        "uniform sampler2D face, skin;\n"
        "void main() {\n"
        "    vec3 c = texture(face, uv).rgb, sum = vec3(0.0);\n"
        "    float w = 0.0;\n"
        "    for (int i = 0; i < 6; ++i) {\n"
        "        float a = float(i) * 1.0472;\n"
        "        vec3 n = texture(face, uv + vec2(cos(a), sin(a)) * (2.5 / 256.0)).rgb;\n"
        "        float k = exp(-dot(n - c, n - c) * 50.0);\n"
        "        sum += n * k;\n"
        "        w += k;\n"
        "    }\n"
        "    colour = vec4(sum / max(w, 1e-3), texture(skin, uv).r);\n"
        "}\n";
    static constexpr const char* look_shader =
        "in vec2 uv;\nout vec4 colour;\n"
        "uniform sampler2D smoothed, tints, light;\nuniform sampler3D table;\nuniform vec4 box;\n"
        "void main() {\n"
        "    vec2 face = FACE_AT(uv);\n"
        "    vec3 rgb = camera_rgb(uv);\n"
        "    vec4 soft = texture(smoothed, face);\n"
        "    vec4 t = texture(tints, face), l = texture(light, face);\n"
        "    rgb = mix(rgb, soft.rgb, soft.a * 0.5);\n"
        "    rgb = texture(table, rgb * (32.0 / 33.0) + 0.5 / 33.0).rgb * t.rgb + t.a;\n"
        "    colour = vec4(1.0 - (1.0 - rgb) * l.rgb, 1.0);\n"
        "}\n";
    static constexpr const char* field_shader = "#version 330 core\nin vec2 uv;\nout vec4 colour;\n"
                                                "void main() { colour = vec4(uv * 0.01, 0.0, 1.0); }\n";
    static constexpr const char* blur_shader =
        "#version 330 core\nin vec2 uv;\nout vec4 colour;\n"
        "uniform sampler2D field;\nuniform vec2 step;\n"
        "void main() {\n"
        "    vec4 sum = vec4(0.0);\n"
        "    for (int i = -4; i <= 4; ++i) sum += texture(field, uv + float(i) * step);\n"
        "    colour = sum / 9.0;\n"
        "}\n";
    static constexpr const char* apply_shader =
        "#version 330 core\nin vec2 uv;\nout vec4 colour;\n"
        "uniform sampler2D frame, field;\n"
        "void main() { colour = texture(frame, uv + texture(field, uv).rg * 0.01); }\n";

    static std::vector<unsigned char> pattern(std::size_t bytes) {
        std::vector<unsigned char> v(bytes);
        for (std::size_t i = 0; i < bytes; ++i) v[i] = static_cast<unsigned char>(96 + (i * 37 + (i >> 11)) % 128);
        return v;
    }

    // Links the floors' full-screen triangle with `fragment`.
    static GLuint program(const std::string& fragment) { return floor_program(vertex_shader, fragment); }

    static void bind(int unit, GLenum target, GLuint texture, GLuint program, const char* name) {
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glBindTexture(target, texture);
        glUniform1i(glGetUniformLocation(program, name), unit);
    }
    void bind_camera(GLuint program) const {
        bind(0, GL_TEXTURE_2D, m_camera.first, program, "camera");
        if (m_camera.layout == camera_layout::nv12) bind(1, GL_TEXTURE_2D, m_camera.second, program, "camera_chroma");
    }
    void set_box(GLuint program) const {
        const float w = float(m_frame.width), h = float(m_frame.height);
        glUniform4f(glGetUniformLocation(program, "box"), float(m_box.x) / w, float(m_box.y) / h,
                    float(m_box.width) / w, float(m_box.height) / h);
    }
    static void draw_into(GLuint framebuffer, int w, int h) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, w, h);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }

    camera m_camera;
    frame m_frame;
    face_box m_box;
    int m_field_width;
    floor_picture m_unwrapped, m_smoothed, m_skin, m_tints, m_light, m_field, m_blurred, m_applied;
    GLuint m_table = 0, m_vertex_array = 0;
    GLuint m_unwrap = 0, m_smooth = 0, m_look = 0, m_warp = 0, m_blur = 0, m_apply = 0;
};

} // namespace vnt::bench
