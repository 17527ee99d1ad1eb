#pragma once
// The OpenGL side of the neural makeup: draws the fitted head mesh over a region of a CPU image,
// blends a stack of layer textures onto the face with a fragment shader generated per layer set,
// and writes the drawn pixels back. Two float masks, uploaded beforehand, limit where the makeup
// lands. The renderer keeps its GL objects from call to call until it is destroyed: the masks, the
// linked programs of the last 8 distinct shader texts (and the mesh pass's one for its coordinates), each pass's textures, framebuffer, buffers
// and vertex array (made again only when a size or format changes), the last colour table and the
// staging memory of uploads and read-backs. A call leaves no result in them that a later call reads.
// GL thread, on one context only; the state the calls touch is restored (gl_state_guard).
// Free of GL headers.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "frx.reproject/include/FRXReproject.h"
#include "vnt/neuro_beauty/blend.hpp"

namespace vnt::makeup_render {

// LOD bias of the lashes texture for a lash box of this width: -0.2 up to 400 pixels, falling
// linearly to -0.5 at 900 and staying there.
float lash_bias(int width);
// The lash box of projected lash points spanning [min_x, max_x] x [min_y, max_y]: the minima
// truncated, the maxima rounded, at least one pixel each way.
cv::Rect lash_box(float min_x, float min_y, float max_x, float max_y);

// Shader suffix of codes 0 to 9 ("normal" ... "softlight"); empty for every other code.
std::string blend_function_name(neuro_beauty_lib::blend_t code);

// text with every occurrence of from replaced by to, the search going on after each replacement.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// The mesh pass's shaders: the mesh's (mesh_vertex_shader) writes each covered pixel's layer
// coordinates; the layers' (mesh_fragment_shader), drawn over the region, reads them ("uvs") and
// leaves the pixels the mesh does not cover. Layer i samples "t<i>"; layers below n_blend (at most
// n_layers) blend through their code's function, the later ones are eye makeup (10) or shadows (11,
// with alphas[i]).
extern const char* const mesh_vertex_shader;
std::string mesh_fragment_shader(const neuro_beauty_lib::blend_t* blends, const float* alphas, unsigned n_layers,
                                 unsigned n_blend);

class renderer {
public:
    // Keeps a reference to the head model, which outlives the renderer; no GL call.
    explicit renderer(frx::Reproject& model);
    renderer(renderer&& other) noexcept;
    renderer& operator=(renderer&&) = delete;
    renderer(const renderer&) = delete;
    renderer& operator=(const renderer&) = delete;
    // Deletes the renderer's textures and programs: on the GL thread when any was made.
    ~renderer();

    // Replaces the face mask (float, one channel): it covers the region of the next mesh pass.
    void setFaceMaskTex(const cv::Mat& mask);
    // Replaces the second mask (float, one channel), which covers rect of the image.
    void setFaceMask2Tex(const cv::Mat& mask, cv::Rect rect);

    // Draws n_layers layers (textures[i] with blends[i]; alphas[i] read for code 11) on the head mesh
    // of latents and vertices, projected for a width x height frame, over roi of image (8-bit RGB,
    // continuous), which changes inside roi only. roi is clipped to the image; an empty one, or no
    // layers, returns at once without a GL call. Throws std::runtime_error with the GL log when a
    // shader does not build.
    void renderMeshMultiTex(cv::Mat& image, const cv::Mat* textures, const neuro_beauty_lib::blend_t* blends,
                            const float* alphas, unsigned n_layers, unsigned n_blend, const std::vector<float>& latents,
                            const std::vector<cv::Vec4f>& vertices, int width, int height, cv::Rect roi);

    // Recolours image (8-bit RGB, continuous) through the tiled lookup table lut (3 channels, N³
    // pixels for N = 2 ... 64, sides multiples of N; name appears in its errors), everywhere or, with
    // use_mask, as far as mask (float, stretched over the image, clamped to [0, 1]) allows. Throws
    // std::runtime_error "Bad LUT texture image format: <name>" or "Bad LUT texture dimensions: <name>"
    // before any GL object exists.
    void applyLutGl(cv::Mat& image, const cv::Mat& lut, const std::string& name, bool use_mask, const cv::Mat& mask);

    // Uploads the eyelash image (8-bit RGBA, continuous) with its mipmaps; the texture is kept and
    // replaced only when the size changes. The same pixels as the last upload are not sent again
    // (the engine hands the same picture every frame).
    void setLashesTex(const cv::Mat& lashes);
    // The GL name of the lashes texture, 0 before the first upload.
    unsigned lashes_texture() const;

    // Draws the 700 lash vertices (four floats each, model space) with the pose of latents and the
    // lashes texture over image, attenuated by the face mask, which covers face_rect. Changes the
    // lash box (clipped to the image) only; nothing without a lashes texture or with an empty box or
    // face rectangle.
    void renderLashes(cv::Mat& image, const std::vector<float>& latents, const std::vector<cv::Vec4f>& lash_vertices,
                      cv::Rect face_rect);

private:
    struct gl_objects;
    frx::Reproject& m_model;
    std::unique_ptr<gl_objects> m_gl;
    cv::Rect m_mask2_rect;
};

} // namespace vnt::makeup_render
