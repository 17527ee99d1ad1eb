#include "vnt/neuro_beauty/makeup_render/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <list>
#include <stdexcept>
#include <utility>

#include <fxr/fxr_gl/glraii.hpp>
#include <opencv2/imgproc.hpp>

#include "vnt/head_model/morph_tables.hpp"
#include "vnt/neuro_beauty/makeup_render/gl_state_guard.hpp"
#include "vnt/neuro_beauty/makeup_render/lut_texture.hpp"
#include "vnt/neuro_beauty/makeup_render/program.hpp"
#include "vnt/utils/error.hpp"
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

// Head of main(): the pixel's coordinates from the mesh's pass (uncovered pixels keep the face),
// the face, its sharpened red, the mask and the second mask.
constexpr const char* k_main_head = R"(void main(){
vec2 uv=texelFetch(uvs,ivec2(gl_FragCoord.xy),0).xy;
if(uv.x<0.)discard;
vec4 t=vec4(uv,gl_FragCoord.xy*f_pix_size);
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
        VNT_THROW_ARGUMENT("A makeup mask must be a non-empty one-channel float image");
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

constexpr const char* k_lut_vertex =
    "#version 300 es\nout vec2 v_tex_coord;\n"
    "void main(){vec2 pos=vec2(-1.+4.*float(gl_VertexID&1),-1.+2.*float(gl_VertexID&2));"
    "gl_Position=vec4(pos,0.,1.);v_tex_coord=pos*0.5+0.5;}";
constexpr const char* k_lut_fragment =
    "#version 300 es\nprecision mediump float;\nprecision lowp sampler3D;\nlayout(location=0)out vec4 out_color;\n"
    "uniform sampler2D u_source_image;\nuniform sampler3D u_color_texture;\nuniform vec2 lut_sa;\nin vec2 "
    "v_tex_coord;\n"
    "void main(){vec3 c=texture(u_source_image,v_tex_coord).rgb;"
    "out_color=texture(u_color_texture,c*lut_sa.x+lut_sa.y);}";
constexpr const char* k_lut_masked_fragment =
    "#version 300 es\nprecision mediump float;\nprecision lowp sampler3D;\nlayout(location=0)out vec4 out_color;\n"
    "uniform sampler2D u_source_image;\nuniform sampler3D u_color_texture;\nuniform sampler2D u_mask_image;\n"
    "uniform vec2 lut_sa;\nin vec2 v_tex_coord;\n"
    "void main(){vec3 c=texture(u_source_image,v_tex_coord).rgb;"
    "float mask=clamp(texture(u_mask_image,v_tex_coord).x,0.,1.);"
    "out_color=vec4(mix(c,texture(u_color_texture,c*lut_sa.x+lut_sa.y).rgb,mask),1.);}";
constexpr const char* k_lashes_vertex =
    "#version 300 es\nlayout(location=0)in vec4 P;\nuniform vec4 mask_t;\nout vec4 t;\n"
    "void main(){gl_Position=vec4(P.xy,0.,1.);t=vec4(P.zw,(P.xy*0.5+0.5)*mask_t.xy+mask_t.zw);}";
constexpr const char* k_lashes_fragment =
    "#version 300 es\nprecision lowp float;\nlayout(location=0)out vec4 F;\nuniform sampler2D s,m;\n"
    "uniform float bias;\nin vec4 t;\n"
    "void main(){vec4 c=texture(s,t.xy,bias);c.w=c.w*texture(m,t.zw).x;F=c;}";

// Uploads rect of image (8-bit RGB) at (x, y) of the bound RGBA8 2-D texture, alpha 255. llvmpipe
// keeps a 2-D RGB8 texture at four bytes a texel and widens RGB rows texel by texel (about 5 ms for
// a 1920x1080 frame on two cores), against under 2 ms for OpenCV's conversion into scratch and the
// plain copy of RGBA rows.
void upload_rgba(const cv::Mat& image, const cv::Rect& rect, int x, int y, std::vector<uint8_t>& scratch) {
    scratch.resize(static_cast<std::size_t>(rect.area()) * 4);
    cv::Mat rgba(rect.height, rect.width, CV_8UC4, scratch.data());
    cv::cvtColor(image(rect), rgba, cv::COLOR_RGB2RGBA);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, rect.width, rect.height, GL_RGBA, GL_UNSIGNED_BYTE, scratch.data());
}

