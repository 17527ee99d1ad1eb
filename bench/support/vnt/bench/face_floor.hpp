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
//              two blurs of nine taps (five bilinear reads a texel, between the taps' pairs), its application to the frame over the box (the frame and the
//              field) and the box copied back into the frame
// The face draws of the road draw the face mesh's parts (3828 triangles) where these parts draw one
// full-screen triangle, and llvmpipe sets up every triangle and shades every 4 x 4 block a triangle
// partly covers. The parts over a mesh (`softening_over_mesh`, `look_over_mesh`) do the same plainly
// over a grid of as many triangles as the face mesh has:
//   softening_over_mesh  the unwrapping drawn by the grid over the 256 x 256 picture (one camera read
//                        a texel, at the interpolated place), the smoothing as above over the 80 % of
//                        the picture the face's skin takes
//   look_over_mesh       the grid over the face's box, each vertex reading one picture (the skin
//                        regions), each pixel the reads of one of the road's face draws: the skin
//                        draw (the camera at the pixel and at one cheek), the softened skin draw (the
//                        camera and the smoothed face) or the whole look (the camera, the smoothed
//                        face and the look's tints), and the colour filter's diagonal form
// The shape can also draw its field over the whole field, or the field and the application over the
// whole of their pictures (`shape(shape_cover)`), the floors of the roads that draw them so.
// The camera is an RGBA texture or NV12 planes (a luma and a chroma texture, converted as full-range
// BT.601), as each program's road receives it; the frame is the program's own picture of the frame,
// which the look draws into and the shape reads and writes.
//
// Both programs reach GL through glad (<glad/gl.h>: the engine's loader or the application's, the
// one each program links); the functions must be loaded and the context current.
#include <glad/gl.h>

#include <algorithm>
#include <cmath>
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

// A grid of `triangles` triangles (two a cell, cells as near square as the count allows over an
// area `aspect` times as wide as high) over the unit square: attribute 0 is each vertex's place 0..1
// and a depth that changes from vertex to vertex (so a depth test keeps one surface or the other).
// Made in the current context; the destructor wants it current.
class floor_grid {
public:
    floor_grid(int triangles, double aspect) : m_triangles(triangles) {
        const int columns = std::max(1, int(std::lround(std::sqrt(double(triangles) / 2.0 * aspect))));
        const int rows = (triangles / 2 + columns - 1) / columns;
        std::vector<float> vertices;
        for (int r = 0; r <= rows; ++r)
            for (int c = 0; c <= columns; ++c)
                vertices.insert(vertices.end(), {float(c) / float(columns), float(r) / float(rows),
                                                 0.5f + 0.25f * float((r * 7 + c * 3) % 5) / 5.f});
        std::vector<GLuint> indices;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                const auto at = [&](int rr, int cc) { return GLuint(rr * (columns + 1) + cc); };
                indices.insert(indices.end(),
                               {at(r, c), at(r, c + 1), at(r + 1, c + 1), at(r, c), at(r + 1, c + 1), at(r + 1, c)});
            }
        indices.resize(std::size_t(triangles) * 3);
        glGenVertexArrays(1, &m_vertex_array);
        glBindVertexArray(m_vertex_array);
        glGenBuffers(2, m_buffers);
        glBindBuffer(GL_ARRAY_BUFFER, m_buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(GLuint)), indices.data(),
                     GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glBindVertexArray(0);
    }
    ~floor_grid() {
        glDeleteBuffers(2, m_buffers);
        glDeleteVertexArrays(1, &m_vertex_array);
    }
    floor_grid(const floor_grid&) = delete;
    floor_grid& operator=(const floor_grid&) = delete;

    // Draws the triangles with the program in use.
    void draw() const {
        glBindVertexArray(m_vertex_array);
        glDrawElements(GL_TRIANGLES, GLsizei(m_triangles) * 3, GL_UNSIGNED_INT, nullptr);
        glBindVertexArray(0);
    }

