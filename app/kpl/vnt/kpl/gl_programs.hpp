#pragma once
// OpenGL building blocks of the offscreen layer: shader programs with a uniform location cache,
// the shader texts, the textured quads, a framebuffer factory and the RGB to YUV converter.
// Everything here must run on a thread whose GL context is current.
#include <glad/gl.h>

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace vnt::kpl {

// Shader sources without the version line (createShaderProgram adds it).
extern const char* const texture_vertex_shader;
extern const char* const texture_fragment_shader;
extern const char* const converter_vertex_shader;
extern const char* const converter_fragment_shader;

// Quads of 4 vertices (x, y, z, u, v) drawn as triangle strips; quad q starts at vertex 4q.
// Quad 0 maps texture row v = 0 to the top of the viewport; quads 1 to 3 add quarter turns to it;
// quads 4 to 7 are quads 0, 3, 2 and 1 without the vertical flip.
constexpr int floats_per_vertex = 5;
constexpr int vertices_per_quad = 4;
extern const float quad_vertices[8 * vertices_per_quad * floats_per_vertex];

// Sets and enables attribute 0 (position, 3 floats) and 1 (texture coordinate, 2 floats) of the
// bound vertex array over the bound array buffer.
void set_quad_attributes();

// Makes a vertex array and a buffer holding the first `quads` quads; both are unbound afterwards.
void create_quad_buffers(int quads, GLuint& vertex_array, GLuint& vertex_buffer);

class shader_program {
public:
    explicit shader_program(GLuint program) : m_program(program) {}
    ~shader_program();
    shader_program(const shader_program&) = delete;
    shader_program& operator=(const shader_program&) = delete;

    GLuint name() const { return m_program; }
    void use() const;
    void unuse() const;
    // Locations are cached by the address of `name`: pass string literals.
    GLint uniform_location(const char* name);
    void set_int(const char* name, GLint value);
    void set_vec2(const char* name, float x, float y);
    void set_vec4(const char* name, float x, float y, float z, float w);

private:
    GLuint m_program = 0;
    std::unordered_map<const char*, GLint> m_uniforms;
};

// Compiles and links the two sources behind the version line; throws std::runtime_error with the
// GL info log when a stage fails to compile or the program fails to link.
std::unique_ptr<shader_program> createShaderProgram(const char* vertex_source, const char* fragment_source);

struct gl_framebuffer {
    GLuint framebuffer = 0;
    GLuint texture = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A framebuffer with one RGBA8 colour texture (linear filtering); framebuffer 0 is bound afterwards.
gl_framebuffer create_framebuffer(std::uint32_t width, std::uint32_t height);

const char* framebuffer_status_name(GLenum status);

// Throws std::runtime_error "<message>\n<detail>\n"; a null part and its line feed are left out.
[[noreturn]] void throw_gl_error(const char* message, const char* detail);

// The output of one conversion; the plane pointers point into `buffer`.
struct yuv_planes {
    std::shared_ptr<std::uint8_t> buffer;
    std::uint64_t size = 0;
    std::uint8_t* y = nullptr;
    std::uint8_t* u = nullptr;
    std::uint8_t* v = nullptr;
    std::int32_t stride_y = 0;
    std::int32_t stride_u = 0;
    std::int32_t stride_v = 0;
};

// Turns an RGBA texture into planar YUV on the GPU: every output RGBA pixel packs four samples of
// one plane. Layout 0 puts U and V side by side below Y, layout 1 puts V below U.
class rgb_to_yuv_converter {
public:
    // standard: 0 BT.601, 1 BT.709; range: 0 full, 1 video; orientation 0..3; layout 0 or 1.
    rgb_to_yuv_converter(int standard, int range, int orientation, bool flip, int layout);
    ~rgb_to_yuv_converter();
    rgb_to_yuv_converter(const rgb_to_yuv_converter&) = delete;
    rgb_to_yuv_converter& operator=(const rgb_to_yuv_converter&) = delete;

    void set_color_params(int standard, int range);
    void set_orientation(int orientation, bool flip);
    std::size_t buffer_size(int width, int height) const;
    // Converts `texture` of width x height into `out`, reusing its buffer when large enough.
    void convert(GLuint texture, int width, int height, yuv_planes& out);

    int first_vertex() const { return m_first_vertex; }
    const gl_framebuffer& framebuffer() const { return m_framebuffer; }

private:
    void update_steps();

    GLuint m_vertex_buffer = 0;
    GLuint m_vertex_array = 0;
    int m_first_vertex = 0;
    int m_width = 0;
    int m_height = 0;
    const float* m_y_coef = nullptr;
    const float* m_u_coef = nullptr;
    const float* m_v_coef = nullptr;
    float m_luma_step[2] = {0, 0};
    float m_chroma_step[2] = {0, 0};
    int m_orientation = 0;
    bool m_flip = false;
    int m_layout = 0;
    gl_framebuffer m_framebuffer;
    std::unique_ptr<shader_program> m_program;
};

} // namespace vnt::kpl