// Reads the bound framebuffer's rect-sized RGBA pixels from its origin back into rect of image.
void read_back(cv::Mat& image, const cv::Rect& rect, std::vector<uint8_t>& scratch) {
    scratch.resize(static_cast<std::size_t>(rect.area()) * 4);
    glReadPixels(0, 0, rect.width, rect.height, GL_RGBA, GL_UNSIGNED_BYTE, scratch.data());
    cv::Mat target = image(rect);
    cv::cvtColor(cv::Mat(rect.height, rect.width, CV_8UC4, scratch.data()), target, cv::COLOR_RGBA2RGB);
}

// The pixels of an image of image_size that sampling a mask of mask_size stretched over it (linear,
// at pixel centres) can give a value above 0 at, when only box of the mask is above 0; one pixel
// more each way for rounding.
cv::Rect stretched_reach(const cv::Rect& box, cv::Size mask_size, cv::Size image_size) {
    if (box.empty()) return {};
    const auto reach = [](int first, int last, int mask_n, int image_n) {
        // Texel position of pixel x: (x + 0.5) * mask_n / image_n - 0.5; the linear footprint of a
        // position u is floor(u) and floor(u) + 1, so u in [first - 1, last + 1) reaches the box.
        const double scale = static_cast<double>(image_n) / mask_n;
        const int lo = static_cast<int>(std::floor((first - 0.5) * scale - 0.5)) - 1;
        const int hi = static_cast<int>(std::ceil((last + 1.5) * scale - 0.5)) + 1;
        return std::pair{std::max(lo, 0), std::min(hi, image_n - 1)};
    };
    const auto [x0, x1] = reach(box.x, box.x + box.width - 1, mask_size.width, image_size.width);
    const auto [y0, y1] = reach(box.y, box.y + box.height - 1, mask_size.height, image_size.height);
    if (x1 < x0 || y1 < y0) return {};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// The mask texels that linear sampling at the centres of rect's pixels reads (one more each way).
cv::Rect sampled_texels(const cv::Rect& rect, cv::Size mask_size, cv::Size image_size) {
    const auto texels = [](int first, int last, int mask_n, int image_n) {
        const double scale = static_cast<double>(mask_n) / image_n;
        const int lo = static_cast<int>(std::floor((first + 0.5) * scale - 0.5)) - 1;
        const int hi = static_cast<int>(std::floor((last + 0.5) * scale - 0.5)) + 2;
        return std::pair{std::max(lo, 0), std::min(hi, mask_n - 1)};
    };
    const auto [x0, x1] = texels(rect.x, rect.x + rect.width - 1, mask_size.width, image_size.width);
    const auto [y0, y1] = texels(rect.y, rect.y + rect.height - 1, mask_size.height, image_size.height);
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

void require_rgb(const cv::Mat& image) {
    if (image.type() != CV_8UC3 || !image.isContinuous())
        VNT_THROW_ARGUMENT("The makeup target must be a continuous 8-bit RGB image");
}

} // namespace

float lash_bias(int width) {
    return std::clamp((static_cast<float>(width) - 400.0f) / 500.0f * -0.3f - 0.2f, -0.5f, -0.2f);
}

cv::Rect lash_box(float min_x, float min_y, float max_x, float max_y) {
    const int x0 = static_cast<int>(min_x), y0 = static_cast<int>(min_y);
    const int w = std::max(static_cast<int>(max_x + 0.5f) - x0, 1);
    const int h = std::max(static_cast<int>(max_y + 0.5f) - y0, 1);
    return {x0, y0, w, h};
}

namespace {

// A texture kept from call to call: made again only for another format or size. Fresh storage
// costs a page fault on each of its pages at the first write, which a caller at the frame rate would
// pay on every frame.
struct kept_texture {
    fxr::gl_texture_handle handle;
    GLenum format = 0;
    int width = 0, height = 0;
};

// The kept texture of this format and size, bound on the active unit with the given filter; its
// texels are those of the last call (the callers write every texel they read).
GLuint bind_kept(kept_texture& kept, GLenum format, int w, int h, GLint filter) {
    if (!kept.handle || kept.format != format || kept.width != w || kept.height != h) {
        kept.handle = make_texture(format, w, h, filter);
        kept.format = format;
        kept.width = w;
        kept.height = h;
        return kept.handle.get();
    }
    glBindTexture(GL_TEXTURE_2D, kept.handle.get());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    return kept.handle.get();
}

// The kept framebuffer drawing into texture (and the depth renderbuffer, when not 0), bound to
// GL_FRAMEBUFFER. The attachments are made on every call: a texture made again may get the name of
// the one it replaced, so a name says nothing about what the framebuffer still holds.
void bind_kept(fxr::gl_framebuffer_handle& kept, GLuint texture, GLuint depth = 0) {
    if (!kept) glGenFramebuffers(1, kept.gen_address());
    glBindFramebuffer(GL_FRAMEBUFFER, kept.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        VNT_THROW("The makeup framebuffer is incomplete");
}

// A buffer kept from call to call; its storage is specified again only when it must grow.
struct kept_buffer {
    fxr::gl_buffer_handle handle;
    std::size_t bytes = 0;
};

// Binds the kept buffer to target and writes bytes of data at its start.
void fill_kept(kept_buffer& kept, GLenum target, const void* data, std::size_t bytes) {
    if (!kept.handle) glGenBuffers(1, kept.handle.gen_address());
    glBindBuffer(target, kept.handle.get());
    if (bytes > kept.bytes) {
        glBufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_DYNAMIC_DRAW);
        kept.bytes = bytes;
    } else {
        glBufferSubData(target, 0, static_cast<GLsizeiptr>(bytes), data);
    }
}

// The objects of one kind of pass, kept from call to call.
struct pass_objects {
    kept_texture target, source, mask, copy;
    fxr::gl_framebuffer_handle framebuffer;
    // The mesh pass's layer coordinates of each pixel and their framebuffer (with the depth).
    kept_texture coordinates;
    fxr::gl_framebuffer_handle coordinates_framebuffer;
    kept_buffer vertices, indices;
    fxr::gl_vertex_array_handle vertex_array;
    fxr::gl_renderbuffer_handle depth;
    int depth_width = 0, depth_height = 0;
    std::vector<kept_texture> layers;

    GLuint bind_vertex_array() {
        if (!vertex_array) glGenVertexArrays(1, vertex_array.gen_address());
        glBindVertexArray(vertex_array.get());
        return vertex_array.get();
    }
    // The depth renderbuffer of this size, made again only for another size.
    GLuint depth_of(int w, int h) {
        if (!depth || depth_width != w || depth_height != h) {
            depth.reset();
            glGenRenderbuffers(1, depth.gen_address());
            glBindRenderbuffer(GL_RENDERBUFFER, depth.get());
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, w, h);
            depth_width = w;
            depth_height = h;
        }
        return depth.get();
    }
};

// The colour table as last built, with the picture it was built from.
struct kept_lut {
    lut_texture table;
    std::vector<uint8_t> picture;
    int width = 0, height = 0;
};

} // namespace

