#include "vnt/recognizer/internal/features/other/gpu_delegate_impl_base.hpp"

#include <mutex>
#include <utility>

#include "vnt/recognizer/internal/features/other/segm_frame.hpp"

namespace vnt::features {

namespace {

std::mutex& runner_creation_mutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

gpu_delegate_impl_base::gpu_delegate_impl_base(std::string base_name) : base_name(std::move(base_name)) {}

gpu_delegate_impl_base::~gpu_delegate_impl_base() = default;

std::unique_ptr<nn::tflite_runner>& gpu_delegate_impl_base::get_runner(bool landscape, nn::tflite_runner::mode mode) {
    create_runner_if_required(landscape, mode);
    return landscape ? xnnpack_horiz_runner : xnnpack_vert_runner;
}

void gpu_delegate_impl_base::forget_unavailable() {
    m_vert_unavailable = false;
    m_horiz_unavailable = false;
}

void gpu_delegate_impl_base::create_runner_if_required(bool landscape, nn::tflite_runner::mode) {
    const char* path = model_path(landscape);
    auto& slot = landscape ? xnnpack_horiz_runner : xnnpack_vert_runner;
    bool& unavailable = landscape ? m_horiz_unavailable : m_vert_unavailable;
    if (slot || unavailable) return;
    const std::lock_guard<std::mutex> lock(runner_creation_mutex());
    slot = segm::open_segm_runner(path, base_name + (landscape ? "_horiz_xnnpack" : "_vert_xnnpack"),
                                  model_contract(landscape));
    if (!slot) {
        unavailable = true;
        return;
    }
    update_buffers(slot);
}

} // namespace vnt::features
