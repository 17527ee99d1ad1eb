#include "vnt/neuro_beauty/makeup_render/renderer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <list>
#include <stdexcept>
#include <utility>

#include <fxr/fxr_gl/glraii.hpp>

#include "vnt/neuro_beauty/makeup_render/gl_state_guard.hpp"
#include "vnt/neuro_beauty/makeup_render/program.hpp"
#include "vnt/utils/gl/gl.hpp"

namespace vnt::makeup_render {

using neuro_beauty_lib::blend_t;

namespace {

// Linked programs kept per renderer, most recently used first.
constexpr std::size_t k_cached_programs = 8;

// The blend functions: orig is the colour so far, tone the layer texel; each returns
// mix(orig, X, tone.a). A condition "x < 0.5" is step(0.5, x): the second form from 0.5 on.
constexpr const char* k_prelude = R"(
precision mediump float;
vec3 blend_normal(vec3 o, vec4 t){return mix(o,t.rgb,t.a);}
vec3 blend_multiply(vec3 o, vec4 t){return mix(o,o*t.rgb,t.a);}
vec3 blend_darken(vec3 o, vec4 t){return mix(o,min(o,t.rgb),t.a);}
vec3 blend_screen(vec3 o, vec4 t){return mix(o,o+t.rgb-o*t.rgb,t.a);}
vec3 blend_lighten(vec3 o, vec4 t){return mix(o,max(o,t.rgb),t.a);}
vec3 blend_overlay(vec3 o, vec4 t){
 vec3 x=mix(2.*o*t.rgb,1.-2.*(1.-o)*(1.-t.rgb),step(0.5,o));
 return mix(o,x,t.a);}
vec3 blend_pinlight(vec3 o, vec4 t){
 vec3 x=mix(min(o,2.*t.rgb),max(o,2.*(t.rgb-0.5)),step(0.5,t.rgb));
 return mix(o,x,t.a);}
vec3 blend_hardlight(vec3 o, vec4 t){
 vec3 x=mix(2.*o*t.rgb,1.-2.*(1.-o)*(1.-t.rgb),step(0.5,t.rgb));
 return mix(o,x,t.a);}
vec3 blend_add(vec3 o, vec4 t){return mix(o,min(o+t.rgb,vec3(1.)),t.a);}
vec3 blend_softlight(vec3 o, vec4 t){
 vec3 x=mix(2.*o*t.rgb+o*o*(1.-2.*t.rgb),sqrt(o)*(2.*t.rgb-1.)+2.*o*(1.-t.rgb),step(0.5,t.rgb));
 return mix(o,x,t.a);}
vec3 blend_makeup(vec3 o, float f_red, vec4 t){return mix(o,f_red*t.rgb,t.a);}
vec3 blend_shadows(vec3 o, vec4 t, float alpha){return mix(o,2.*o*t.rgb/(o+t.rgb+0.0001),t.a*alpha);}
)";

// Head of main(): the face, its sharpened red, the mask and the second mask.
constexpr const char* k_main_head = R"(void main(){
vec3 face=texture2D(f,t.zw).rgb;
float face_r_sharp=9.*face.r
 -texture2D(f,t.zw+f_pix_size*vec2(-1.,-1.)).r-texture2D(f,t.zw+f_pix_size*vec2(0.,-1.)).r
 -texture2D(f,t.zw+f_pix_size*vec2(1.,-1.)).r-texture2D(f,t.zw+f_pix_size*vec2(-1.,0.)).r
 -texture2D(f,t.zw+f_pix_size*vec2(1.,0.)).r-texture2D(f,t.zw+f_pix_size*vec2(-1.,1.)).r
 -texture2D(f,t.zw+f_pix_size*vec2(0.,1.)).r-texture2D(f,t.zw+f_pix_size*vec2(1.,1.)).r;
vec3 c=face;
float mask=texture2D(m,t.zw).x;
vec2 uv2=(t.zw+m2uv.zw)*m2uv.xy;
float inside=(uv2.x<0.||uv2.x>1.||uv2.y<0.||uv2.y>1.)?0.:1.;
float mask2=max(mask-texture2D(m2,uv2).x*inside,0.);
)";

void set_mask_parameters() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

