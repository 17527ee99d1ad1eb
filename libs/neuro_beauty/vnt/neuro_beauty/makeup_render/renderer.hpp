#pragma once
// The OpenGL side of the neural makeup: draws the fitted head mesh over a region of a CPU image,
// blends a stack of layer textures onto the face with a fragment shader generated per layer set,
// and writes the drawn pixels back. Two float masks, uploaded beforehand, limit where the makeup
// lands. Every call is self-contained apart from the masks and the linked programs of the last 8
// distinct shader texts, which the renderer keeps until it is destroyed. GL thread only; the state
// the calls touch is restored (gl_state_guard). Free of GL headers.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "frx.reproject/include/FRXReproject.h"
#include "vnt/neuro_beauty/blend.hpp"

namespace vnt::makeup_render {

// Shader suffix of codes 0 to 9 ("normal" ... "softlight"); empty for every other code.
std::string blend_function_name(neuro_beauty_lib::blend_t code);

// text with every occurrence of from replaced by to, the search going on after each replacement.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// The mesh pass's shaders: layer i samples "t<i>"; layers below n_blend (at most n_layers) blend
// through their code's function, the later ones are eye makeup (10) or shadows (11, with alphas[i]).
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

private:
    struct gl_objects;
    frx::Reproject& m_model;
    std::unique_ptr<gl_objects> m_gl;
    cv::Rect m_mask2_rect;
};

} // namespace vnt::makeup_render