struct renderer::gl_objects {
    // The textures, framebuffers and buffers of each pass, from call to call until the renderer goes.
    pass_objects lut_pass, lashes_pass, mesh_pass;
    kept_lut lut;
    fxr::gl_texture_handle face_mask;
    fxr::gl_texture_handle face_mask2;
    fxr::gl_texture_handle lashes;
    int lashes_width = 0, lashes_height = 0;
    // The pixels the lashes texture holds.
    std::vector<uint8_t> lashes_pixels;
    // Staging memory of uploads and read-backs, kept between calls.
    std::vector<uint8_t> upload, download;
    std::list<std::pair<std::string, fxr::gl_program_handle>> programs;
    // The mesh pass's program writing the layer coordinates, the same for every layer set.
    fxr::gl_program_handle coordinates_program;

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
    "#version 300 es\nlayout(location=0)in vec3 P;\nlayout(location=1)in vec2 T;\nout vec2 t;\n"
    "void main(){gl_Position=vec4(P,1.);t=T;}";
const char* const mesh_coordinates_shader =
    "#version 300 es\nprecision highp float;\nlayout(location=0)out vec4 F;\nin vec2 t;\n"
    "void main(){F=vec4(t,0.,0.);}";
const char* const box_vertex_shader =
    "#version 300 es\nvoid main(){gl_Position=vec4(-1.+4.*float(gl_VertexID&1),-1.+2.*float(gl_VertexID&2),0.,1.);}";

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
    s += "uniform highp sampler2D uvs;\n";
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

unsigned renderer::lashes_texture() const { return m_gl ? m_gl->lashes.get() : 0; }

void renderer::applyLutGl(cv::Mat& image, const cv::Mat& lut, const std::string& name, bool use_mask,
                          const cv::Mat& mask) {
    require_rgb(image);
    if (image.empty()) return;
    if (!lut.isContinuous() || lut.depth() != CV_8U) throw std::runtime_error("Bad LUT texture image format: " + name);
    if (use_mask && (mask.type() != CV_32FC1 || mask.empty() || !mask.isContinuous()))
        VNT_THROW_ARGUMENT("The LUT mask must be a continuous one-channel float image");
    if (!m_gl) m_gl = std::make_unique<gl_objects>();
    const gl_state_guard guard(3);
    kept_lut& kept = m_gl->lut;
    const std::size_t lut_bytes = lut.total() * lut.elemSize();
    // The engine hands the same table on every frame: it is built again only when it changes.
    if (!kept.table.texture || kept.width != lut.cols || kept.height != lut.rows ||
        !std::equal(lut.data, lut.data + lut_bytes, kept.picture.begin(), kept.picture.end())) {
        kept.picture.clear();
        kept.table = make_lut_texture(lut.data, lut.cols, lut.rows, lut.channels(), name);
        kept.picture.assign(lut.data, lut.data + lut_bytes);
        kept.width = lut.cols;
        kept.height = lut.rows;
    }
    const lut_texture& table = kept.table;
    // Where the mask is 0 the pass gives the image back: it draws only the pixels the mask's
    // elements above 0 reach, reading only the image and mask parts that those pixels sample.
    const cv::Size size = image.size();
    cv::Rect area(0, 0, image.cols, image.rows);
    if (use_mask) area = stretched_reach(cv::boundingRect(mask > 0.0f), mask.size(), size);
    if (area.empty()) return;
    const GLuint program = m_gl->program(k_lut_vertex, use_mask ? k_lut_masked_fragment : k_lut_fragment);
    glUseProgram(program);

    pass_objects& pass = m_gl->lut_pass;
    const GLuint output = bind_kept(pass.target, GL_RGBA8, area.width, area.height, GL_NEAREST);
    glActiveTexture(GL_TEXTURE0);
    // The image keeps its full size as a texture (the pass samples it at full-frame coordinates);
    // only the area and the one pixel around it that linear sampling reads are uploaded.
    bind_kept(pass.source, GL_RGBA8, image.cols, image.rows, GL_LINEAR);
    const cv::Rect read =
        cv::Rect(area.x - 1, area.y - 1, area.width + 2, area.height + 2) & cv::Rect(0, 0, image.cols, image.rows);
    upload_rgba(image, read, read.x, read.y, m_gl->upload);
    if (use_mask) {
        glActiveTexture(GL_TEXTURE2);
        bind_kept(pass.mask, GL_R32F, mask.cols, mask.rows, GL_LINEAR);
        const cv::Rect texels = sampled_texels(area, mask.size(), size);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, mask.cols);
        glTexSubImage2D(GL_TEXTURE_2D, 0, texels.x, texels.y, texels.width, texels.height, GL_RED, GL_FLOAT,
                        mask.ptr<float>(texels.y) + texels.x);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_3D, table.texture.get());
    glActiveTexture(GL_TEXTURE0);
    glUniform1i(glGetUniformLocation(program, "u_source_image"), 0);
    glUniform1i(glGetUniformLocation(program, "u_color_texture"), 1);
    // 0 and 1 land on the centres of the first and last texel of the table's edge.
    const float n = static_cast<float>(table.edge);
    glUniform2f(glGetUniformLocation(program, "lut_sa"), (n - 1.0f) / n, 0.5f / n);
    if (use_mask) glUniform1i(glGetUniformLocation(program, "u_mask_image"), 2);
    pass.bind_vertex_array();
    bind_kept(pass.framebuffer, output);
    // The full frame's viewport, shifted so that the area lands on the area-sized framebuffer: the
    // triangle's coordinates stay those of the whole image.
    glViewport(-area.x, -area.y, image.cols, image.rows);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    read_back(image, area, m_gl->download);
    glBindVertexArray(0);
}