fxr::gl_texture_handle upload_mask(const cv::Mat& mask) {
    if (mask.type() != CV_32FC1 || mask.empty() || mask.step[0] % 4 != 0)
        throw std::invalid_argument("A makeup mask must be a non-empty one-channel float image");
    fxr::gl_texture_handle texture;
    glGenTextures(1, texture.gen_address());
    glBindTexture(GL_TEXTURE_2D, texture.get());
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_R32F, mask.cols, mask.rows);
    set_mask_parameters();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(mask.step[0] / 4));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, mask.cols, mask.rows, GL_RED, GL_FLOAT, mask.data);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return texture;
}

// A texture of size w x h and the given format on the active unit, filtered and clamped.
fxr::gl_texture_handle make_texture(GLenum format, int w, int h, GLint filter) {
    fxr::gl_texture_handle texture;
    glGenTextures(1, texture.gen_address());
    glBindTexture(GL_TEXTURE_2D, texture.get());
    glTexStorage2D(GL_TEXTURE_2D, 1, format, w, h);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

} // namespace

struct renderer::gl_objects {
    fxr::gl_texture_handle face_mask;
    fxr::gl_texture_handle face_mask2;
    std::list<std::pair<std::string, fxr::gl_program_handle>> programs;

    // The linked program of the two texts, built on first use.
    GLuint program(const std::string& vertex, const std::string& fragment) {
        const std::string key = vertex + '\0' + fragment;
        for (auto it = programs.begin(); it != programs.end(); ++it) {
            if (it->first == key) {
                programs.splice(programs.begin(), programs, it);
                return programs.front().second.get();
            }
        }
        fxr::gl_program_handle made = build_program(vertex, fragment);
        programs.emplace_front(key, std::move(made));
        if (programs.size() > k_cached_programs) programs.pop_back();
        return programs.front().second.get();
    }
};

const char* const mesh_vertex_shader =
    "#version 300 es\nlayout(location=0)in vec3 P;\nlayout(location=1)in vec2 T;\nout vec4 t;\n"
    "void main(){gl_Position=vec4(P,1.);t=vec4(T,P.xy*0.5+0.5);}";

