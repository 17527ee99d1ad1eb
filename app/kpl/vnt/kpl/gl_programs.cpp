/*
 * Holds the OpenGL helpers for drawing textured quads and for turning an RGB texture into YUV
 * planes in memory. Sources are compiled and linked into a shader_program, and one shared vertex
 * table supplies quads for four orientations, each plain and flipped. The converter draws the
 * texture three times, once per plane, into one RGBA8 framebuffer whose texels each carry four
 * neighbouring plane bytes. A single read then fetches all planes, and the output gets pointers
 * into that memory. Everything here, destructors included, needs the owning GL context to be
 * current.
 */
#include "vnt/kpl/gl_programs.hpp"

#include <stdexcept>
#include <string>

#include "vnt/utils/error.hpp"

namespace vnt::kpl {

// The source has no version line because compile_shader puts one in front. Locations 0 and 1 must
// match those in set_quad_attributes.
const char* const texture_vertex_shader = "precision highp float;\n"
                                          " layout (location = 0) in vec3 aPos;\n"
                                          "layout (location = 1) in vec2 aTexCoord;\n"
                                          "out vec2 vTexCoord;\n"
                                          "void main() {\n"
                                          "  gl_Position = vec4(aPos, 1.0);\n"
                                          "  vTexCoord = aTexCoord;\n"
                                          "}\n";

const char* const texture_fragment_shader = "precision highp float;\n"
                                            "in vec2 vTexCoord;\n"
                                            "out vec4 FragColor;\n"
                                            "uniform sampler2D uTexture;\n"
                                            "void main() {\n"
                                            "  FragColor = texture(uTexture, vTexCoord);\n"
                                            "}\n";

// Uses the same attribute locations as the texture shader, so both can draw from the same quad
// buffers.
const char* const converter_vertex_shader = "layout(location = 0) in vec3 in_vertex;\n"
                                            "layout(location = 1) in vec2 in_uv;\n"
                                            "out vec2 uv_coord;\n"
                                            "void main() {\n"
                                            "    uv_coord = in_uv;\n"
                                            "    gl_Position = vec4(in_vertex, 1.0);\n"
                                            "}\n";

const char* const converter_fragment_shader =
    "precision mediump float;\n"
    "layout (location = 0) out vec4 out_color;\n"
    "uniform vec2 pixel_step;\n"
    "uniform vec4 plane_coef;\n"
    "uniform sampler2D in_texture;\n"
    "in vec2 uv_coord;\n"
    "void main() {\n"
    "    float a = plane_coef.a;\n"
    "    vec3 rgb = plane_coef.rgb;\n"
    "    out_color.r = a + dot(rgb, texture(in_texture, uv_coord - 1.5 * pixel_step).rgb);\n"
    "    out_color.g = a + dot(rgb, texture(in_texture, uv_coord - 0.5 * pixel_step).rgb);\n"
    "    out_color.b = a + dot(rgb, texture(in_texture, uv_coord + 0.5 * pixel_step).rgb);\n"
    "    out_color.a = a + dot(rgb, texture(in_texture, uv_coord + 1.5 * pixel_step).rgb);\n"
    "}\n";

// clang-format off
const float quad_vertices[8 * vertices_per_quad * floats_per_vertex] = {
    // quad 0
    1, 1, 0, 1, 0,   1, -1, 0, 1, 1,   -1, 1, 0, 0, 0,   -1, -1, 0, 0, 1,
    // quad 1
    1, 1, 0, 0, 0,   1, -1, 0, 1, 0,   -1, 1, 0, 0, 1,   -1, -1, 0, 1, 1,
    // quad 2
    1, 1, 0, 0, 1,   1, -1, 0, 0, 0,   -1, 1, 0, 1, 1,   -1, -1, 0, 1, 0,
    // quad 3
    1, 1, 0, 1, 1,   1, -1, 0, 0, 1,   -1, 1, 0, 1, 0,   -1, -1, 0, 0, 0,
    // quad 4
    1, -1, 0, 1, 0,  1, 1, 0, 1, 1,    -1, -1, 0, 0, 0,  -1, 1, 0, 0, 1,
    // quad 5
    1, -1, 0, 1, 1,  1, 1, 0, 0, 1,    -1, -1, 0, 1, 0,  -1, 1, 0, 0, 0,
    // quad 6
    1, -1, 0, 0, 1,  1, 1, 0, 0, 0,    -1, -1, 0, 1, 1,  -1, 1, 0, 1, 0,
    // quad 7
    1, -1, 0, 0, 0,  1, 1, 0, 1, 0,    -1, -1, 0, 0, 1,  -1, 1, 0, 1, 1,
};

// plane_coef rows (r, g, b, a) of Y, U and V by [standard][range]; range 0 is full, 1 video.
const float color_coefficients[2][2][3][4] = {
    {   // BT.601
        {{0.299f, 0.587f, 0.114f, 0.0f},
         {-0.16873589f, -0.3312641f, 0.5f, 0.5f},
         {0.5f, -0.41868758f, -0.08131241f, 0.5f}},
        {{0.256788f, 0.504129f, 0.0979059f, 0.0627451f},
         {-0.148223f, -0.290993f, 0.439216f, 0.501961f},
         {0.439216f, -0.367788f, -0.0714274f, 0.501961f}},
    },
    {   // BT.709
        {{0.2126f, 0.7152f, 0.0722f, 0.0f},
         {-0.11457211f, -0.3854279f, 0.5f, 0.5019608f},
         {0.5f, -0.4541529f, -0.04584709f, 0.5019608f}},
        {{0.18258588f, 0.6142306f, 0.06200706f, 0.0627451f},
         {-0.10064373f, -0.33857197f, 0.4392157f, 0.5019608f},
         {0.4392157f, -0.39894217f, -0.040273525f, 0.5019608f}},
    },
};
// clang-format on

void set_quad_attributes() {
    // A vertex is three position floats followed by two texture coordinates, so the second
    // attribute starts 12 bytes in. The pointers are offsets into the bound GL_ARRAY_BUFFER, so
    // the caller must bind the vertex array and the buffer first.
    constexpr GLsizei stride = floats_per_vertex * sizeof(float);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(1);
}

// Uploads the first quads entries of the table, which holds 8, so quads must not exceed that. The
// caller owns both returned names.
void create_quad_buffers(int quads, GLuint& vertex_array, GLuint& vertex_buffer) {
    glGenVertexArrays(1, &vertex_array);
    // Bound before the attributes are set, because the vertex array records them.
    glBindVertexArray(vertex_array);
    glGenBuffers(1, &vertex_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
    glBufferData(GL_ARRAY_BUFFER, quads * vertices_per_quad * floats_per_vertex * sizeof(float), quad_vertices,
                 GL_STATIC_DRAW);
    set_quad_attributes();
    // The attributes already remember their buffer, so unbinding it here does not detach it from
    // the vertex array.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
}

shader_program::~shader_program() {
    if (m_program) glDeleteProgram(m_program);
}

void shader_program::use() const { glUseProgram(m_program); }

void shader_program::unuse() const { glUseProgram(0); }

// Asks GL once per name and then answers from the map. A name the program lacks gives -1, which is
// cached too; GL ignores uniform writes to location -1.
GLint shader_program::uniform_location(const char* name) {
    auto it = m_uniforms.find(name);
    if (it == m_uniforms.end()) it = m_uniforms.emplace(name, glGetUniformLocation(m_program, name)).first;
    return it->second;
}

// The glUniform calls behind these setters write to the program in use, so call use() before any
// of them.
void shader_program::set_int(const char* name, GLint value) { glUniform1i(uniform_location(name), value); }

void shader_program::set_vec2(const char* name, float x, float y) { glUniform2f(uniform_location(name), x, y); }

void shader_program::set_vec4(const char* name, float x, float y, float z, float w) {
    glUniform4f(uniform_location(name), x, y, z, w);
}

namespace {

// Returns a shader the caller must delete, or throws with the compiler's log after deleting it.
GLuint compile_shader(GLenum type, const char* source) {
    // GLSL requires the version directive ahead of all other code, so it is added here and the
    // sources must not carry their own.
    const std::string text = std::string("#version 330 core \n") + "\n" + source + "\n";
    const char* texts[] = {text.c_str()};
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, texts, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // Longer logs are cut to 511 characters plus the terminator. The log has to be read before
        // the shader is deleted.
        char log[512] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        glDeleteShader(shader);
        throw std::runtime_error(log);
    }
    return shader;
}

} // namespace

// The returned object owns the program. On a compile or link failure the GL objects made so far
// are deleted before the exception leaves.
std::unique_ptr<shader_program> createShaderProgram(const char* vertex_source, const char* fragment_source) {
    const GLuint vertex = compile_shader(GL_VERTEX_SHADER, vertex_source);
    GLuint fragment = 0;
    try {
        fragment = compile_shader(GL_FRAGMENT_SHADER, fragment_source);
    } catch (...) {
        // The vertex shader has no owner object, so it must be deleted by hand when the fragment
        // shader fails to compile.
        glDeleteShader(vertex);
        throw;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // While attached, the shaders are only marked for deletion; GL frees them together with the
    // program, so no one has to track them.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[512] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        glDeleteProgram(program);
        throw std::runtime_error(log);
    }
    return std::make_unique<shader_program>(program);
}

// Returns string literals, so the result needs no freeing. Status values not listed share the
// default text.
const char* framebuffer_status_name(GLenum status) {
    switch (status) {
    case 0x8219:
        return "GL_FRAMEBUFFER_UNDEFINED";
    case 0x8CD6:
        return "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
    case 0x8CD7:
        return "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
    case 0x8CDD:
        return "GL_FRAMEBUFFER_UNSUPPORTED";
    case 0x8D56:
        return "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE";
    default:
        return "UNKNOWN GLenum";
    }
}

// Never returns normally, and create_framebuffer relies on that to stop at an incomplete
// framebuffer. Either argument may be null and is then left out; each one present ends with a
// newline.
void throw_gl_error(const char* message, const char* detail) {
    std::string text;
    if (message) text.append(message).append("\n");
    if (detail) text.append(detail).append("\n");
    throw std::runtime_error(text);
}

// The caller owns the returned framebuffer and texture. On success framebuffer 0 and texture 0 are
// bound, not whatever was bound before.
gl_framebuffer create_framebuffer(std::uint32_t width, std::uint32_t height) {
    gl_framebuffer result{0, 0, width, height};
    glGenFramebuffers(1, &result.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, result.framebuffer);
    glGenTextures(1, &result.texture);
    glBindTexture(GL_TEXTURE_2D, result.texture);
    // Null data only reserves storage; the contents are undefined until something is drawn.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter expects mipmaps, and without them the texture would be
    // incomplete for sampling.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, result.texture, 0);
    const GLenum buffers[] = {GL_COLOR_ATTACHMENT0};
    glDrawBuffers(1, buffers);
    glBindTexture(GL_TEXTURE_2D, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        throw_gl_error(
            "create_framebuffer() error: glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE",
            framebuffer_status_name(status));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return result;
}

rgb_to_yuv_converter::rgb_to_yuv_converter(int standard, int range, int orientation, bool flip, int layout)
    : m_layout(layout) {
    m_program = createShaderProgram(converter_vertex_shader, converter_fragment_shader);
    // Checked before the quad buffers exist: if it throws, the destructor does not run, and only
    // the program, freed by its own member, has been created.
    set_color_params(standard, range);
    m_orientation = orientation;
    m_flip = flip;
    // The table holds four plain quads followed by four flipped ones. Orientation 2 with flip
    // gives (4 + 2) * 4 = 24, the first vertex of quad 6. Orientation must be 0 to 3, or the index
    // lands in another quad. The steps are left to convert, since no width is known yet.
    m_first_vertex = (4 * (flip ? 1 : 0) + orientation) * vertices_per_quad;
    create_quad_buffers(8, m_vertex_array, m_vertex_buffer);
}

rgb_to_yuv_converter::~rgb_to_yuv_converter() {
    if (m_framebuffer.texture) glDeleteTextures(1, &m_framebuffer.texture);
    if (m_framebuffer.framebuffer) glDeleteFramebuffers(1, &m_framebuffer.framebuffer);
    if (m_vertex_buffer) glDeleteBuffers(1, &m_vertex_buffer);
    if (m_vertex_array) glDeleteVertexArrays(1, &m_vertex_array);
    m_program.reset();
}

void rgb_to_yuv_converter::set_color_params(int standard, int range) {
    // Both values index a 2 by 2 table, so they are checked before the lookup. New coefficients
    // take effect at the next convert, which uploads them for each plane.
    if (standard < 0 || standard > 1 || range < 0 || range > 1)
        VNT_THROW("rgb_to_yuv_converter: colour standard and range must be 0 or 1");
    const auto& table = color_coefficients[standard][range];
    m_y_coef = table[0];
    m_u_coef = table[1];
    m_v_coef = table[2];
}

// Quad and sampling steps must change together, or the four samples of a texel would run along the
// wrong axis. The framebuffer can stay, because its size depends only on the output size and
// layout.
void rgb_to_yuv_converter::set_orientation(int orientation, bool flip) {
    m_orientation = orientation;
    m_flip = flip;
    m_first_vertex = (4 * (flip ? 1 : 0) + orientation) * vertices_per_quad;
    update_steps();
}

void rgb_to_yuv_converter::update_steps() {
    // No conversion has set a size yet; convert calls this again once it has one.
    if (m_width == 0) return;
    const float step = 1.0f / static_cast<float>(m_width);
    float x = 0, y = 0;
    // The step points in the direction the texture coordinate moves as output x grows. In quad 1
    // the second coordinate falls from 1 to 0 from left to right, hence -step; in quad 5, its
    // flipped form, it rises. The flip does not affect orientations 0 and 2, whose rows run along
    // the first coordinate.
    switch (m_orientation) {
    case 0:
        x = step;
        break;
    case 1:
        y = m_flip ? step : -step;
        break;
    case 2:
        x = -step;
        break;
    case 3:
        y = m_flip ? -step : step;
        break;
    default:
        break;
    }
    m_luma_step[0] = x;
    m_luma_step[1] = y;
    // A chroma sample covers two source pixels, so its step is twice as long.
    m_chroma_step[0] = 2 * x;
    m_chroma_step[1] = 2 * y;
}

// For 10 x 5 the row is 16 bytes. Layout 0 needs 16 * (5 + 3) = 128 bytes. The other layout
// reserves 16 * 2 * 6 = 192, a little above the 16 * 11 = 176 that convert reads, because the
// height is rounded up to even here.
std::size_t rgb_to_yuv_converter::buffer_size(int width, int height) const {
    const std::size_t aligned = static_cast<std::size_t>((width + 7) / 8 * 8);
    const std::size_t rows = static_cast<std::size_t>(height);
    if (m_layout == 0) return aligned * (rows + (rows + 1) / 2);
    return aligned * 2 * ((rows + 1) / 2 * 2);
}

// Width and height are the output size in pixels. The planes are written into out's buffer, which
// is reused when large enough.
void rgb_to_yuv_converter::convert(GLuint texture, int width, int height, yuv_planes& out) {
    // A size below one pixel never draws (the initial stored size is 0 x 0).
    if (width < 1 || height < 1) return;
    // Rounded to 8 because four bytes share a texel and chroma rows are half as long: 10 becomes
    // 16, giving 4 luma and 2 chroma texels per row.
    const int aligned = (width + 7) / 8 * 8;
    const int chroma_rows = (height + 1) / 2;
    if (width != m_width || height != m_height) {
        if (m_framebuffer.texture) glDeleteTextures(1, &m_framebuffer.texture);
        if (m_framebuffer.framebuffer) glDeleteFramebuffers(1, &m_framebuffer.framebuffer);
        // Cleared before the new one is created, so if that throws, the destructor does not delete
        // the old names again.
        m_framebuffer = {};
        m_width = m_height = 0;
        // Layout 0 places U and V side by side below the luma rows, the other layout stacks them.
        // For height 6 that makes 9 or 12 rows.
        const int rows = m_layout == 0 ? height + chroma_rows : height + 2 * chroma_rows;
        m_framebuffer = create_framebuffer(static_cast<std::uint32_t>(aligned / 4), static_cast<std::uint32_t>(rows));
        // Stored only once the framebuffer exists, so a failed creation is retried next time.
        m_width = width;
        m_height = height;
        update_steps();
    }

    const std::size_t needed = buffer_size(width, height);
    // A reused buffer is overwritten, so anyone still holding the planes of an earlier call with
    // the same out sees them change.
    if (!out.buffer || out.size < needed) {
        out.buffer = std::shared_ptr<std::uint8_t>(new std::uint8_t[needed], std::default_delete<std::uint8_t[]>());
        out.size = needed;
    }

    // Flipped quads wind the opposite way from plain ones, so culling could drop one of the two
    // sets. Culling and blending both stay disabled after the call.
    glDisable(GL_CULL_FACE);
    glBindVertexArray(m_vertex_array);
    m_program->use();
    // Alpha carries the fourth plane byte here, and blending would treat it as opacity and mix the
    // values.
    glDisable(GL_BLEND);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    // These settings belong to the caller's texture and remain on it afterwards.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    m_program->set_int("in_texture", 0);
    m_program->set_vec2("pixel_step", m_luma_step[0], m_luma_step[1]);
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer.framebuffer);

    m_program->set_vec4("plane_coef", m_y_coef[0], m_y_coef[1], m_y_coef[2], m_y_coef[3]);
    // Luma fills the first height rows, one texel for every four bytes.
    glViewport(0, 0, aligned / 4, height);
    // With a width that is a multiple of 8 every luma sample sits on a texel centre, where linear
    // filtering reads that one texel: nearest filtering gives the same bytes for a fraction of the
    // sampling work. Chroma needs the linear filter to average its 2x2 blocks.
    const bool exact_luma = aligned == width;
    if (exact_luma) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    glDrawArrays(GL_TRIANGLE_STRIP, m_first_vertex, vertices_per_quad);
    if (exact_luma) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }

