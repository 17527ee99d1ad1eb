// Feeds arbitrary bytes to the .tflite interpreter as a model file: model creation (reader,
// verifier, constant folding), interpreter creation on the reference kernels alone and on the
// default XNNPACK-backed path, arena allocation, and one invoke on zeroed inputs. Allocation and
// invoke only happen when the model's intermediate tensors add up to no more than the harness's
// caps, so a file that declares huge tensors is still read and prepared but never made to take
// gigabytes or minutes. Every failure must come back as an empty model, a null interpreter or a
// failing status; anything else (a crash, a sanitizer report) is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <vnt/tflite/internal/tflite_subset_generated.h>

#include "vnt/tflite/interpreter.hpp"

namespace {

constexpr uint64_t allocation_cap = 64ull << 20; // bytes of intermediates the harness lets it allocate
constexpr uint64_t invoke_cap = 1ull << 20;      // bytes of intermediates below which it also runs

void quiet(void*, const char*, va_list) {}

// Bytes of all tensors without constant data, saturating; the model is verified already.
uint64_t intermediate_bytes(const uint8_t* data) {
    namespace fb = vnt::tfl::fb;
    const fb::Model* m = fb::GetModel(data);
    if (!m->subgraphs() || m->subgraphs()->size() == 0 || !m->subgraphs()->Get(0)->tensors()) return 0;
    const auto* buffers = m->buffers();
    uint64_t total = 0;
    for (const fb::Tensor* t : *m->subgraphs()->Get(0)->tensors()) {
        const fb::Buffer* b = buffers && t->buffer() < buffers->size() ? buffers->Get(t->buffer()) : nullptr;
        if (b && ((b->data() && b->data()->size() > 0) || b->offset() > 1)) continue;
        uint64_t bytes = 4;
        if (t->shape()) {
            for (int32_t d : *t->shape()) {
                uint64_t dim = d < 0 ? 0 : static_cast<uint64_t>(d);
                bytes = dim != 0 && bytes > UINT64_MAX / dim ? UINT64_MAX : bytes * dim;
            }
        }
        total = total > UINT64_MAX - bytes ? UINT64_MAX : total + bytes;
    }
    return total;
}

void run(const vnt::tfl::model& model, bool reference_only, uint64_t intermediates) {
    vnt::tfl::interpreter_options options;
    options.set_reference_only(reference_only);
    options.set_error_reporter(quiet, nullptr);
    std::string reason;
    auto interpreter = vnt::tfl::interpreter::create(model, options, &reason);
    if (!interpreter) {
        if (reason.empty()) __builtin_trap(); // a refusal always says why
        return;
    }
    if (intermediates > allocation_cap) return;
    if (interpreter->allocate_tensors() != vnt::tfl::status::ok) return;
    if (intermediates > invoke_cap || interpreter->arena_bytes() > invoke_cap) return;
    for (std::size_t i = 0; i < interpreter->input_count(); ++i) {
        vnt::tfl::tensor* t = interpreter->input_tensor(i);
        std::vector<uint8_t> zeros(t->byte_size(), 0);
        (void)t->copy_from_buffer(zeros.data(), zeros.size());
    }
    (void)interpreter->invoke();
    for (std::size_t i = 0; i < interpreter->output_count(); ++i) {
        const vnt::tfl::tensor* t = interpreter->output_tensor(i);
        std::vector<uint8_t> out(t->byte_size());
        (void)t->copy_to_buffer(out.data(), out.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The model keeps pointers into the bytes: give it a copy that lives as long as it does, aligned
    // as a file read into memory would be.
    std::vector<uint64_t> storage((size + 7) / 8 + 1);
    auto* bytes = reinterpret_cast<uint8_t*>(storage.data());
    if (size) __builtin_memcpy(bytes, data, size);
    std::string reason;
    auto model = vnt::tfl::model::create(bytes, size, &reason);
    if (!model) {
        if (reason.empty()) __builtin_trap(); // a rejection always says why
        return 0;
    }
    const uint64_t intermediates = intermediate_bytes(bytes);
    run(*model, true, intermediates);
    run(*model, false, intermediates);
    return 0;
}