std::string blend_function_name(blend_t code) {
    static const char* const names[] = {"normal",  "multiply", "darken",    "screen", "lighten",
                                        "overlay", "pinlight", "hardlight", "add",    "softlight"};
    const int i = static_cast<int>(code);
    return i >= 0 && i < 10 ? names[i] : "";
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    if (from.empty()) return text;
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

std::string mesh_fragment_shader(const blend_t* blends, const float* alphas, unsigned n_layers, unsigned n_blend) {
    std::string s = "#version 300 es\n";
    s += k_prelude;
    s += "\nlayout(location=0)out vec4 F;\n";
    s += "\nuniform sampler2D f,m,m2;\nuniform vec4 m2uv;\nuniform vec2 f_pix_size;\nuniform sampler2D\n";
    for (unsigned i = 0; i < n_layers; ++i) s += "t" + std::to_string(i) + ",";
    if (n_layers > 0) s.back() = ';';
    s += "in vec4 t;\n";
    s += k_main_head;
    n_blend = std::min(n_blend, n_layers);
    for (unsigned i = 0; i < n_blend; ++i)
        s += "c = blend_" + blend_function_name(blends[i]) + "(c,texture2D(t" + std::to_string(i) + ",t.xy));\n";
    s += "\nface = mix(face,c,mask);\n";
    for (unsigned i = n_blend; i < n_layers; ++i) {
        if (blends[i] == blend_t::eye_makeup) {
            s += "c = blend_makeup(c,face_r_sharp,texture2D(t" + std::to_string(i) + ",t.xy));\n";
        } else if (blends[i] == blend_t::eye_shadows) {
            char alpha[64];
            std::snprintf(alpha, sizeof alpha, "%f", static_cast<double>(alphas[i]));
            s += "c = blend_shadows(c,texture2D(t" + std::to_string(i) + ",t.xy),float(" + alpha + "));\n";
        }
    }
    s += "\n    F = vec4(mix(face,c,mask2),1.);\n    }\n    ";
    return replace_all(std::move(s), "texture2D", "texture");
}

renderer::renderer(frx::Reproject& model) : m_model(model) {}

renderer::renderer(renderer&& other) noexcept
    : m_model(other.m_model), m_gl(std::move(other.m_gl)), m_mask2_rect(other.m_mask2_rect) {}

renderer::~renderer() = default;

void renderer::setFaceMaskTex(const cv::Mat& mask) {
    if (!m_gl) m_gl = std::make_unique<gl_objects>();
    const gl_state_guard guard(1);
    m_gl->face_mask.reset();
    m_gl->face_mask = upload_mask(mask);
}

void renderer::setFaceMask2Tex(const cv::Mat& mask, cv::Rect rect) {
    if (!m_gl) m_gl = std::make_unique<gl_objects>();
    const gl_state_guard guard(1);
    m_gl->face_mask2.reset();
    m_gl->face_mask2 = upload_mask(mask);
    m_mask2_rect = rect;
}

void renderer::renderMeshMultiTex(cv::Mat& image, const cv::Mat* textures, const blend_t* blends, const float* alphas,
                                  unsigned n_layers, unsigned n_blend, const std::vector<float>& latents,
                                  const std::vector<cv::Vec4f>& vertices, int width, int height, cv::Rect roi) {
    if (n_layers == 0) return;
    if (image.type() != CV_8UC3 || !image.isContinuous())
        throw std::invalid_argument("The makeup target must be a continuous 8-bit RGB image");
    roi &= cv::Rect(0, 0, image.cols, image.rows);
    if (roi.empty()) return;
    for (unsigned i = 0; i < n_layers; ++i) {
        const cv::Mat& layer = textures[i];
        if (layer.empty() || layer.depth() != CV_8U || (layer.channels() != 3 && layer.channels() != 4) ||
            !layer.isContinuous())
            throw std::invalid_argument("A makeup layer must be a continuous 8-bit RGB or RGBA image");
    }

    // Mesh preparation.
    m_model.set_camera(static_cast<uint32_t>(width), static_cast<uint32_t>(height), m_model.field_of_view());
    const auto& uvs = m_model.uvs();
    std::vector<Eigen::Vector4f> points(vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i)
        points[i] = Eigen::Vector4f(vertices[i][0], vertices[i][1], vertices[i][2], vertices[i][3]);
    const std::vector<float> projected = m_model.project_vertices(latents, points);
    const std::size_t n = projected.size() / 3;
    if (uvs.size() < n) throw std::runtime_error("The head model has fewer texture coordinates than vertices");
    std::vector<float> vertex_data(n * 5);
    float z_min = std::numeric_limits<float>::max(), z_max = -std::numeric_limits<float>::max();
    for (std::size_t i = 0; i < n; ++i) {
        float* v = &vertex_data[i * 5];
        v[0] = (projected[3 * i] - static_cast<float>(roi.x)) / static_cast<float>(roi.width) * 2.0f - 1.0f;
        v[1] = (projected[3 * i + 1] - static_cast<float>(roi.y)) / static_cast<float>(roi.height) * 2.0f - 1.0f;
        v[2] = projected[3 * i + 2];
        v[3] = uvs[i][0];
        v[4] = uvs[i][1];
        z_min = std::min(z_min, v[2]);
        z_max = std::max(z_max, v[2]);
    }
    for (std::size_t i = 0; i < n; ++i) {
        float& z = vertex_data[i * 5 + 2];
        // Nearest at -1, farthest at +1 (a flat mesh stays at 0).
        z = z_max > z_min ? z * 2.0f / (z_max - z_min) + (z_min + z_max) / (z_min - z_max) : 0.0f;
    }
    const auto& triangles = m_model.triangles();
    std::vector<uint16_t> index_data;
    index_data.reserve(triangles.size() * 3);
    for (const auto& t : triangles)
        for (const int v : t) index_data.push_back(static_cast<uint16_t>(v & 0xffff));

    if (!m_gl) m_gl = std::make_unique<gl_objects>();
    const gl_state_guard guard(3 + n_layers);

    const GLuint program = m_gl->program(mesh_vertex_shader, mesh_fragment_shader(blends, alphas, n_layers, n_blend));
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "f"), 0);
    glUniform1i(glGetUniformLocation(program, "m"), 1);
    glUniform1i(glGetUniformLocation(program, "m2"), 2);
    for (unsigned i = 0; i < n_layers; ++i)
        glUniform1i(glGetUniformLocation(program, ("t" + std::to_string(i)).c_str()), static_cast<GLint>(3 + i));
    const cv::Rect r2 = m_mask2_rect;
    // Without a second-mask rectangle every position falls outside it: mask2 = mask.
    const float m2uv[4] = {r2.width > 0 ? static_cast<float>(roi.width) / static_cast<float>(r2.width) : 1.0f,
                           r2.height > 0 ? static_cast<float>(roi.height) / static_cast<float>(r2.height) : 1.0f,
                           r2.width > 0 ? static_cast<float>(roi.x - r2.x) / static_cast<float>(roi.width) : -2.0f,
                           r2.height > 0 ? static_cast<float>(roi.y - r2.y) / static_cast<float>(roi.height) : -2.0f};
    glUniform4fv(glGetUniformLocation(program, "m2uv"), 1, m2uv);
    const float pix[2] = {1.0f / static_cast<float>(roi.width), 1.0f / static_cast<float>(roi.height)};
    glUniform2fv(glGetUniformLocation(program, "f_pix_size"), 1, pix);

    fxr::gl_buffer_handle vertex_buffer, index_buffer;
    glGenBuffers(1, vertex_buffer.gen_address());
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer.get());
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertex_data.size() * sizeof(float)), vertex_data.data(),
                 GL_STREAM_DRAW);
    fxr::gl_vertex_array_handle vertex_array;
    glGenVertexArrays(1, vertex_array.gen_address());
    glBindVertexArray(vertex_array.get());
    glGenBuffers(1, index_buffer.gen_address());
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer.get());
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(index_data.size() * sizeof(uint16_t)),
                 index_data.data(), GL_STREAM_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(12));

    // The face region as colour target, uploaded straight from the image rows.
    glActiveTexture(GL_TEXTURE0);
    fxr::gl_texture_handle face = make_texture(GL_RGB8, roi.width, roi.height, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, (image.cols * 3) % 4 == 0 ? 4 : 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, image.cols);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, roi.width, roi.height, GL_RGB, GL_UNSIGNED_BYTE,
                    image.ptr<uchar>(roi.y) + static_cast<std::size_t>(roi.x) * 3);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    fxr::gl_renderbuffer_handle depth;
    glGenRenderbuffers(1, depth.gen_address());
    glBindRenderbuffer(GL_RENDERBUFFER, depth.get());
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, roi.width, roi.height);
    fxr::gl_framebuffer_handle framebuffer;
    glGenFramebuffers(1, framebuffer.gen_address());
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, face.get(), 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth.get());
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        throw std::runtime_error("The makeup framebuffer is incomplete");
    // An unchanged copy of the face for sampler f, read while the pass writes the face texture.
    fxr::gl_texture_handle face_copy = make_texture(GL_RGB8, roi.width, roi.height, GL_NEAREST);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, roi.width, roi.height);

    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, m_gl->face_mask.get());
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, m_gl->face_mask2.get());
    std::vector<fxr::gl_texture_handle> layers(n_layers);
    for (unsigned i = 0; i < n_layers; ++i) {
        const cv::Mat& layer = textures[i];
        const bool rgb = layer.channels() == 3;
        glActiveTexture(GL_TEXTURE3 + i);
        layers[i] = make_texture(rgb ? GL_RGB8 : GL_RGBA8, layer.cols, layer.rows, GL_LINEAR);
        glPixelStorei(GL_UNPACK_ALIGNMENT, rgb && (layer.cols * 3) % 4 != 0 ? 1 : 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, layer.cols, layer.rows, rgb ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE,
                        layer.data);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }

    glViewport(0, 0, roi.width, roi.height);
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CW);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    const GLfloat far_depth = 1.0f;
    glClearBufferfv(GL_DEPTH, 0, &far_depth);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(index_data.size()), GL_UNSIGNED_SHORT, nullptr);

    std::vector<uint8_t> pixels(static_cast<std::size_t>(roi.width) * roi.height * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer.get());
    glReadPixels(0, 0, roi.width, roi.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    const uint8_t* p = pixels.data();
    for (int y = roi.y; y < roi.y + roi.height; ++y) {
        cv::Vec3b* row = image.ptr<cv::Vec3b>(y);
        for (int x = roi.x; x < roi.x + roi.width; ++x, p += 4) row[x] = cv::Vec3b(p[0], p[1], p[2]);
    }
}

} // namespace vnt::makeup_render