    m_program->set_vec2("pixel_step", m_chroma_step[0], m_chroma_step[1]);

    m_program->set_vec4("plane_coef", m_u_coef[0], m_u_coef[1], m_u_coef[2], m_u_coef[3]);
    // U starts right below the luma and is aligned / 8 texels wide, which is aligned / 2 bytes.
    glViewport(0, height, aligned / 8, chroma_rows);
    glDrawArrays(GL_TRIANGLE_STRIP, m_first_vertex, vertices_per_quad);

    m_program->set_vec4("plane_coef", m_v_coef[0], m_v_coef[1], m_v_coef[2], m_v_coef[3]);
    // Must match the row count chosen for the framebuffer and the offset of out.v below.
    if (m_layout == 0)
        glViewport(aligned / 8, height, aligned / 8, chroma_rows);
    else
        glViewport(0, height + chroma_rows, aligned / 8, chroma_rows);
    glDrawArrays(GL_TRIANGLE_STRIP, m_first_vertex, vertices_per_quad);

    // Reads all three planes at once and waits for the draws to finish. A row is aligned bytes, a
    // multiple of 8, so GL's default pack alignment of 4 adds no padding.
    glReadPixels(0, 0, static_cast<GLsizei>(m_framebuffer.width), static_cast<GLsizei>(m_framebuffer.height), GL_RGBA,
                 GL_UNSIGNED_BYTE, out.buffer.get());

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    m_program->unuse();

    // The plane pointers are plain addresses inside out.buffer and are valid only while it lives.
    // For 16 x 6, u is y + 96; v is u + 8 in layout 0 and u + 48 in the other.
    out.y = out.buffer.get();
    out.u = out.y + static_cast<std::size_t>(aligned) * height;
    out.v = out.u + (m_layout == 0 ? aligned / 2 : static_cast<std::size_t>(aligned) * chroma_rows);
    out.stride_y = aligned;
    // Chroma rows hold only aligned / 2 bytes, but they sit in framebuffer rows of full length, so
    // their stride equals the luma stride in both layouts.
    out.stride_u = aligned;
    out.stride_v = aligned;
}

} // namespace vnt::kpl