private:
    int m_triangles;
    GLuint m_vertex_array = 0;
    GLuint m_buffers[2] = {0, 0};
};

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
    // Which of the road's face draws `look_over_mesh` reads as (see above).
    enum class mesh_look { skin, skin_softened, whole };
    // Where the shape draws its field and its application.
    enum class shape_cover { box, whole_field, whole_frame };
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
          m_table(floor_colour_table()), m_box_grid(face_mesh_triangles, double(box.width) / double(box.height)),
          m_unwrap_grid(face_mesh_triangles, 1.0) {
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
        const std::string version = "#version 330 core\n";
        m_unwrap_mesh = floor_program((version + mesh_vertex_shader).c_str(), camera_read + unwrap_shader);
        const std::string regions_vertex = version + "#define READ_REGIONS\n" + mesh_vertex_shader;
        for (const auto& [look, defines] : {std::pair{mesh_look::skin, "#define READ_CHEEK\n"},
                                            std::pair{mesh_look::skin_softened, "#define READ_SMOOTHED\n"},
                                            std::pair{mesh_look::whole, "#define READ_SMOOTHED\n#define READ_TINTS\n"}})
            m_mesh_looks[int(look)] = floor_program(regions_vertex.c_str(), camera_read + defines + mesh_look_shader);
        glGenVertexArrays(1, &m_vertex_array);
    }
    ~face_floor() {
        for (GLuint p : {m_unwrap, m_smooth, m_look, m_warp, m_blur, m_apply, m_unwrap_mesh}) glDeleteProgram(p);
        for (GLuint p : m_mesh_looks) glDeleteProgram(p);
        glDeleteVertexArrays(1, &m_vertex_array);
        glDeleteTextures(1, &m_table);
    }
    face_floor(const face_floor&) = delete;
    face_floor& operator=(const face_floor&) = delete;

    static constexpr int field_height = 320;
    static constexpr int field_margin = 12;
    // The triangles of the face mesh's two parts ("$builtin$meshes/face_parts": 2988 inside, 840 along
    // the outline), which each of the road's face draws sets up between its draws of the two parts.
    static constexpr int face_mesh_triangles = 3828;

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

    // The face unwrapped by the mesh's triangles at 256 x 256 and smoothed over the skin's part.
    void softening_over_mesh() {
        glUseProgram(m_unwrap_mesh);
        bind_camera(m_unwrap_mesh);
        set_box(m_unwrap_mesh);
        glUniform4f(glGetUniformLocation(m_unwrap_mesh, "area"), 0.0f, 0.0f, 1.0f, 1.0f);
        glBindFramebuffer(GL_FRAMEBUFFER, m_unwrapped.framebuffer);
        glViewport(0, 0, 256, 256);
        m_unwrap_grid.draw();
        glBindVertexArray(m_vertex_array);
        glUseProgram(m_smooth);
        bind(2, GL_TEXTURE_2D, m_unwrapped.texture, m_smooth, "face");
        bind(3, GL_TEXTURE_2D, m_skin.texture, m_smooth, "skin");
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 256, 256 * 4 / 5);
        draw_into(m_smoothed.framebuffer, 256, 256);
        glDisable(GL_SCISSOR_TEST);
        glFinish();
    }

    // The mesh's triangles over the face box, drawn into the frame with the reads of `look`.
    void look_over_mesh(mesh_look look) {
        const GLuint p = m_mesh_looks[int(look)];
        glUseProgram(p);
        bind_camera(p);
        bind(2, GL_TEXTURE_2D, m_smoothed.texture, p, "smoothed");
        bind(3, GL_TEXTURE_2D, m_tints.texture, p, "tints");
        bind(6, GL_TEXTURE_2D, m_skin.texture, p, "regions");
        const float w = float(m_frame.width), h = float(m_frame.height);
        glUniform4f(glGetUniformLocation(p, "area"), float(m_box.x) / w, float(m_box.y) / h, float(m_box.width) / w,
                    float(m_box.height) / h);
        // One cheek's apple, a third of the way across the box and halfway down.
        glUniform2f(glGetUniformLocation(p, "cheek"), (float(m_box.x) + float(m_box.width) / 3.0f) / w,
                    (float(m_box.y) + float(m_box.height) / 2.0f) / h);
        glBindFramebuffer(GL_FRAMEBUFFER, m_frame.framebuffer);
        glViewport(0, 0, m_frame.width, m_frame.height);
        m_box_grid.draw();
        glFinish();
    }

    // The warp field over the box at 320 rows (its margin around it), two blurs, the application
    // over the box, copied back; with `cover` the field, or the field and the application, over the
    // whole of their pictures instead.
    void shape(shape_cover cover = shape_cover::box) {
        glBindVertexArray(m_vertex_array);
        const int fx = m_box.x * field_height / m_frame.height - field_margin,
                  fy = m_box.y * field_height / m_frame.height - field_margin;
        const int fw = m_box.width * field_height / m_frame.height + 2 * field_margin,
                  fh = m_box.height * field_height / m_frame.height + 2 * field_margin;
        glEnable(GL_SCISSOR_TEST);
        if (cover != shape_cover::box)
            glScissor(0, 0, m_field_width, field_height);
        else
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
        face_box applied = m_box;
        if (cover == shape_cover::whole_frame) applied = {0, 0, m_frame.width, m_frame.height};
        glScissor(applied.x, applied.y, applied.width, applied.height);
        draw_into(m_applied.framebuffer, m_frame.width, m_frame.height);
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_applied.framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_frame.framebuffer);
        glBlitFramebuffer(applied.x, applied.y, applied.x + applied.width, applied.y + applied.height, applied.x,
                          applied.y, applied.x + applied.width, applied.y + applied.height, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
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
    // The grid's triangles over `area` of the picture drawn into (0..1): `uv` the place there,
    // `face` the place on the face's pictures, `region` the regions read at the vertex.
    // `region` is read with READ_REGIONS (the face draws' vertex stages read the regions there; the
    // unwrapping's reads nothing).
    static constexpr const char* mesh_vertex_shader = "layout(location = 0) in vec3 corner;\n"
                                                      "uniform vec4 area;\nuniform sampler2D regions;\n"
                                                      "out vec2 uv;\nout vec2 face;\nout vec4 region;\n"
                                                      "void main() {\n"
                                                      "    vec2 p = area.xy + corner.xy * area.zw;\n"
                                                      "    uv = p;\n"
                                                      "    face = corner.xy;\n"
                                                      "#ifdef READ_REGIONS\n"
                                                      "    region = textureLod(regions, corner.xy, 0.0);\n"
                                                      "#else\n"
                                                      "    region = vec4(1.0);\n"
                                                      "#endif\n"
                                                      "    gl_Position = vec4(p * 2.0 - 1.0, corner.z, 1.0);\n"
                                                      "}\n";
    static constexpr const char* mesh_look_shader =
        "in vec2 uv;\nin vec2 face;\nin vec4 region;\nout vec4 colour;\n"
        "uniform sampler2D smoothed, tints;\nuniform vec2 cheek;\n"
        "void main() {\n"
        "    vec3 rgb = camera_rgb(uv);\n"
        "#ifdef READ_CHEEK\n"
        "    float depth = dot(camera_rgb(cheek), vec3(0.299, 0.587, 0.114));\n"
        "#else\n"
        "    float depth = region.a;\n"
        "#endif\n"
        "#ifdef READ_SMOOTHED\n"
        "    vec4 soft = texture(smoothed, face);\n"
        "    rgb = mix(rgb, soft.rgb, soft.a * region.r * 0.5);\n"
        "#endif\n"
        "    rgb = mix(rgb, rgb * (0.8 + 0.4 * depth), region.g);\n"
        "    rgb = clamp(rgb * vec3(1.08, 1.01, 0.86) + vec3(0.02, 0.0, 0.0), 0.0, 1.0);\n"
        "#ifdef READ_TINTS\n"
        "    vec4 t = texture(tints, face);\n"
        "    rgb = min(rgb * t.rgb + t.a, 1.0);\n"
        "#endif\n"
        "    colour = vec4(rgb, 1.0);\n"
        "}\n";
    static constexpr const char* field_shader = "#version 330 core\nin vec2 uv;\nout vec4 colour;\n"
                                                "void main() { colour = vec4(uv * 0.01, 0.0, 1.0); }\n";
    static constexpr const char* blur_shader =
        "#version 330 core\nin vec2 uv;\nout vec4 colour;\n"
        "uniform sampler2D field;\nuniform vec2 step;\n"
        "void main() {\n"
        "    vec4 sum = texture(field, uv) * 0.227;\n"
        "    sum += (texture(field, uv + 1.385 * step) + texture(field, uv - 1.385 * step)) * 0.316;\n"
        "    sum += (texture(field, uv + 3.231 * step) + texture(field, uv - 3.231 * step)) * 0.070;\n"
        "    colour = sum;\n"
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
    floor_grid m_box_grid, m_unwrap_grid;
    GLuint m_unwrap_mesh = 0;
    GLuint m_mesh_looks[3] = {0, 0, 0};
};

} // namespace vnt::bench
