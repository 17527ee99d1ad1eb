#pragma once
#include "vnt/kpl/interfaces/render_context.hpp"

namespace vnt::kpl {

// Unless LP_NUM_THREADS is set, sets Mesa's llvmpipe rasterizer threads to the cores this process
// may run on (sched_getaffinity); says the choice once on standard output. Runs once, before the
// first GL context (the render context calls it; a program may call it earlier).
void chooseRasterizerThreads();

class render_context final : public interfaces::render_context {
public:
    render_context();
    ~render_context() override;
    render_context(const render_context&) = delete;
    render_context& operator=(const render_context&) = delete;

    void init_gl() override;
    void make_current() override;
    void release_current() override;
    void release_gl() override {}
    GLFWwindow* native_window() override { return m_window; }

private:
    GLFWwindow* m_window = nullptr;
};

} // namespace vnt::kpl