void renderer::setLashesTex(const cv::Mat& lashes) {
    if (lashes.type() != CV_8UC4 || lashes.empty() || !lashes.isContinuous())
        VNT_THROW_ARGUMENT("The lashes texture must be a continuous 8-bit RGBA image");
    if (!m_gl) m_gl = std::make_unique<gl_objects>();
    const std::size_t bytes = lashes.total() * 4;
    const bool same_size = m_gl->lashes && m_gl->lashes_width == lashes.cols && m_gl->lashes_height == lashes.rows;
    if (same_size &&
        std::equal(lashes.data, lashes.data + bytes, m_gl->lashes_pixels.begin(), m_gl->lashes_pixels.end()))
        return;
    const gl_state_guard guard(1);
    if (same_size) {
        glBindTexture(GL_TEXTURE_2D, m_gl->lashes.get());
    } else {
        m_gl->lashes.reset();
        glGenTextures(1, m_gl->lashes.gen_address());
        glBindTexture(GL_TEXTURE_2D, m_gl->lashes.get());
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, lashes.cols, lashes.rows, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        m_gl->lashes_width = lashes.cols;
        m_gl->lashes_height = lashes.rows;
    }
    m_gl->lashes_pixels.clear();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, lashes.cols, lashes.rows, GL_RGBA, GL_UNSIGNED_BYTE, lashes.data);
    glGenerateMipmap(GL_TEXTURE_2D);
    m_gl->lashes_pixels.assign(lashes.data, lashes.data + bytes);
}

