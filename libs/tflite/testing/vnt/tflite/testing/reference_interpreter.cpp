/*
 * Runs the first subgraph of a .tflite model with plain loops, computing in double and storing
 * each result as float. The constructor copies and verifies the file, then decodes its constants,
 * including half-precision and sparse ones, into one value slot per tensor. After `set_input`,
 * `invoke` runs the operators in file order; each reads its operands from those slots and puts its
 * result back there, where `output` finds it. A `known` flag on each slot catches operands used
 * before they are computed, and each computed shape must equal the one recorded in the file.
 * Problems in the model end in std::runtime_error through `fail`, apart from a few bounds checks
 * left to the standard containers.
 */
#include "vnt/tflite/testing/reference_interpreter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

#include <vnt/tflite/internal/tflite_subset_generated.h>

namespace vnt::tfl::test {

namespace fb = vnt::tfl::fb;

namespace {

// Being [[noreturn]], it can end a branch of a non-void function, such as the default case of
// `activation`, without a return after it.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("reference interpreter: " + what); }

// An empty shape is a scalar and gives 1, while a zero dimension gives 0. The product is kept in
// 64 bits because the dimensions are 32-bit and their product may not fit in that.
int64_t count_of(const std::vector<int32_t>& shape) {
    int64_t n = 1;
    for (int32_t d : shape) n *= d;
    return n;
}

std::string shape_text(const std::vector<int32_t>& shape) {
    std::string s = "[";
    for (size_t i = 0; i < shape.size(); ++i) s += (i ? "," : "") + std::to_string(shape[i]);
    return s + "]";
}

// The limits of a fused activation, infinite on both sides by default so that NONE changes
// nothing. `apply` is also where a double result is rounded to float. The argument order in max
// and min lets a NaN through instead of turning it into a limit.
struct clamp_range {
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
    float apply(double v) const { return static_cast<float>(std::min(std::max(v, low), high)); }
};

// Only activations that amount to a lower and upper limit can be expressed here. The others are
// refused, so that a model using them fails instead of running without its activation.
clamp_range activation(fb::ActivationFunctionType type) {
    switch (type) {
    case fb::ActivationFunctionType::NONE:
        return {};
    case fb::ActivationFunctionType::RELU:
        return {0.0, std::numeric_limits<double>::infinity()};
    case fb::ActivationFunctionType::RELU_N1_TO_1:
        return {-1.0, 1.0};
    case fb::ActivationFunctionType::RELU6:
        return {0.0, 6.0};
    default:
        fail("fused activation " + std::to_string(static_cast<int>(type)) + " has no clamp form");
    }
}

// Output size of a window along one axis, and the padding before its first cell.
int32_t window_size(int32_t in, int32_t kernel, int32_t stride, int32_t dilation, fb::Padding padding) {
    // A dilated kernel spans (kernel - 1) * dilation + 1 cells. SAME ignores that span and rounds
    // in / stride up, while VALID counts the positions where the whole span fits. With in 7,
    // kernel 3 and stride 2, SAME gives (7 + 1) / 2 = 4 and VALID gives (7 - 3) / 2 + 1 = 3.
    if (stride < 1 || dilation < 1 || kernel < 1) fail("stride, dilation and kernel must be at least 1");
    int32_t effective = (kernel - 1) * dilation + 1;
    if (padding == fb::Padding::SAME) return (in + stride - 1) / stride;
    if (in < effective) fail("kernel larger than the input");
    return (in - effective) / stride + 1;
}

// Takes the output size from `window_size` and works back to the cells that the windows need
// beyond the input. With in 7, out 4, kernel 3 and stride 2 the windows span 3 * 2 + 3 = 9 cells,
// so 2 are missing and 1 goes before. With in 8 only 1 is missing and none goes before. The max
// covers strides that leave input cells unused, where the difference is negative.
int32_t padding_before(int32_t in, int32_t out, int32_t kernel, int32_t stride, int32_t dilation, fb::Padding padding) {
    if (padding == fb::Padding::VALID) return 0;
    int32_t effective = (kernel - 1) * dilation + 1;
    int32_t total = std::max(0, (out - 1) * stride + effective - in);
    return total / 2; // the odd cell goes after the input
}

// Row-major offset into a four-dimensional tensor with the last dimension varying fastest: in
// shape [1,2,3,4], cell (0,1,2,3) is at ((0 * 2 + 1) * 3 + 2) * 4 + 3 = 23. Coordinates are not
// checked, so callers must keep them in range. The multiplication starts in size_t to keep large
// tensors from overflowing 32 bits.
size_t at4(const std::vector<int32_t>& s, int32_t n, int32_t h, int32_t w, int32_t c) {
    return ((static_cast<size_t>(n) * s[1] + h) * s[2] + w) * s[3] + c;
}

// Shapes are aligned at their last dimension and the shorter one is filled with 1s in front; a 1
// then stretches to the other side's size. [2,1,4] with [3,1] gives [2,3,4].
std::vector<int32_t> broadcast_shape(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    size_t rank = std::max(a.size(), b.size());
    std::vector<int32_t> out(rank);
    for (size_t i = 0; i < rank; ++i) {
        int32_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        int32_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (da != db && da != 1 && db != 1)
            fail("shapes " + shape_text(a) + " and " + shape_text(b) + " do not broadcast");
        out[i] = da == 1 ? db : da;
    }
    return out;
}

// Index into `shape` (right-aligned under `out`) of the output element with coordinates `coord`.
size_t broadcast_index(const std::vector<int32_t>& shape, const std::vector<int32_t>& coord) {
    // Leading output dimensions that `shape` lacks are skipped, and a dimension of size 1 always
    // reads its single element. For shape [3,1] and coordinate (1,2,3), the 1 is skipped, 2 is
    // kept and 3 becomes 0, giving index 2 * 1 + 0 = 2.
    size_t offset = coord.size() - shape.size();
    size_t index = 0;
    for (size_t i = 0; i < shape.size(); ++i) {
        int32_t c = shape[i] == 1 ? 0 : coord[offset + i];
        index = index * shape[i] + c;
    }
    return index;
}

// Visits coordinates in row-major order, last dimension fastest. Callers rely on this order when
// they append results with push_back or step through the input with a counter. An empty shape
// gives one call with an empty coordinate, and a zero dimension gives no call. The same vector is
// passed each time, so a callback that wants to keep it must copy it.
void for_each_coord(const std::vector<int32_t>& shape, const std::function<void(const std::vector<int32_t>&)>& f) {
    const int64_t n = count_of(shape);
    std::vector<int32_t> coord(shape.size(), 0);
    for (int64_t e = 0; e < n; ++e) {
        f(coord);
        // Counts like an odometer: a dimension that reaches its size goes back to 0 and carries
        // into the one before it. In shape [2,3], (0,2) is followed by (1,0).
        for (size_t d = shape.size(); d-- > 0;) {
            if (++coord[d] < shape[d]) break;
            coord[d] = 0;
        }
    }
}

// Reads one sparse index vector as plain integers.
std::vector<int64_t> index_values(fb::SparseIndexVector type, const void* table) {
    std::vector<int64_t> out;
    if (!table) fail("sparse index vector missing");
    // The union's type tag decides which table the untyped pointer is cast to. All three widths
    // are widened to int64_t so that the tree walk needs only one form. A table without values
    // gives an empty vector, which the bounds checks in the walk then deal with.
    switch (type) {
    case fb::SparseIndexVector::Int32Vector: {
        auto v = static_cast<const fb::Int32Vector*>(table)->values();
        if (v) out.assign(v->begin(), v->end());
        break;
    }
    case fb::SparseIndexVector::Uint16Vector: {
        auto v = static_cast<const fb::Uint16Vector*>(table)->values();
        if (v) out.assign(v->begin(), v->end());
        break;
    }
    case fb::SparseIndexVector::Uint8Vector: {
        auto v = static_cast<const fb::Uint8Vector*>(table)->values();
        if (v) out.assign(v->begin(), v->end());
        break;
    }
    default:
        fail("unknown sparse index vector type");
    }
    return out;
}

// Expands a sparse constant: `stored` holds the kept values in traversal order.
std::vector<float> densify(const std::vector<int32_t>& shape, const fb::SparsityParameters& sparsity,
                           const std::vector<float>& stored) {
    // The levels form a tree that is walked from the root to each stored value. Take shape [2,3]
    // in identity order, with a dense level of size 2, then a CSR level with segments {0,1,3} and
    // indices {2,0,1}, and stored values {5,6,7}. Row 0 owns entry 0, which puts 5 in column 2;
    // row 1 owns entries 1 and 2, which put 6 and 7 in columns 0 and 1. The result is
    // {0,0,5,6,7,0}.
    const size_t n = shape.size();
    if (!sparsity.traversal_order() || !sparsity.dim_metadata()) fail("sparsity without traversal order");
    std::vector<int32_t> order(sparsity.traversal_order()->begin(), sparsity.traversal_order()->end());
    std::vector<int32_t> block_map;
    if (sparsity.block_map()) block_map.assign(sparsity.block_map()->begin(), sparsity.block_map()->end());
    const size_t levels = order.size();
    // Each tensor dimension and each block dimension needs exactly one level. A two-dimensional
    // tensor with one block dimension therefore has three.
    if (levels != n + block_map.size() || sparsity.dim_metadata()->size() != levels) fail("sparsity level count");

    // Metadata of one level, copied out of the file. `segments` and `indices` stay empty for a
    // dense level, which is described by `size` alone.
    struct level {
        bool dense;
        int64_t size;
        std::vector<int64_t> segments, indices;
    };
    std::vector<level> meta;
    for (size_t l = 0; l < levels; ++l) {
        const fb::DimensionMetadata* m = sparsity.dim_metadata()->Get(static_cast<flatbuffers::uoffset_t>(l));
        level lv{m->format() == fb::DimensionType::DENSE, m->dense_size(), {}, {}};
        if (!lv.dense) {
            lv.segments = index_values(m->array_segments_type(), m->array_segments());
            lv.indices = index_values(m->array_indices_type(), m->array_indices());
        }
        meta.push_back(std::move(lv));
    }
    // Block size of block dimension j: the dense size of the level that traverses dimension n + j.
    std::vector<int64_t> block_size(block_map.size(), 1);
    for (size_t l = 0; l < levels; ++l) {
        if (order[l] >= static_cast<int32_t>(n)) block_size[order[l] - n] = meta[l].size;
    }

    // Starts at zero because the walk visits only stored positions; cells that it does not reach
    // keep this value.
    std::vector<float> dense(static_cast<size_t>(count_of(shape)), 0.0f);
    std::vector<int64_t> coord(levels, 0); // indexed by expanded dimension
    // `l` is the level being expanded and `position` the number of the current node among all
    // nodes of the level above. Past the last level, `position` is the index of the value in
    // `stored`. It is a std::function because the lambda has to call itself.
    std::function<void(size_t, int64_t)> walk = [&](size_t l, int64_t position) {
        if (l == levels) {
            size_t index = 0;
            for (size_t d = 0; d < n; ++d) {
                int64_t c = coord[d];
                // Joins a block coordinate with its position inside the block: with block size 4,
                // outer coordinate 2 and inner coordinate 3, the cell is 2 * 4 + 3 = 11. Several
                // block dimensions may split the same dimension, and they are then applied in
                // block map order.
                for (size_t j = 0; j < block_map.size(); ++j) {
                    if (block_map[j] == static_cast<int32_t>(d)) c = c * block_size[j] + coord[n + j];
                }
                // Checked before the index is formed, since a file's indices may point outside the
                // shape and the write to `dense` below has no check of its own.
                if (c < 0 || c >= shape[d]) fail("sparse coordinate out of range");
                index = index * static_cast<size_t>(shape[d]) + static_cast<size_t>(c);
            }
            if (position < 0 || static_cast<size_t>(position) >= stored.size()) fail("sparse value out of range");
            dense[index] = stored[static_cast<size_t>(position)];
            return;
        }
        const level& lv = meta[l];
        if (lv.dense) {
            for (int64_t i = 0; i < lv.size; ++i) {
                coord[order[l]] = i;
                // A dense level gives each parent `size` children, so nodes are numbered parent by
                // parent: child 1 of parent 2 at size 4 is node 2 * 4 + 1 = 9.
                walk(l + 1, position * lv.size + i);
            }
        } else {
            // Parent p owns the entries from segments[p] up to, but not including, segments[p +
            // 1], so the segment vector needs one more element than there are parents. Equal
            // neighbours mean a parent with no children.
            if (position < 0 || static_cast<size_t>(position) + 1 >= lv.segments.size())
                fail("sparse segment out of range");
            for (int64_t j = lv.segments[position]; j < lv.segments[position + 1]; ++j) {
                if (j < 0 || static_cast<size_t>(j) >= lv.indices.size()) fail("sparse index out of range");
                coord[order[l]] = lv.indices[static_cast<size_t>(j)];
                // The child's number is its place `j` in the index vector, not its coordinate,
                // because only kept entries have nodes or values below them.
                walk(l + 1, j);
            }
        }
    };
    walk(0, 0);
    return dense;
}

template <typename T>
const T* options_of(const fb::Operator& op, fb::BuiltinOptions type, const char* name) {
    // The options come as an untyped union pointer, so the tag must be checked before the cast;
    // otherwise the fields of one table would be read as those of another.
    if (op.builtin_options_type() != type || !op.builtin_options()) fail(std::string(name) + " without its options");
    return static_cast<const T*>(op.builtin_options());
}

} // namespace

// Splits the bits into 1 sign, 5 exponent and 10 mantissa bits. 0x3C00 has exponent 15 and
// mantissa 0, giving 1.0. 0xC100 has the sign set, exponent 16 and mantissa 256, giving -(1 + 256
// / 1024) * 2 = -2.5. Each finite half value fits a float exactly, so the final cast loses
// nothing, and negating the magnitude keeps the sign of zero.
float half_to_float(uint16_t bits) {
    const int sign = (bits >> 15) & 1;
    const int exponent = (bits >> 10) & 0x1f;
    const int mantissa = bits & 0x3ff;
    double magnitude;
    if (exponent == 0) {
        magnitude = std::ldexp(static_cast<double>(mantissa), -24); // subnormal: m * 2^-14 / 1024
    } else if (exponent == 0x1f) {
        magnitude = mantissa ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    } else {
        magnitude = std::ldexp(1.0 + mantissa / 1024.0, exponent - 15);
    }
    return static_cast<float>(sign ? -magnitude : magnitude);
}

// Keeps its own copy of the file, because `invoke` and `run_operator` read the operators from
// `m_bytes` again long after the caller's span may be gone.
reference_interpreter::reference_interpreter(std::span<const uint8_t> model) : m_bytes(model.begin(), model.end()) {
    flatbuffers::Verifier verifier(m_bytes.data(), m_bytes.size());
    // The size test must come first: the file identifier sits in bytes 4 to 7, and a shorter
    // buffer would be read past its end.
    if (m_bytes.size() < 8 || !fb::ModelBufferHasIdentifier(m_bytes.data()) || !fb::VerifyModelBuffer(verifier)) {
        fail("not a valid model file");
    }
    const fb::Model* file = fb::GetModel(m_bytes.data());
    if (!file->subgraphs() || file->subgraphs()->size() < 1) fail("no subgraph");
    const fb::SubGraph* graph = file->subgraphs()->Get(0);
    if (!graph->tensors()) fail("no tensors");
    const auto* buffers = file->buffers();
    // Sized once here and not changed later, which keeps the references that `at` hands out valid
    // while an operator runs.
    m_values.resize(graph->tensors()->size());
    m_constant.resize(m_values.size(), false);
    for (flatbuffers::uoffset_t i = 0; i < graph->tensors()->size(); ++i) {
        const fb::Tensor* t = graph->tensors()->Get(i);
        value& v = m_values[i];
        if (t->shape()) v.shape.assign(t->shape()->begin(), t->shape()->end());
        // Shapes are used as loop bounds and allocation sizes later, so a negative size, including
        // a -1 for an unknown one, is refused at load.
        for (int32_t d : v.shape) {
            if (d < 0) fail("negative dimension");
        }
        // Buffer 0 stands for no data. Such a tensor stays unknown until it is set as an input or
        // computed by an operator.
        if (t->buffer() == 0) continue;
        if (!buffers || t->buffer() >= buffers->size()) fail("buffer index out of range");
        const fb::Buffer* b = buffers->Get(t->buffer());
        const uint8_t* data = nullptr;
        size_t size = 0;
        // Data is either inside the FlatBuffers table or elsewhere in the file, at an offset
        // counted from its first byte. Inline data wins if both are present, and offsets 0 and 1
        // are not taken as positions.
        if (b->data() && b->data()->size() > 0) {
            data = b->data()->data();
            size = b->data()->size();
        } else if (b->offset() > 1) {
            // Written as a subtraction because offset + size could wrap around in 64 bits; the
            // first test ensures that the subtraction does not.
            if (b->offset() > m_bytes.size() || b->size() > m_bytes.size() - b->offset())
                fail("external data past the end");
            data = m_bytes.data() + b->offset();
            size = b->size();
        }
        if (!data) continue;
        const int64_t count = count_of(v.shape);
        std::vector<float> stored;
        const bool sparse = t->sparsity() != nullptr;
        switch (t->type()) {
        case fb::TensorType::FLOAT32:
            // A dense constant must fill its shape exactly. For a sparse one the byte count gives
            // only the number of kept values, and `densify` checks each position against it.
            if (!sparse && size != static_cast<size_t>(count) * 4) fail("float32 constant of the wrong size");
            stored.resize(size / 4);
            std::memcpy(stored.data(), data, stored.size() * 4);
            break;
        case fb::TensorType::FLOAT16: {
            if (!sparse && size != static_cast<size_t>(count) * 2) fail("float16 constant of the wrong size");
            stored.resize(size / 2);
            for (size_t k = 0; k < stored.size(); ++k) {
                uint16_t h;
                // Copied through memcpy because the data may start at any byte and need not be
                // aligned for uint16_t.
                std::memcpy(&h, data + 2 * k, 2);
                stored[k] = half_to_float(h);
            }
            break;
        }
        case fb::TensorType::INT32:
            if (sparse || size != static_cast<size_t>(count) * 4) fail("int32 constant of the wrong size");
            v.ints.resize(size / 4);
            std::memcpy(v.ints.data(), data, size);
            // Integers stay in `ints` and `data` is left empty. Operators that take axes,
            // paddings, sizes or slice bounds test `is_int` before reading them.
            v.is_int = true;
            break;
        default:
            fail("constant of type " + std::to_string(static_cast<int>(t->type())));
        }
        v.data = sparse ? densify(v.shape, *t->sparsity(), stored) : std::move(stored);
        v.known = true;
        m_constant[i] = true;
    }
    if (graph->inputs()) m_inputs.assign(graph->inputs()->begin(), graph->inputs()->end());
    if (graph->outputs()) m_outputs.assign(graph->outputs()->begin(), graph->outputs()->end());
    // Called only for the range check, so that a bad input or output index fails at load instead
    // of on first use.
    for (int32_t t : m_inputs) at(t);
    for (int32_t t : m_outputs) at(t);
}

reference_interpreter::value& reference_interpreter::at(int32_t tensor) {
    if (tensor < 0 || static_cast<size_t>(tensor) >= m_values.size()) fail("tensor index out of range");
    return m_values[static_cast<size_t>(tensor)];
}

const std::vector<int32_t>& reference_interpreter::input_shape(size_t index) const {
    return m_values.at(static_cast<size_t>(m_inputs.at(index))).shape;
}

const std::vector<int32_t>& reference_interpreter::output_shape(size_t index) const {
    return m_values.at(static_cast<size_t>(m_outputs.at(index))).shape;
}

// A wrong value count is the caller's mistake and throws std::invalid_argument, unlike faults in
// the model. The values stay set across calls of `invoke`, so an input has to be given again only
// when it changes.
void reference_interpreter::set_input(size_t index, std::vector<float> values) {
    value& v = at(m_inputs.at(index));
    if (static_cast<int64_t>(values.size()) != count_of(v.shape)) throw std::invalid_argument("input value count");
    v.data = std::move(values);
    v.known = true;
}

// Returns a reference to the stored result, not a copy. Running the model again replaces the
// contents, so a caller that compares two runs must copy the first.
const std::vector<float>& reference_interpreter::output(size_t index) const {
    const value& v = m_values.at(static_cast<size_t>(m_outputs.at(index)));
    if (!v.known) fail("output not computed");
    return v.data;
}

// Forgets computed tensors before running, so that an operator placed ahead of the one that feeds
// it fails on a second run too, instead of quietly using the values of the first. Constants and
// inputs keep their values.
void reference_interpreter::invoke() {
    const fb::SubGraph* graph = fb::GetModel(m_bytes.data())->subgraphs()->Get(0);
    for (size_t i = 0; i < m_values.size(); ++i) {
        bool is_input = std::find(m_inputs.begin(), m_inputs.end(), static_cast<int32_t>(i)) != m_inputs.end();
        if (!m_constant[i] && !is_input) m_values[i].known = false;
    }
    const size_t count = graph->operators() ? graph->operators()->size() : 0;
    for (size_t i = 0; i < count; ++i) run_operator(i);
}

void reference_interpreter::run_operator(size_t index) {
    const fb::Model* file = fb::GetModel(m_bytes.data());
    const fb::Operator& op = *file->subgraphs()->Get(0)->operators()->Get(static_cast<flatbuffers::uoffset_t>(index));
    if (!file->operator_codes() || op.opcode_index() >= file->operator_codes()->size())
        fail("opcode index out of range");
    const fb::OperatorCode* code = file->operator_codes()->Get(op.opcode_index());
    // The older code field is an int8 and cannot hold codes above 127, which are stored in the
    // wider field. Taking the larger works for both kinds of file: 127 in the old field and 150 in
    // the new one gives 150.
    const int32_t builtin =
        std::max<int32_t>(code->deprecated_builtin_code(), static_cast<int32_t>(code->builtin_code()));
    const std::string node = "node " + std::to_string(index);

    std::vector<int32_t> inputs, outputs;
    if (op.inputs()) inputs.assign(op.inputs()->begin(), op.inputs()->end());
    if (op.outputs()) outputs.assign(op.outputs()->begin(), op.outputs()->end());
    if (outputs.size() != 1) fail(node + ": one output expected");
    // Fetches a required operand. Since operators run in file order, the `known` test also demands
    // that the file lists them with producers before consumers.
    auto in = [&](size_t k) -> value& {
        if (k >= inputs.size()) fail(node + ": missing input");
        value& v = at(inputs[k]);
        if (!v.known) fail(node + ": input used before it is computed");
        return v;
    };
    // An optional operand, such as a bias, may be missing from the end of the list or be given as
    // a negative index; both give null. One that is present must still be known.
    auto optional_in = [&](size_t k) -> value* {
        if (k >= inputs.size() || inputs[k] < 0) return nullptr;
        return &in(k);
    };
    value& out = at(outputs[0]);
    // Stores the result only if its computed shape equals the file's, which also checks the shape
    // arithmetic of whatever wrote the model. The operators build their result in a separate
    // vector and hand it over last, so an operand is not overwritten while it is being read.
    auto produce = [&](std::vector<int32_t> shape, std::vector<float> data) {
        if (shape != out.shape)
            fail(node + ": output shape " + shape_text(out.shape) + ", computed " + shape_text(shape));
        out.data = std::move(data);
        out.known = true;
    };

    switch (static_cast<fb::BuiltinOperator>(builtin)) {
    case fb::BuiltinOperator::CONV_2D:
    case fb::BuiltinOperator::DEPTHWISE_CONV_2D: {
        const bool depthwise = builtin == static_cast<int32_t>(fb::BuiltinOperator::DEPTHWISE_CONV_2D);
        fb::Padding padding;
        int32_t sw, sh, dw, dh;
        fb::ActivationFunctionType act;
        // The two option tables have the same field names but are unrelated types, so the fields
        // are copied into common variables before the shared loop.
        if (depthwise) {
            auto o =
                options_of<fb::DepthwiseConv2DOptions>(op, fb::BuiltinOptions::DepthwiseConv2DOptions, "depthwise");
            padding = o->padding(), sw = o->stride_w(), sh = o->stride_h(), dw = o->dilation_w_factor(),
            dh = o->dilation_h_factor(), act = o->fused_activation_function();
        } else {
            auto o = options_of<fb::Conv2DOptions>(op, fb::BuiltinOptions::Conv2DOptions, "convolution");
            padding = o->padding(), sw = o->stride_w(), sh = o->stride_h(), dw = o->dilation_w_factor(),
            dh = o->dilation_h_factor(), act = o->fused_activation_function();
        }
        const value& x = in(0);
        const value& f = in(1);
        const value* bias = optional_in(2);
        if (x.shape.size() != 4 || f.shape.size() != 4) fail(node + ": convolution shapes");
        const int32_t n = x.shape[0], h = x.shape[1], w = x.shape[2], c = x.shape[3];
        const int32_t kh = f.shape[1], kw = f.shape[2];
        // Convolution filters are [out, kh, kw, in], while depthwise ones are [1, kh, kw, out].
        // The output channel count therefore comes from a different dimension in each case.
        const int32_t oc = depthwise ? f.shape[3] : f.shape[0];
        if (depthwise ? (f.shape[0] != 1 || oc % c != 0) : f.shape[3] != c) fail(node + ": filter channels");
        // Number of consecutive output channels made from one input channel. With 2 input and 6
        // output channels it is 3, so output channel 4 reads input channel 4 / 3 = 1.
        const int32_t multiplier = depthwise ? oc / c : 1;
        const int32_t oh = window_size(h, kh, sh, dh, padding), ow = window_size(w, kw, sw, dw, padding);
        const int32_t pt = padding_before(h, oh, kh, sh, dh, padding), pl = padding_before(w, ow, kw, sw, dw, padding);
        const clamp_range clamp = activation(act);
        std::vector<int32_t> os{n, oh, ow, oc};
        std::vector<float> y(static_cast<size_t>(count_of(os)));
        for (int32_t b = 0; b < n; ++b)
            for (int32_t oy = 0; oy < oh; ++oy)
                for (int32_t ox = 0; ox < ow; ++ox)
                    for (int32_t o = 0; o < oc; ++o) {
                        // The sum is kept in double and rounded only once, by the clamp at the
                        // end. The bias is read with `at`, so one with fewer values than output
                        // channels throws.
                        double sum = bias ? bias->data.at(static_cast<size_t>(o)) : 0.0;
                        for (int32_t ky = 0; ky < kh; ++ky) {
                            // Maps a kernel row to an input row, counting from `pt` rows above the
                            // input. Cells outside the input are skipped, which equals padding
                            // with zeros: with `pt` 1, the first kernel row at output row 0 falls
                            // on row -1 and adds nothing.
                            const int32_t iy = oy * sh - pt + ky * dh;
                            if (iy < 0 || iy >= h) continue;
                            for (int32_t kx = 0; kx < kw; ++kx) {
                                const int32_t ix = ox * sw - pl + kx * dw;
                                if (ix < 0 || ix >= w) continue;
                                if (depthwise) {
                                    sum += double(x.data[at4(x.shape, b, iy, ix, o / multiplier)]) *
                                           f.data[at4(f.shape, 0, ky, kx, o)];
                                } else {
                                    for (int32_t ic = 0; ic < c; ++ic) {
                                        sum += double(x.data[at4(x.shape, b, iy, ix, ic)]) *
                                               f.data[at4(f.shape, o, ky, kx, ic)];
                                    }
                                }
                            }
                        }
                        y[at4(os, b, oy, ox, o)] = clamp.apply(sum);
                    }
        produce(os, std::move(y));
        return;
    }
    case fb::BuiltinOperator::AVERAGE_POOL_2D:
    case fb::BuiltinOperator::MAX_POOL_2D: {
        const bool is_max = builtin == static_cast<int32_t>(fb::BuiltinOperator::MAX_POOL_2D);
        auto o = options_of<fb::Pool2DOptions>(op, fb::BuiltinOptions::Pool2DOptions, "pool");
        const value& x = in(0);
        if (x.shape.size() != 4) fail(node + ": pool input");
        const int32_t n = x.shape[0], h = x.shape[1], w = x.shape[2], c = x.shape[3];
        const int32_t fh = o->filter_height(), fw = o->filter_width();
        // Pooling shares the window arithmetic of convolution, with the dilation fixed at 1.
        const int32_t oh = window_size(h, fh, o->stride_h(), 1, o->padding());
        const int32_t ow = window_size(w, fw, o->stride_w(), 1, o->padding());
        const int32_t pt = padding_before(h, oh, fh, o->stride_h(), 1, o->padding());
        const int32_t pl = padding_before(w, ow, fw, o->stride_w(), 1, o->padding());
        const clamp_range clamp = activation(o->fused_activation_function());
        std::vector<int32_t> os{n, oh, ow, c};
        std::vector<float> y(static_cast<size_t>(count_of(os)));
        for (int32_t b = 0; b < n; ++b)
            for (int32_t oy = 0; oy < oh; ++oy)
                for (int32_t ox = 0; ox < ow; ++ox)
                    for (int32_t ch = 0; ch < c; ++ch) {
                        // The maximum starts at minus infinity instead of 0, as otherwise a window
                        // of negative values would come out as 0.
                        double acc = is_max ? -std::numeric_limits<double>::infinity() : 0.0;
                        int cells = 0;
                        for (int32_t ky = 0; ky < fh; ++ky) {
                            const int32_t iy = oy * o->stride_h() - pt + ky;
                            if (iy < 0 || iy >= h) continue;
                            for (int32_t kx = 0; kx < fw; ++kx) {
                                const int32_t ix = ox * o->stride_w() - pl + kx;
                                if (ix < 0 || ix >= w) continue;
                                const double v = x.data[at4(x.shape, b, iy, ix, ch)];
                                acc = is_max ? std::max(acc, v) : acc + v;
                                // Only cells inside the input are counted, so padding does not
                                // pull an average down: a 2x2 window with one column outside the
                                // input divides by 2, not 4.
                                ++cells;
                            }
                        }
                        if (!is_max) acc = cells ? acc / cells : 0.0;
                        y[at4(os, b, oy, ox, ch)] = clamp.apply(acc);
                    }
        produce(os, std::move(y));
        return;
    }
    case fb::BuiltinOperator::ADD:
    case fb::BuiltinOperator::MUL: {
        const bool is_add = builtin == static_cast<int32_t>(fb::BuiltinOperator::ADD);
        fb::ActivationFunctionType act =
            is_add ? options_of<fb::AddOptions>(op, fb::BuiltinOptions::AddOptions, "add")->fused_activation_function()
                   : options_of<fb::MulOptions>(op, fb::BuiltinOptions::MulOptions, "mul")->fused_activation_function();
        const value& a = in(0);
        const value& b = in(1);
        const clamp_range clamp = activation(act);
        std::vector<int32_t> os = broadcast_shape(a.shape, b.shape);
        std::vector<float> y;
        y.reserve(static_cast<size_t>(count_of(os)));
        // Coordinates arrive in the output's memory order, so appending puts each result in its
        // place. Both operands go through `broadcast_index`, so either of them may be the
        // stretched one.
        for_each_coord(os, [&](const std::vector<int32_t>& coord) {
            const double va = a.data[broadcast_index(a.shape, coord)];
            const double vb = b.data[broadcast_index(b.shape, coord)];
            y.push_back(clamp.apply(is_add ? va + vb : va * vb));
        });
        produce(os, std::move(y));
        return;
    }
    case fb::BuiltinOperator::PRELU: {
        const value& x = in(0);
        const value& alpha = in(1);
        // The slopes may stretch to the input but not the other way round. Input [1,4,4,8] takes
        // slopes [1,1,8], while input [1,1,8] with slopes [4,1,8] is refused because the joint
        // shape would be larger than the input.
        if (broadcast_shape(x.shape, alpha.shape) != x.shape) fail(node + ": slopes do not broadcast to the input");
        std::vector<float> y;
        for_each_coord(x.shape, [&](const std::vector<int32_t>& coord) {
            const double v = x.data[broadcast_index(x.shape, coord)];
            y.push_back(static_cast<float>(v >= 0 ? v : v * alpha.data[broadcast_index(alpha.shape, coord)]));
        });
        produce(x.shape, std::move(y));
        return;
    }
    case fb::BuiltinOperator::RELU:
    case fb::BuiltinOperator::LOGISTIC:
    case fb::BuiltinOperator::HARD_SWISH:
    case fb::BuiltinOperator::DEQUANTIZE:
    case fb::BuiltinOperator::DENSIFY: {
        // These operators work on one element at a time and keep the shape, so they share one loop
        // over the flat data and differ only in the formula.
        const value& x = in(0);
        std::vector<float> y(x.data.size());
        for (size_t i = 0; i < y.size(); ++i) {
            const double v = x.data[i];
            switch (static_cast<fb::BuiltinOperator>(builtin)) {
            case fb::BuiltinOperator::RELU:
                y[i] = static_cast<float>(std::max(v, 0.0));
                break;
            case fb::BuiltinOperator::LOGISTIC:
                y[i] = static_cast<float>(1.0 / (1.0 + std::exp(-v)));
                break;
            case fb::BuiltinOperator::HARD_SWISH:
                // Gives 0 up to -3 and v itself from 3 on. In between it is v * (v + 3) / 6, so v
                // = 1 gives 4 / 6, about 0.667.
                y[i] = static_cast<float>(v * std::min(std::max(v + 3.0, 0.0), 6.0) / 6.0);
                break;
            default:
                y[i] = static_cast<float>(v); // constants were decoded at load
            }
        }
        produce(x.shape, std::move(y));
        return;
    }
    case fb::BuiltinOperator::PAD: {
        const value& x = in(0);
        const value& p = in(1);
        if (!p.is_int || p.ints.size() != 2 * x.shape.size()) fail(node + ": paddings");
        std::vector<int32_t> os = x.shape;
        // The paddings are flat pairs, before and after, one pair per dimension. A dimension of 5
        // with the pair (1,2) grows to 8.
        for (size_t d = 0; d < os.size(); ++d) os[d] += p.ints[2 * d] + p.ints[2 * d + 1];
        std::vector<float> y;
        for_each_coord(os, [&](const std::vector<int32_t>& coord) {
            size_t index = 0;
            for (size_t d = 0; d < coord.size(); ++d) {
                // Shifts the output coordinate back into the input. With dimension 5 and 1 cell
                // before, output 0 becomes -1 and output 6 becomes 5; both lie outside and give
                // zero. The return leaves only the callback for this coordinate, so exactly one
                // value is appended per call.
                const int32_t c = coord[d] - p.ints[2 * d];
                if (c < 0 || c >= x.shape[d]) {
                    y.push_back(0.0f);
                    return;
                }
                index = index * x.shape[d] + c;
            }
            y.push_back(x.data[index]);
        });
        produce(os, std::move(y));
        return;
    }
    case fb::BuiltinOperator::RESHAPE: {
        const value& x = in(0);
        // The target shape is the one recorded for the output tensor. Row-major order does not
        // change in a reshape, so the data is copied as it is once the counts agree.
        if (count_of(out.shape) != count_of(x.shape)) fail(node + ": reshape changes the element count");
        produce(out.shape, x.data);
        return;
    }
    case fb::BuiltinOperator::RESIZE_BILINEAR: {
        auto o = options_of<fb::ResizeBilinearOptions>(op, fb::BuiltinOptions::ResizeBilinearOptions, "resize");
        const value& x = in(0);
        const value& size = in(1);
        if (!size.is_int || size.ints.size() != 2 || x.shape.size() != 4) fail(node + ": resize size");
        const int32_t n = x.shape[0], h = x.shape[1], w = x.shape[2], c = x.shape[3];
        const int32_t oh = size.ints[0], ow = size.ints[1];
        // Input cells per output cell. With align_corners the first and last cells of both sides
        // coincide, so 4 cells resized to 7 step by 3 / 6 = 0.5 instead of 4 / 7. An output of one
        // cell takes the plain ratio, since out_size - 1 would be a division by zero.
        auto scale = [&](int32_t in_size, int32_t out_size) {
            return o->align_corners() && out_size > 1 ? double(in_size - 1) / (out_size - 1)
                                                      : double(in_size) / out_size;
        };
        const double ys = scale(h, oh), xs = scale(w, ow);
        std::vector<int32_t> os{n, oh, ow, c};
        std::vector<float> y(static_cast<size_t>(count_of(os)));
        for (int32_t b = 0; b < n; ++b)
            for (int32_t oy = 0; oy < oh; ++oy) {
                // Half-pixel mode lines up cell centres instead of cell corners. Going from 2 to 4
                // rows, `ys` is 0.5, so row 0 maps to -0.25 and row 3 to 1.25, both beyond the
                // outermost centres.
                const double fy = o->half_pixel_centers() ? (oy + 0.5) * ys - 0.5 : oy * ys;
                const int32_t y0 = std::max(static_cast<int32_t>(std::floor(fy)), 0);
                const int32_t y1 = std::min(static_cast<int32_t>(std::ceil(fy)), h - 1);
                // May be negative or refer to a clamped row, which does no harm at the borders. At
                // -0.25 both `y0` and `y1` are 0, and the weights 1.25 and -0.25 fall on the same
                // row and add up to 1, so the border row is repeated.
                const double dy = fy - y0;
                for (int32_t ox = 0; ox < ow; ++ox) {
                    const double fx = o->half_pixel_centers() ? (ox + 0.5) * xs - 0.5 : ox * xs;
                    const int32_t x0 = std::max(static_cast<int32_t>(std::floor(fx)), 0);
                    const int32_t x1 = std::min(static_cast<int32_t>(std::ceil(fx)), w - 1);
                    const double dx = fx - x0;
                    for (int32_t ch = 0; ch < c; ++ch) {
                        const double v = x.data[at4(x.shape, b, y0, x0, ch)] * (1 - dy) * (1 - dx) +
                                         x.data[at4(x.shape, b, y1, x0, ch)] * dy * (1 - dx) +
                                         x.data[at4(x.shape, b, y0, x1, ch)] * (1 - dy) * dx +
                                         x.data[at4(x.shape, b, y1, x1, ch)] * dy * dx;
                        y[at4(os, b, oy, ox, ch)] = static_cast<float>(v);
                    }
                }
            }
        produce(os, std::move(y));
        return;
    }
    case fb::BuiltinOperator::MEAN: {
        auto o = options_of<fb::ReducerOptions>(op, fb::BuiltinOptions::ReducerOptions, "mean");
        const value& x = in(0);
        const value& axes = in(1);
        if (!axes.is_int) fail(node + ": mean axes");
        const int32_t rank = static_cast<int32_t>(x.shape.size());
        std::vector<bool> reduced(x.shape.size(), false);
        // Negative axes count from the end. Marking them in a flag vector makes an axis that is
        // listed twice count once.
        for (int32_t a : axes.ints) {
            const int32_t axis = a < 0 ? a + rank : a;
            if (axis < 0 || axis >= rank) fail(node + ": mean axis out of range");
            reduced[static_cast<size_t>(axis)] = true;
        }
        std::vector<int32_t> kept_shape; // the input's shape with reduced axes set to 1
        std::vector<int32_t> os;
        for (int32_t d = 0; d < rank; ++d) {
            // Two shapes with the same element count: `kept_shape` keeps the full rank, so a sum's
            // index can be formed dimension by dimension, while `os` is the result's shape and
            // drops reduced axes unless keep_dims is set.
            kept_shape.push_back(reduced[d] ? 1 : x.shape[d]);
            if (!reduced[d]) {
                os.push_back(x.shape[d]);
            } else if (o->keep_dims()) {
                os.push_back(1);
            }
        }
        std::vector<double> sums(static_cast<size_t>(count_of(kept_shape)), 0.0);
        size_t e = 0;
        for_each_coord(x.shape, [&](const std::vector<int32_t>& coord) {
            size_t index = 0;
            for (int32_t d = 0; d < rank; ++d) index = index * kept_shape[d] + (reduced[d] ? 0 : coord[d]);
            // The running counter `e` matches the coordinate because `for_each_coord` goes through
            // the input in memory order.
            sums[index] += x.data[e++];
        });
        // Elements per sum: [2,3,4] reduced over axis 1 has 24 elements and 8 sums, so 3. The
        // lower bound of 1 avoids dividing by zero when a kept dimension is 0.
        const double cells = double(count_of(x.shape)) / double(std::max<int64_t>(count_of(kept_shape), 1));
        std::vector<float> y;
        for (double s : sums) y.push_back(static_cast<float>(s / cells));
        produce(os, std::move(y));
        return;
    }
    case fb::BuiltinOperator::CONCATENATION: {
        auto o = options_of<fb::ConcatenationOptions>(op, fb::BuiltinOptions::ConcatenationOptions, "concatenation");
        const clamp_range clamp = activation(o->fused_activation_function());
        const value& first = in(0);
        const int32_t rank = static_cast<int32_t>(first.shape.size());
        const int32_t axis = o->axis() < 0 ? o->axis() + rank : o->axis();
        if (axis < 0 || axis >= rank) fail(node + ": concatenation axis out of range");
        std::vector<int32_t> os = first.shape;
        // Set to 0 because the loop below adds the axis size of each input, the first one
        // included.
        os[axis] = 0;
        for (size_t k = 0; k < inputs.size(); ++k) {
            const value& v = in(k);
            for (int32_t d = 0; d < rank; ++d) {
                if (d != axis && v.shape.at(d) != first.shape[d]) fail(node + ": concatenated shapes differ");
            }
            os[axis] += v.shape[axis];
        }
        std::vector<float> y;
        for_each_coord(os, [&](const std::vector<int32_t>& coord) {
            // Finds the input that holds this coordinate by taking off the axis sizes of the
            // inputs before it. With sizes 2 and 3, coordinate 3 becomes coordinate 1 of the
            // second input. The search ends within the list because the output's axis size is the
            // sum of all of them, and inputs of size 0 are passed over.
            int32_t c = coord[axis];
            size_t k = 0;
            while (c >= in(k).shape[axis]) c -= in(k++).shape[axis];
            const value& v = in(k);
            size_t index = 0;
            for (int32_t d = 0; d < rank; ++d) index = index * v.shape[d] + (d == axis ? c : coord[d]);
            y.push_back(clamp.apply(v.data[index]));
        });
        produce(os, std::move(y));
        return;
    }
    case fb::BuiltinOperator::FULLY_CONNECTED: {
        auto o =
            options_of<fb::FullyConnectedOptions>(op, fb::BuiltinOptions::FullyConnectedOptions, "fully connected");
        const clamp_range clamp = activation(o->fused_activation_function());
        const value& x = in(0);
        const value& wt = in(1);
        const value* bias = optional_in(2);
        // The input is treated as a flat list of rows, each as long as the weights' second
        // dimension, whatever its own rank. Input [2,3,4] with weights [5,4] gives 24 / 4 = 6
        // rows, hence output [6,5], or [2,3,5] with keep_num_dims.
        if (wt.shape.size() != 2 || wt.shape[1] == 0 || count_of(x.shape) % wt.shape[1] != 0) fail(node + ": weights");
        const int32_t k = wt.shape[1], units = wt.shape[0];
        const int32_t rows = static_cast<int32_t>(count_of(x.shape) / k);
        std::vector<int32_t> os;
        if (o->keep_num_dims()) {
            os = x.shape;
            os.back() = units;
        } else {
            os = {rows, units};
        }
        std::vector<float> y(static_cast<size_t>(rows) * units);
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t u = 0; u < units; ++u) {
                double sum = bias ? bias->data.at(static_cast<size_t>(u)) : 0.0;
                for (int32_t i = 0; i < k; ++i) {
                    sum += double(x.data[static_cast<size_t>(r) * k + i]) * wt.data[static_cast<size_t>(u) * k + i];
                }
                y[static_cast<size_t>(r) * units + u] = clamp.apply(sum);
            }
        produce(os, std::move(y));
        return;
    }
    case fb::BuiltinOperator::DEPTH_TO_SPACE: {
        auto o = options_of<fb::DepthToSpaceOptions>(op, fb::BuiltinOptions::DepthToSpaceOptions, "depth to space");
        const value& x = in(0);
        const int32_t bs = o->block_size();
        if (x.shape.size() != 4 || bs < 1 || x.shape[3] % (bs * bs) != 0) fail(node + ": depth to space shapes");
        const int32_t oc = x.shape[3] / (bs * bs);
        std::vector<int32_t> os{x.shape[0], x.shape[1] * bs, x.shape[2] * bs, oc};
        std::vector<float> y(static_cast<size_t>(count_of(os)));
        for (int32_t b = 0; b < os[0]; ++b)
            for (int32_t oy = 0; oy < os[1]; ++oy)
                for (int32_t ox = 0; ox < os[2]; ++ox)
                    for (int32_t ch = 0; ch < oc; ++ch) {
                        // Each group of `oc` input channels fills one cell of a bs x bs block, row
                        // by row. With block size 2 and one output channel, input channels 0 to 3
                        // go to cells (0,0), (0,1), (1,0) and (1,1).
                        const int32_t ic = ((oy % bs) * bs + (ox % bs)) * oc + ch;
                        y[at4(os, b, oy, ox, ch)] = x.data[at4(x.shape, b, oy / bs, ox / bs, ic)];
                    }
        produce(os, std::move(y));
        return;
    }
    case fb::BuiltinOperator::STRIDED_SLICE: {
        auto o = options_of<fb::StridedSliceOptions>(op, fb::BuiltinOptions::StridedSliceOptions, "strided slice");
        if (o->ellipsis_mask() || o->new_axis_mask()) fail(node + ": ellipsis and new-axis masks are not supported");
        const value& x = in(0);
        const value& begin = in(1);
        const value& end = in(2);
        const value& strides = in(3);
        const int32_t rank = static_cast<int32_t>(x.shape.size());
        if (!begin.is_int || !end.is_int || !strides.is_int || begin.ints.size() != size_t(rank) ||
            end.ints.size() != size_t(rank) || strides.ints.size() != size_t(rank)) {
            fail(node + ": slice bounds");
        }
        std::vector<int32_t> first(rank), steps(rank), counts(rank), os;
        for (int32_t d = 0; d < rank; ++d) {
            const int32_t dim = x.shape[d], stride = strides.ints[d];
            if (stride == 0) fail(node + ": stride 0");
            // Resolves a negative bound from the end, then limits it. The range depends on
            // direction because the end is exclusive: a forward slice may stop at `dim`, a
            // backward one at -1, just before the first element.
            auto clamp_index = [&](int32_t v) {
                if (v < 0) v += dim;
                return stride > 0 ? std::clamp(v, 0, dim) : std::clamp(v, -1, dim - 1);
            };
            // Bit d of a mask drops the given bound and takes the whole extent in the direction of
            // travel. An end of -1 must come from here or from the clamp, as a -1 in the file
            // means the last element.
            int32_t b = (o->begin_mask() >> d) & 1 ? (stride > 0 ? 0 : dim - 1) : clamp_index(begin.ints[d]);
            int32_t e = (o->end_mask() >> d) & 1 ? (stride > 0 ? dim : -1) : clamp_index(end.ints[d]);
            const bool shrink = (o->shrink_axis_mask() >> d) & 1;
            if (shrink) {
                b = begin.ints[d] < 0 ? begin.ints[d] + dim : begin.ints[d];
                if (b < 0 || b >= dim) fail(node + ": shrunk index out of range");
                e = b + 1;
            }
            // Rounds the distance up to whole steps. From 1 to 6 by 2 it is (5 + 1) / 2 = 3
            // elements: 1, 3 and 5. From 4 down to -1 by -2 it is (5 + 2 - 1) / 2 = 3: 4, 2 and 0.
            // Bounds that run against the stride give no elements through the max below.
            const int32_t n = stride > 0 ? (e - b + stride - 1) / stride : (b - e - stride - 1) / -stride;
            first[d] = b, steps[d] = shrink ? 1 : stride, counts[d] = std::max(n, 0);
            if (!shrink) os.push_back(counts[d]);
        }
        std::vector<float> y;
        // Goes over `counts` and not `os`, because the input index needs a coordinate for each
        // input dimension, while `os` leaves out the shrunk ones.
        for_each_coord(counts, [&](const std::vector<int32_t>& coord) {
            size_t index = 0;
            for (int32_t d = 0; d < rank; ++d) index = index * x.shape[d] + (first[d] + coord[d] * steps[d]);
            y.push_back(x.data[index]);
        });
        produce(os, std::move(y));
        return;
    }
    case fb::BuiltinOperator::CUSTOM: {
        const std::string custom = code->custom_code() ? code->custom_code()->str() : "";
        if (custom != "Convolution2DTransposeBias") fail(node + ": custom operator '" + custom + "'");
        if (!op.custom_options() || op.custom_options()->size() != 12) fail(node + ": transposed convolution options");
        // Three int32 words: padding, horizontal stride and vertical stride. They are copied out
        // because the option bytes need not be aligned for int32_t.
        int32_t words[3];
        std::memcpy(words, op.custom_options()->data(), sizeof words);
        const bool same = words[0] == 1;
        if (words[0] != 1 && words[0] != 2) fail(node + ": transposed convolution padding");
        const int32_t sw = words[1], sh = words[2];
        if (sw < 1 || sh < 1) fail(node + ": transposed convolution stride");
        const value& x = in(0);
        const value& wt = in(1);
        const value* bias = optional_in(2);
        if (x.shape.size() != 4 || wt.shape.size() != 4 || wt.shape[3] != x.shape[3])
            fail(node + ": transposed shapes");
        const int32_t n = x.shape[0], h = x.shape[1], w = x.shape[2], c = x.shape[3];
        const int32_t oc = wt.shape[0], kh = wt.shape[1], kw = wt.shape[2];
        // With padding 1 the output is exactly the input times the stride; otherwise it is wide
        // enough for every kernel placement. Height 4, stride 2 and kernel 3 give 8 and 3 * 2 + 3
        // = 9.
        const int32_t oh = same ? h * sh : (h - 1) * sh + kh;
        const int32_t ow = same ? w * sw : (w - 1) * sw + kw;
        // Rows cut off at the top, half of what the kernel placements reach beyond the output,
        // rounded down. For height 4 and stride 2 with padding 1, kernel 4 spans 10 rows against
        // 8, so 1 is cut. Without that padding the span equals the output and the result is 0.
        const int32_t pt = std::max(0, (h - 1) * sh + kh - oh) / 2;
        const int32_t pl = std::max(0, (w - 1) * sw + kw - ow) / 2;
        std::vector<int32_t> os{n, oh, ow, oc};
        // Works the other way round from the convolution above: each input cell is spread over kh
        // x kw output cells. Neighbouring placements may overlap, so a cell is complete only after
        // the whole loop, and the sums stay in double until then.
        std::vector<double> acc(static_cast<size_t>(count_of(os)), 0.0);
        for (int32_t b = 0; b < n; ++b)
            for (int32_t iy = 0; iy < h; ++iy)
                for (int32_t ix = 0; ix < w; ++ix)
                    for (int32_t ky = 0; ky < kh; ++ky) {
                        const int32_t oy = iy * sh + ky - pt;
                        if (oy < 0 || oy >= oh) continue;
                        for (int32_t kx = 0; kx < kw; ++kx) {
                            const int32_t ox = ix * sw + kx - pl;
                            if (ox < 0 || ox >= ow) continue;
                            for (int32_t o = 0; o < oc; ++o) {
                                double sum = 0.0;
                                for (int32_t ic = 0; ic < c; ++ic) {
                                    sum += double(x.data[at4(x.shape, b, iy, ix, ic)]) *
                                           wt.data[at4(wt.shape, o, ky, kx, ic)];
                                }
                                acc[at4(os, b, oy, ox, o)] += sum;
                            }
                        }
                    }
        std::vector<float> y(acc.size());
        for (size_t i = 0; i < acc.size(); ++i) {
            // The bias is added here, once per output cell, as adding it in the loop would repeat
            // it for each overlapping placement. Channels are the last dimension, so i % oc is the
            // channel.
            y[i] = static_cast<float>(acc[i] + (bias ? bias->data.at(i % static_cast<size_t>(oc)) : 0.0));
        }
        produce(os, std::move(y));
        return;
    }
    default:
        // Failing on an unlisted operator keeps its output from being silently left uncomputed.
        fail(node + ": operator " + std::to_string(builtin) + " is not supported");
    }
}

} // namespace vnt::tfl::test