void renderer::renderLashes(cv::Mat& image, const std::vector<float>& latents,
                            const std::vector<cv::Vec4f>& lash_vertices, cv::Rect face_rect) {
    require_rgb(image);
    if (!m_gl || !m_gl->lashes || face_rect.width <= 0 || face_rect.height <= 0) return;
    const std::shared_ptr<const morph_tables> tables = load_morph_tables();
    const auto& uvs = tables->lashes.uv;
    const auto& indices = tables->lashes.triangles;
    if (lash_vertices.size() != uvs.size())
        VNT_THROW_ARGUMENT("renderLashes needs one vertex per lash texture coordinate (" + std::to_string(uvs.size()) +
                           ")");
    m_model.set_camera(static_cast<uint32_t>(image.cols), static_cast<uint32_t>(image.rows), m_model.field_of_view());
    std::vector<Eigen::Vector4f> points(lash_vertices.size());
    for (std::size_t i = 0; i < lash_vertices.size(); ++i)
        points[i] = Eigen::Vector4f(lash_vertices[i][0], lash_vertices[i][1], lash_vertices[i][2], lash_vertices[i][3]);
    const std::vector<float> projected = m_model.project_vertices(latents, points);
    const std::size_t n = std::min(projected.size() / 3, uvs.size());
    float min_x = std::numeric_limits<float>::max(), min_y = min_x, max_x = -min_x, max_y = -min_x;
    for (std::size_t i = 0; i < n; ++i) {
        min_x = std::min(min_x, projected[3 * i]);
        max_x = std::max(max_x, projected[3 * i]);
        min_y = std::min(min_y, projected[3 * i + 1]);
        max_y = std::max(max_y, projected[3 * i + 1]);
    }
    if (n == 0) return;
    const cv::Rect whole = lash_box(min_x, min_y, max_x, max_y);
    const cv::Rect box = whole & cv::Rect(0, 0, image.cols, image.rows);
    if (box.empty()) return;
    std::vector<float> vertex_data(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        vertex_data[4 * i] =
            (projected[3 * i] - static_cast<float>(box.x)) / static_cast<float>(box.width) * 2.0f - 1.0f;
        vertex_data[4 * i + 1] =
            (projected[3 * i + 1] - static_cast<float>(box.y)) / static_cast<float>(box.height) * 2.0f - 1.0f;
        vertex_data[4 * i + 2] = uvs[i][0];
        vertex_data[4 * i + 3] = uvs[i][1];
    }

    const gl_state_guard guard(2);
    const GLuint program = m_gl->program(k_lashes_vertex, k_lashes_fragment);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "s"), 0);
    glUniform1i(glGetUniformLocation(program, "m"), 1);
    glUniform1f(glGetUniformLocation(program, "bias"), lash_bias(whole.width));
    const float fw = static_cast<float>(face_rect.width), fh = static_cast<float>(face_rect.height);
    const float mask_t[4] = {static_cast<float>(box.width) / fw, static_cast<float>(box.height) / fh,
                             static_cast<float>(box.x - face_rect.x) / fw,
                             static_cast<float>(box.y - face_rect.y) / fh};
    glUniform4fv(glGetUniformLocation(program, "mask_t"), 1, mask_t);

    pass_objects& pass = m_gl->lashes_pass;
    fill_kept(pass.vertices, GL_ARRAY_BUFFER, vertex_data.data(), vertex_data.size() * sizeof(float));
    pass.bind_vertex_array();
    fill_kept(pass.indices, GL_ELEMENT_ARRAY_BUFFER, indices.data(), indices.size() * sizeof(uint16_t));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 16, nullptr);

    glActiveTexture(GL_TEXTURE0);
    const GLuint target = bind_kept(pass.target, GL_RGBA8, box.width, box.height, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    upload_rgba(image, box, 0, 0, m_gl->upload);
    bind_kept(pass.framebuffer, target);
    glViewport(0, 0, box.width, box.height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquation(GL_FUNC_ADD);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindTexture(GL_TEXTURE_2D, m_gl->lashes.get());
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, m_gl->face_mask.get());
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_SHORT, nullptr);
    read_back(image, box, m_gl->download);
    glBindVertexArray(0);
}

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
        VNT_THROW_ARGUMENT("The makeup target must be a continuous 8-bit RGB image");
    roi &= cv::Rect(0, 0, image.cols, image.rows);
    if (roi.empty()) return;
    for (unsigned i = 0; i < n_layers; ++i) {
        const cv::Mat& layer = textures[i];
        if (layer.empty() || layer.depth() != CV_8U || (layer.channels() != 3 && layer.channels() != 4) ||
            !layer.isContinuous())
            VNT_THROW_ARGUMENT("A makeup layer must be a continuous 8-bit RGB or RGBA image");
    }

    // Mesh preparation.
    m_model.set_camera(static_cast<uint32_t>(width), static_cast<uint32_t>(height), m_model.field_of_view());
    const auto& uvs = m_model.uvs();
    std::vector<Eigen::Vector4f> points(vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i)
        points[i] = Eigen::Vector4f(vertices[i][0], vertices[i][1], vertices[i][2], vertices[i][3]);
    const std::vector<float> projected = m_model.project_vertices(latents, points);
    const std::size_t n = projected.size() / 3;
    if (uvs.size() < n) VNT_THROW("The head model has fewer texture coordinates than vertices");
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
    const GLuint coordinates_unit = 3 + n_layers;
    const gl_state_guard guard(coordinates_unit + 1);
    pass_objects& pass = m_gl->mesh_pass;

    // The mesh, depth-tested, writes the layer coordinates of each pixel it covers (the others keep
    // -1). Its thousands of small triangles leave llvmpipe's pixel blocks partly covered, each block
    // shaded whole: the layers' shader runs after, once per covered pixel of the box, not per block.
    // The layers' program first: a text that does not build throws before anything is made or drawn.
    const GLuint program = m_gl->program(box_vertex_shader, mesh_fragment_shader(blends, alphas, n_layers, n_blend));
    if (!m_gl->coordinates_program)
        m_gl->coordinates_program = build_program(mesh_vertex_shader, mesh_coordinates_shader);
    glUseProgram(m_gl->coordinates_program.get());
    fill_kept(pass.vertices, GL_ARRAY_BUFFER, vertex_data.data(), vertex_data.size() * sizeof(float));
    pass.bind_vertex_array();
    fill_kept(pass.indices, GL_ELEMENT_ARRAY_BUFFER, index_data.data(), index_data.size() * sizeof(uint16_t));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(12));
    glActiveTexture(GL_TEXTURE0 + coordinates_unit);
    const GLuint coordinates = bind_kept(pass.coordinates, GL_RG32F, roi.width, roi.height, GL_NEAREST);
    bind_kept(pass.coordinates_framebuffer, coordinates, pass.depth_of(roi.width, roi.height));
    glViewport(0, 0, roi.width, roi.height);
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CW);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    const GLfloat far_depth = 1.0f, uncovered[4] = {-1.0f, -1.0f, 0.0f, 0.0f};
    glClearBufferfv(GL_DEPTH, 0, &far_depth);
    glClearBufferfv(GL_COLOR, 0, uncovered);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(index_data.size()), GL_UNSIGNED_SHORT, nullptr);

    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "f"), 0);
    glUniform1i(glGetUniformLocation(program, "m"), 1);
    glUniform1i(glGetUniformLocation(program, "m2"), 2);
    glUniform1i(glGetUniformLocation(program, "uvs"), static_cast<GLint>(coordinates_unit));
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

    // The face region as colour target.
    glActiveTexture(GL_TEXTURE0);
    const GLuint face = bind_kept(pass.target, GL_RGBA8, roi.width, roi.height, GL_NEAREST);
    upload_rgba(image, roi, 0, 0, m_gl->upload);
    bind_kept(pass.framebuffer, face);
    // An unchanged copy of the face for sampler f, read while the pass writes the face texture.
    bind_kept(pass.copy, GL_RGBA8, roi.width, roi.height, GL_NEAREST);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, roi.width, roi.height);

    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, m_gl->face_mask.get());
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, m_gl->face_mask2.get());
    if (pass.layers.size() < n_layers) pass.layers.resize(n_layers);
    for (unsigned i = 0; i < n_layers; ++i) {
        const cv::Mat& layer = textures[i];
        glActiveTexture(GL_TEXTURE3 + i);
        bind_kept(pass.layers[i], GL_RGBA8, layer.cols, layer.rows, GL_LINEAR);
        if (layer.channels() == 3) {
            upload_rgba(layer, cv::Rect(0, 0, layer.cols, layer.rows), 0, 0, m_gl->upload);
        } else {
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, layer.cols, layer.rows, GL_RGBA, GL_UNSIGNED_BYTE, layer.data);
        }
    }
    glActiveTexture(GL_TEXTURE0 + coordinates_unit);
    glBindTexture(GL_TEXTURE_2D, coordinates);

    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    glBindFramebuffer(GL_READ_FRAMEBUFFER, pass.framebuffer.get());
    read_back(image, roi, m_gl->download);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

} // namespace vnt::makeup_render
