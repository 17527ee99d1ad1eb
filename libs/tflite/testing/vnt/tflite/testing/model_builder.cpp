/*
 * Builds small TensorFlow Lite model files in memory from a plain description. The builder's
 * operator methods work out an output shape, append tensors, buffers and an operator to one shared
 * description, and return the output's tensor index, which callers feed into the next call.
 * Nothing is written as FlatBuffers until the end: option tables are kept as callbacks and run
 * during serialisation. Serialisation makes one pass, or two when some buffers live outside the
 * tables, because their file offsets are known only once the size of the tables is.
 */
#include "vnt/tflite/testing/model_builder.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <set>
#include <stdexcept>

namespace vnt::tfl::test {

namespace {

// Copies the values in the host's own byte order and layout. The size check keeps memcpy away from
// the pointer of an empty vector, which may be null.
template <typename T>
std::vector<uint8_t> bytes_of(const std::vector<T>& values) {
    std::vector<uint8_t> out(values.size() * sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// An empty shape counts as 1, so a scalar constant needs exactly one value, and a zero dimension
// makes the count 0. The product is kept in 64 bits although the dimensions are 32-bit.
int64_t count_of(const std::vector<int32_t>& shape) {
    int64_t n = 1;
    for (int32_t d : shape) n *= d;
    return n;
}

void require(bool condition, const std::string& what) {
    if (!condition) throw std::invalid_argument("model_builder: " + what);
}

// Output length of a sliding window along one axis. For in 5, kernel 3, stride 2 and dilation 1,
// SAME gives (5 + 1) / 2 = 3 and VALID gives (5 - 3 + 2) / 2 = 2. SAME depends on the stride
// alone. A VALID window larger than its input is clamped to 0 rather than going negative.
int32_t window_output(int32_t in, int32_t kernel, int32_t stride, int32_t dilation, fb::Padding padding) {
    if (stride <= 0) return in; // left for the interpreter to refuse
    // Dilation spreads the kernel taps apart: kernel 3 with dilation 2 covers 5 input positions.
    int32_t effective = (kernel - 1) * dilation + 1;
    if (padding == fb::Padding::SAME) return (in + stride - 1) / stride;
    return std::max<int32_t>(0, (in - effective + stride) / stride);
}

// Shapes are aligned at their last dimension and the shorter one is treated as if padded with
// leading 1s: [2,1,4] with [3,1] gives [2,3,4]. Two sizes that differ must include a 1, otherwise
// this throws.
std::vector<int32_t> broadcast(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    size_t rank = std::max(a.size(), b.size());
    std::vector<int32_t> out(rank);
    for (size_t i = 0; i < rank; ++i) {
        int32_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        int32_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        require(da == db || da == 1 || db == 1, "shapes do not broadcast");
        out[i] = da == 1 ? db : da;
    }
    return out;
}

// Writes one segment or index array in the integer width named by the type. The values must fit
// that width, since the casts keep only the low bits.
flatbuffers::Offset<void> index_vector(flatbuffers::FlatBufferBuilder& fbb, fb::SparseIndexVector type,
                                       const std::vector<int64_t>& values) {
    switch (type) {
    case fb::SparseIndexVector::Int32Vector: {
        std::vector<int32_t> v(values.begin(), values.end());
        return fb::CreateInt32Vector(fbb, fbb.CreateVector(v)).Union();
    }
    case fb::SparseIndexVector::Uint16Vector: {
        std::vector<uint16_t> v;
        for (int64_t x : values) v.push_back(static_cast<uint16_t>(x));
        // A vector of 2-byte elements would otherwise be aligned only for its element size and
        // length field, so the 4-byte alignment is requested explicitly. The request has to come
        // right before the vector is created and must carry the same length.
        fbb.ForceVectorAlignment(v.size(), sizeof(uint16_t), 4);
        return fb::CreateUint16Vector(fbb, fbb.CreateVector(v)).Union();
    }
    case fb::SparseIndexVector::Uint8Vector: {
        std::vector<uint8_t> v;
        for (int64_t x : values) v.push_back(static_cast<uint8_t>(x));
        fbb.ForceVectorAlignment(v.size(), sizeof(uint8_t), 4);
        return fb::CreateUint8Vector(fbb, fbb.CreateVector(v)).Union();
    }
    default:
        // A null offset makes the field absent from the table that receives it.
        return 0;
    }
}

// One serialisation; external buffers are written with the offsets given.
flatbuffers::DetachedBuffer serialize_once(const model_desc& desc, const std::vector<uint64_t>& external_offsets) {
    flatbuffers::FlatBufferBuilder fbb(1024);
    // FlatBuffers normally leaves out scalars equal to their default. An external offset of 0 in
    // the first pass would then take no room, while the real offset in the second pass would, and
    // the tables would grow.
    fbb.ForceDefaults(true); // the layout must not depend on the offsets written in the second pass

    std::vector<flatbuffers::Offset<fb::Buffer>> buffers;
    for (size_t i = 0; i < desc.buffers.size(); ++i) {
        const buffer_desc& b = desc.buffers[i];
        if (b.forced_range) {
            // A forced range wins over both other forms: the given offset and size are written as
            // they are, and the descriptor's own data is not stored.
            buffers.push_back(fb::CreateBuffer(fbb, 0, b.forced_range->first, b.forced_range->second));
        } else if (b.external) {
            // Only the position and length go into the table. The bytes themselves are appended
            // after the tables by serialize.
            buffers.push_back(fb::CreateBuffer(fbb, 0, external_offsets[i], b.data.size()));
        } else if (b.data.empty()) {
            // CreateBuffer would write explicit zero offset and size fields here because defaults
            // are forced. Finishing an untouched table builder leaves all fields absent.
            fb::BufferBuilder bb(fbb);
            buffers.push_back(bb.Finish());
        } else {
            // Aligns the first data byte, not the length prefix, to 16 bytes within the finished
            // buffer.
            fbb.ForceVectorAlignment(b.data.size(), 1, 16);
            // The vector must be complete before the table builder starts, as FlatBuffers does not
            // allow an object to be created while a table is open. The same rule explains why
            // children are built before their parents throughout this function.
            auto data = fbb.CreateVector(b.data);
            fb::BufferBuilder bb(fbb);
            bb.add_data(data);
            buffers.push_back(bb.Finish());
        }
    }

    std::vector<flatbuffers::Offset<fb::Tensor>> tensors;
    for (const tensor_desc& t : desc.tensors) {
        flatbuffers::Offset<fb::SparsityParameters> sparsity = 0;
        if (t.sparsity) {
            std::vector<flatbuffers::Offset<fb::DimensionMetadata>> levels;
            for (const sparse_level& l : t.sparsity->levels) {
                // A dense level is described by its size alone, while a compressed level also
                // needs segment and index arrays.
                if (l.format == fb::DimensionType::DENSE) {
                    levels.push_back(fb::CreateDimensionMetadata(fbb, l.format, l.dense_size));
                } else {
                    auto segments = index_vector(fbb, l.segments_type, l.segments);
                    auto indices = index_vector(fbb, l.indices_type, l.indices);
                    levels.push_back(fb::CreateDimensionMetadata(fbb, l.format, l.dense_size, l.segments_type, segments,
                                                                 l.indices_type, indices));
                }
            }
            auto order = fbb.CreateVector(t.sparsity->traversal_order);
            auto block_map = fbb.CreateVector(t.sparsity->block_map);
            sparsity = fb::CreateSparsityParameters(fbb, order, block_map, fbb.CreateVector(levels));
        }
        flatbuffers::Offset<fb::QuantizationParameters> quantization = 0;
        if (t.quantized) {
            // Quantized tensors get fixed parameters, scale 0.5 and zero point 0, with no min or
            // max arrays.
            std::vector<float> scale{0.5f};
            std::vector<int64_t> zero{0};
            quantization = fb::CreateQuantizationParameters(fbb, 0, 0, fbb.CreateVector(scale), fbb.CreateVector(zero));
        }
        auto shape = fbb.CreateVector(t.shape);
        auto name = fbb.CreateString(t.name);
        tensors.push_back(fb::CreateTensor(fbb, shape, t.type, t.buffer, name, quantization, false, sparsity));
    }

    std::vector<flatbuffers::Offset<fb::Operator>> operators;
    for (const operator_desc& op : desc.operators) {
        auto inputs = fbb.CreateVector(op.inputs);
        auto outputs = fbb.CreateVector(op.outputs);
        // The callback runs on each serialisation pass, so it must write the same bytes every time
        // and must own whatever it captured. An operator without a callback gets no options table.
        flatbuffers::Offset<void> options = op.options ? op.options(fbb) : 0;
        flatbuffers::Offset<flatbuffers::Vector<uint8_t>> custom = 0;
        // The optional separates two cases: custom options that are present but empty give a
        // zero-length vector, while unset ones leave the field out.
        if (op.custom_options) custom = fbb.CreateVector(*op.custom_options);
        operators.push_back(
            fb::CreateOperator(fbb, op.opcode_index, inputs, outputs, op.options_type, options, custom));
    }

    std::vector<flatbuffers::Offset<fb::OperatorCode>> opcodes;
    for (const opcode_desc& c : desc.opcodes) {
        auto custom = c.custom_code.empty() ? 0 : fbb.CreateString(c.custom_code);
        opcodes.push_back(fb::CreateOperatorCode(fbb, c.deprecated_builtin_code, custom, c.version,
                                                 static_cast<fb::BuiltinOperator>(c.builtin_code)));
    }

    std::vector<flatbuffers::Offset<fb::SubGraph>> subgraphs;
    // Without a subgraph the model still carries its opcodes and buffers. The tensors and
    // operators written above then stay in the file with nothing referring to them.
    if (desc.has_subgraph) {
        subgraphs.push_back(fb::CreateSubGraph(fbb, fbb.CreateVector(tensors), fbb.CreateVector(desc.inputs),
                                               fbb.CreateVector(desc.outputs), fbb.CreateVector(operators),
                                               fbb.CreateString("main")));
    }
    auto model = fb::CreateModel(fbb, desc.version, fbb.CreateVector(opcodes), fbb.CreateVector(subgraphs),
                                 fbb.CreateString("built by the tests"), fbb.CreateVector(buffers));
    fb::FinishModelBuffer(fbb, model);
    return fbb.Release();
}

// The sparse storage of a dense array: levels in traversal order and the values kept.
template <typename T>
void encode_sparse(const std::vector<int32_t>& shape, const std::vector<T>& dense, const sparse_format& format,
                   sparsity_desc& sparsity, std::vector<T>& values) {
    // The array has n dimensions, and k of them may be split into blocks, giving n + k storage
    // levels. For the rows [0,5,0] and [0,0,7] with a dense row level and a compressed column
    // level, the result is segments [0,1,2], indices [1,2] and values [5,7].
    const size_t n = shape.size();
    const size_t k = format.block_map.size();
    require(format.block_sizes.size() == k, "one block size per block dimension");
    std::vector<int32_t> order = format.traversal_order;
    // An empty order means the natural one: the n original dimensions first, then the k block
    // dimensions.
    if (order.empty()) {
        order.resize(n + k);
        std::iota(order.begin(), order.end(), 0);
    }
    require(order.size() == n + k, "traversal order has n + k entries");
    require(format.formats.size() == n + k, "one format per level");

    // Sizes of the n + k dimensions: the blocked dimensions shrink by their block size.
    std::vector<int32_t> sizes(shape.begin(), shape.end());
    // A [4,4] array with both dimensions in blocks of 2 becomes sizes [2,2,2,2]: a 2 by 2 grid of
    // blocks, then the 2 by 2 inside of a block. The range check on d comes first in the condition
    // because it guards the lookup in sizes.
    for (size_t j = 0; j < k; ++j) {
        int32_t d = format.block_map[j];
        require(d >= 0 && static_cast<size_t>(d) < n && sizes[d] % format.block_sizes[j] == 0,
                "block size divides its dimension");
        sizes[d] /= format.block_sizes[j];
        sizes.push_back(format.block_sizes[j]);
    }

    // Every element's coordinates in traversal order.
    const int64_t count = count_of(shape);
    std::vector<std::vector<int32_t>> coords(count);
    for (int64_t e = 0; e < count; ++e) {
        std::vector<int32_t> original(n);
        int64_t rest = e;
        // Splits the flat row-major index into coordinates, last dimension first. In shape [2,3],
        // element 4 gives 4 % 3 = 1, then 4 / 3 = 1, so the coordinates are [1,1].
        for (size_t d = n; d-- > 0;) {
            original[d] = static_cast<int32_t>(rest % shape[d]);
            rest /= shape[d];
        }
        std::vector<int32_t> expanded(original);
        expanded.resize(n + k);
        // Splits a blocked coordinate into the block number, which replaces the original
        // coordinate, and the position within the block. Coordinate 3 with block size 2 becomes
        // block 1, position 1.
        for (size_t j = 0; j < k; ++j) {
            int32_t d = format.block_map[j];
            expanded[n + j] = original[d] % format.block_sizes[j];
            expanded[d] = original[d] / format.block_sizes[j];
        }
        std::vector<int32_t> traversed(n + k);
        for (size_t l = 0; l < n + k; ++l) traversed[l] = expanded[order[l]];
        coords[e] = traversed;
    }
    // Prefixes holding a nonzero value; the element at each full coordinate.
    std::set<std::vector<int32_t>> nonzero;
    // Maps a full traversal coordinate back to its row-major index, which is how the kept values
    // are looked up in the dense input at the end.
    std::map<std::vector<int32_t>, int64_t> element;
    for (int64_t e = 0; e < count; ++e) {
        element[coords[e]] = e;
        // Float -0.0 equals zero and is treated as empty, but in half bits negative zero is
        // 0x8000, which differs from 0 and is kept.
        if (dense[e] != T{}) {
            // Every prefix length is recorded so that a compressed level at any depth can tell
            // whether anything nonzero lies below a node.
            for (size_t l = 1; l <= n + k; ++l)
                nonzero.insert(std::vector<int32_t>(coords[e].begin(), coords[e].begin() + l));
        }
    }

    sparsity.traversal_order = order;
    sparsity.block_map = format.block_map;
    // Nodes are the coordinate prefixes still stored after the levels handled so far. The walk
    // starts from one empty prefix, the root, and each level replaces the list with its children
    // in storage order.
    std::vector<std::vector<int32_t>> nodes{{}};
    for (size_t l = 0; l < n + k; ++l) {
        sparse_level level;
        level.format = format.formats[l];
        level.dense_size = sizes[order[l]];
        std::vector<std::vector<int32_t>> next;
        // A dense level keeps all children of a node, so zeros beneath it are stored unless a
        // later compressed level drops them.
        if (level.format == fb::DimensionType::DENSE) {
            for (const auto& node : nodes) {
                for (int32_t i = 0; i < level.dense_size; ++i) {
                    auto child = node;
                    child.push_back(i);
                    next.push_back(child);
                }
            }
        } else {
            level.segments_type = level.indices_type = format.index_type;
            // Segments hold one entry more than there are parent nodes. The children of parent p
            // are the indices from segments[p] up to, but not including, segments[p + 1].
            level.segments.push_back(0);
            for (const auto& node : nodes) {
                for (int32_t i = 0; i < level.dense_size; ++i) {
                    auto child = node;
                    child.push_back(i);
                    if (nonzero.count(child)) {
                        next.push_back(child);
                        level.indices.push_back(i);
                    }
                }
                // Pushed for every parent, even one without children. An empty parent repeats the
                // previous count, which keeps the segment positions in step with the parents.
                level.segments.push_back(static_cast<int64_t>(level.indices.size()));
            }
        }
        sparsity.levels.push_back(level);
        nodes = std::move(next);
    }
    values.clear();
    // After the last level each node is a full coordinate, so the lookup always succeeds, and the
    // values come out in the order of the last level's entries.
    for (const auto& node : nodes) values.push_back(dense[element.at(node)]);
}

} // namespace

// Converts a float to IEEE half-precision bits, rounding to nearest with ties to even. For 1.0 the
// float exponent 127 becomes 15 and the result is 0x3c00.
uint16_t to_half(float value) {
    uint32_t f = std::bit_cast<uint32_t>(value);
    uint32_t sign = (f >> 16) & 0x8000u;
    uint32_t exponent = (f >> 23) & 0xffu;
    uint32_t mantissa = f & 0x7fffffu;
    // Infinity stays infinity with its sign. A NaN becomes a quiet NaN and loses its payload.
    if (exponent == 0xff) return static_cast<uint16_t>(sign | 0x7c00u | (mantissa ? 0x200u : 0u));
    // Moves the exponent from the float bias of 127 to the half bias of 15. Results of 31 or more,
    // meaning magnitudes from 65536 up, become infinity.
    int32_t e = static_cast<int32_t>(exponent) - 127 + 15;
    if (e >= 0x1f) return static_cast<uint16_t>(sign | 0x7c00u);
    if (e <= 0) {
        // Magnitudes below 2^-25 are less than half the smallest subnormal, so they round to a
        // signed zero. Float zeros and float subnormals also end up here.
        if (e < -10) return static_cast<uint16_t>(sign);
        // A half subnormal has no implied leading 1, so that bit is made explicit before shifting.
        // For 2^-24, e is -9 and the shift is 23, which leaves 1, the smallest half subnormal.
        mantissa |= 0x800000u;
        uint32_t shift = static_cast<uint32_t>(14 - e);
        uint32_t half = mantissa >> shift;
        uint32_t remainder = mantissa & ((1u << shift) - 1u);
        uint32_t halfway = 1u << (shift - 1u);
        // Rounding 0x3ff up gives 0x400, which is already the right encoding of the smallest
        // normal value, so the carry needs no extra handling.
        if (remainder > halfway || (remainder == halfway && (half & 1u))) ++half;
        return static_cast<uint16_t>(sign | half);
    }
    uint32_t half = (static_cast<uint32_t>(e) << 10) | (mantissa >> 13);
    uint32_t remainder = mantissa & 0x1fffu;
    // For 65520 the bits before rounding are 0x7bff with a remainder of exactly 0x1000. The tie
    // goes to even, giving 0x7c00, which is infinity.
    if (remainder > 0x1000u || (remainder == 0x1000u && (half & 1u))) ++half; // may carry into infinity
    return static_cast<uint16_t>(sign | half);
}

// The returned index is the handle used by all other methods. Tensors and buffers are only ever
// appended here, so earlier handles and buffer numbers stay valid.
int model_builder::add_tensor(std::vector<int32_t> shape, fb::TensorType type, std::vector<uint8_t> data) {
    tensor_desc t;
    t.shape = std::move(shape);
    t.type = type;
    t.name = "t" + std::to_string(m_desc.tensors.size());
    // Empty data leaves the buffer number at its default. This covers runtime tensors and also
    // constants with zero elements, such as the axes of a mean over no axes.
    if (!data.empty()) {
        t.buffer = static_cast<uint32_t>(m_desc.buffers.size());
        m_desc.buffers.push_back(buffer_desc{std::move(data), false, std::nullopt});
    }
    m_desc.tensors.push_back(std::move(t));
    return static_cast<int>(m_desc.tensors.size() - 1);
}

// Model inputs are listed in call order. An empty name keeps the generated one, such as t0 for the
// first tensor.
int model_builder::input(std::vector<int32_t> shape, std::string name) {
    int t = add_tensor(std::move(shape), fb::TensorType::FLOAT32, {});
    if (!name.empty()) m_desc.tensors[t].name = std::move(name);
    m_desc.inputs.push_back(t);
    return t;
}

int model_builder::tensor(std::vector<int32_t> shape, fb::TensorType type) {
    return add_tensor(std::move(shape), type, {});
}

int model_builder::constant(std::vector<int32_t> shape, const std::vector<float>& values) {
    require(count_of(shape) == static_cast<int64_t>(values.size()), "constant value count");
    return add_tensor(std::move(shape), fb::TensorType::FLOAT32, bytes_of(values));
}

// Takes raw half-precision bit patterns, not numbers to convert.
int model_builder::constant_f16(std::vector<int32_t> shape, const std::vector<uint16_t>& bits) {
    require(count_of(shape) == static_cast<int64_t>(bits.size()), "constant value count");
    return add_tensor(std::move(shape), fb::TensorType::FLOAT16, bytes_of(bits));
}

int model_builder::constant_i32(std::vector<int32_t> shape, const std::vector<int32_t>& values) {
    require(count_of(shape) == static_cast<int64_t>(values.size()), "constant value count");
    return add_tensor(std::move(shape), fb::TensorType::INT32, bytes_of(values));
}

// The tensor keeps its full dense shape, while its buffer holds just the values that the sparse
// format stores.
int model_builder::sparse_constant(std::vector<int32_t> shape, const std::vector<float>& dense,
                                   const sparse_format& format, bool half) {
    require(count_of(shape) == static_cast<int64_t>(dense.size()), "constant value count");
    sparsity_desc sparsity;
    std::vector<uint8_t> data;
    if (half) {
        std::vector<uint16_t> bits, kept;
        // Conversion happens before encoding, so a value that rounds to half zero counts as zero
        // when empty entries are dropped.
        for (float v : dense) bits.push_back(to_half(v));
        encode_sparse(shape, bits, format, sparsity, kept);
        data = bytes_of(kept);
    } else {
        std::vector<float> kept;
        encode_sparse(shape, dense, format, sparsity, kept);
        data = bytes_of(kept);
    }
    // The data is not passed to add_tensor, because an all-zero array can leave no values to store
    // and would then get no buffer. The buffer is attached by hand below, even when empty.
    int t = add_tensor(std::move(shape), half ? fb::TensorType::FLOAT16 : fb::TensorType::FLOAT32, {});
    m_desc.tensors[t].sparsity = std::move(sparsity);
    m_desc.tensors[t].buffer = static_cast<uint32_t>(m_desc.buffers.size());
    m_desc.buffers.push_back(buffer_desc{std::move(data), false, std::nullopt});
    return t;
}

// Stores the values as half floats and returns the output of a DEQUANTIZE operator, not the
// constant itself. The result therefore carries half-precision rounding.
int model_builder::constant_via_f16(std::vector<int32_t> shape, const std::vector<float>& values) {
    std::vector<uint16_t> bits;
    for (float v : values) bits.push_back(to_half(v));
    return dequantize(constant_f16(std::move(shape), bits));
}

void model_builder::output(int tensor) { m_desc.outputs.push_back(tensor); }

// Returns a copy, which matters because callers keep the shape while adding tensors, and that can
// reallocate the tensor list.
std::vector<int32_t> model_builder::shape(int tensor) const {
    require(tensor >= 0 && static_cast<size_t>(tensor) < m_desc.tensors.size(), "no such tensor");
    return m_desc.tensors[tensor].shape;
}

// Each pair of builtin code and custom name gets one table entry, so repeated operators share an
// index. Custom operators all have the same builtin code and are told apart by name.
uint32_t model_builder::opcode(fb::BuiltinOperator code, const std::string& custom_code) {
    auto builtin = static_cast<int32_t>(code);
    for (size_t i = 0; i < m_desc.opcodes.size(); ++i) {
        if (m_desc.opcodes[i].builtin_code == builtin && m_desc.opcodes[i].custom_code == custom_code) {
            return static_cast<uint32_t>(i);
        }
    }
    opcode_desc c;
    c.builtin_code = builtin;
    // Files written before the wider code field hold the code in the old byte field too; codes past
    // it keep the placeholder there.
    c.deprecated_builtin_code = static_cast<int8_t>(std::min<int32_t>(builtin, 127));
    c.custom_code = custom_code;
    m_desc.opcodes.push_back(c);
    return static_cast<uint32_t>(m_desc.opcodes.size() - 1);
}

// Operators are stored in call order, which is also the order they have in the file. The options
// callback is kept and runs much later, in finish, so callers must capture by value.
void model_builder::add_operator(fb::BuiltinOperator code, std::vector<int32_t> inputs, std::vector<int32_t> outputs,
                                 fb::BuiltinOptions options_type, options_writer options) {
    operator_desc op;
    op.opcode_index = opcode(code);
    op.inputs = std::move(inputs);
    op.outputs = std::move(outputs);
    op.options_type = options_type;
    op.options = std::move(options);
    m_desc.operators.push_back(std::move(op));
}

void model_builder::add_custom_operator(const std::string& custom_code, std::vector<int32_t> inputs,
                                        std::vector<int32_t> outputs, std::vector<uint8_t> custom_options) {
    operator_desc op;
    op.opcode_index = opcode(fb::BuiltinOperator::CUSTOM, custom_code);
    op.inputs = std::move(inputs);
    op.outputs = std::move(outputs);
    op.custom_options = std::move(custom_options);
    m_desc.operators.push_back(std::move(op));
}

// For operators whose output has the same shape as their input.
int model_builder::unary(fb::BuiltinOperator code, int input, fb::BuiltinOptions options_type, options_writer options) {
    int out = tensor(shape(input));
    add_operator(code, {input}, {out}, options_type, std::move(options));
    return out;
}

// The output tensor takes the broadcast of both input shapes, so shapes that do not fit throw
// before anything is added.
int model_builder::binary(fb::BuiltinOperator code, int a, int b, fb::BuiltinOptions options_type,
                          options_writer options) {
    int out = tensor(broadcast(shape(a), shape(b)));
    add_operator(code, {a, b}, {out}, options_type, std::move(options));
    return out;
}

// The filter is read as [output channels, height, width, input channels]. Input [1,5,5,3] with
// filter [8,3,3,3], stride 2 and SAME padding gives [1,3,3,8]. The bias index is passed on without
// a lookup.
int model_builder::conv_2d(int input, int filter, int bias, const conv_options& o) {
    const auto in = shape(input);
    const auto f = shape(filter);
    require(in.size() == 4 && f.size() == 4, "convolution shapes are 4-D");
    int out = tensor({in[0], window_output(in[1], f[1], o.stride_h, o.dilation_h, o.padding),
                      window_output(in[2], f[2], o.stride_w, o.dilation_w, o.padding), f[0]});
    // The options are copied into the callback because the reference may be gone when it runs. The
    // table takes width before height, the reverse of the shape computation above.
    add_operator(fb::BuiltinOperator::CONV_2D, {input, filter, bias}, {out}, fb::BuiltinOptions::Conv2DOptions,
                 [o](flatbuffers::FlatBufferBuilder& fbb) {
                     return fb::CreateConv2DOptions(fbb, o.padding, o.stride_w, o.stride_h, o.activation, o.dilation_w,
                                                    o.dilation_h)
                         .Union();
                 });
    return out;
}

// The output depth comes from the filter's last dimension. The multiplier is only recorded in the
// options, so the caller must choose it to agree with the filter.
int model_builder::depthwise_conv_2d(int input, int filter, int bias, int depth_multiplier, const conv_options& o) {
    const auto in = shape(input);
    const auto f = shape(filter);
    require(in.size() == 4 && f.size() == 4, "convolution shapes are 4-D");
    int out = tensor({in[0], window_output(in[1], f[1], o.stride_h, o.dilation_h, o.padding),
                      window_output(in[2], f[2], o.stride_w, o.dilation_w, o.padding), f[3]});
    add_operator(fb::BuiltinOperator::DEPTHWISE_CONV_2D, {input, filter, bias}, {out},
                 fb::BuiltinOptions::DepthwiseConv2DOptions,
                 [o, depth_multiplier](flatbuffers::FlatBufferBuilder& fbb) {
                     return fb::CreateDepthwiseConv2DOptions(fbb, o.padding, o.stride_w, o.stride_h, depth_multiplier,
                                                             o.activation, o.dilation_w, o.dilation_h)
                         .Union();
                 });
    return out;
}

int model_builder::add(int a, int b, fb::ActivationFunctionType activation) {
    return binary(
        fb::BuiltinOperator::ADD, a, b, fb::BuiltinOptions::AddOptions,
        [activation](flatbuffers::FlatBufferBuilder& fbb) { return fb::CreateAddOptions(fbb, activation).Union(); });
}

int model_builder::mul(int a, int b, fb::ActivationFunctionType activation) {
    return binary(
        fb::BuiltinOperator::MUL, a, b, fb::BuiltinOptions::MulOptions,
        [activation](flatbuffers::FlatBufferBuilder& fbb) { return fb::CreateMulOptions(fbb, activation).Union(); });
}

// The slope tensor plays no part in the output shape, which is that of the input.
int model_builder::prelu(int input, int alpha) {
    int out = tensor(shape(input));
    add_operator(fb::BuiltinOperator::PRELU, {input, alpha}, {out});
    return out;
}

int model_builder::relu(int input) { return unary(fb::BuiltinOperator::RELU, input); }

int model_builder::logistic(int input) { return unary(fb::BuiltinOperator::LOGISTIC, input); }

int model_builder::hard_swish(int input) {
    return unary(fb::BuiltinOperator::HARD_SWISH, input, fb::BuiltinOptions::HardSwishOptions,
                 [](flatbuffers::FlatBufferBuilder& fbb) { return fb::CreateHardSwishOptions(fbb).Union(); });
}

// The amounts become a constant with one before/after row per dimension. Padding [1,4,4,2] by
// (0,0), (1,1), (1,2), (0,0) gives [1,6,7,2].
int model_builder::pad(int input, const std::vector<std::pair<int32_t, int32_t>>& paddings) {
    auto out_shape = shape(input);
    require(paddings.size() == out_shape.size(), "one padding pair per dimension");
    std::vector<int32_t> flat;
    for (size_t i = 0; i < paddings.size(); ++i) {
        out_shape[i] += paddings[i].first + paddings[i].second;
        flat.push_back(paddings[i].first);
        flat.push_back(paddings[i].second);
    }
    int amounts = constant_i32({static_cast<int32_t>(paddings.size()), 2}, flat);
    int out = tensor(out_shape);
    add_operator(fb::BuiltinOperator::PAD, {input, amounts}, {out}, fb::BuiltinOptions::PadOptions,
                 [](flatbuffers::FlatBufferBuilder& fbb) { return fb::CreatePadOptions(fbb).Union(); });
    return out;
}

// Shared by max and average pooling. Pooling has no dilation, hence the 1, and the depth passes
// through unchanged.
int model_builder::pool(fb::BuiltinOperator code, int input, const pool_options& o) {
    const auto in = shape(input);
    require(in.size() == 4, "pool input is 4-D");
    int out = tensor({in[0], window_output(in[1], o.filter_h, o.stride_h, 1, o.padding),
                      window_output(in[2], o.filter_w, o.stride_w, 1, o.padding), in[3]});
    add_operator(code, {input}, {out}, fb::BuiltinOptions::Pool2DOptions, [o](flatbuffers::FlatBufferBuilder& fbb) {
        return fb::CreatePool2DOptions(fbb, o.padding, o.stride_w, o.stride_h, o.filter_w, o.filter_h, o.activation)
            .Union();
    });
    return out;
}

int model_builder::max_pool_2d(int input, const pool_options& options) {
    return pool(fb::BuiltinOperator::MAX_POOL_2D, input, options);
}

int model_builder::average_pool_2d(int input, const pool_options& options) {
    return pool(fb::BuiltinOperator::AVERAGE_POOL_2D, input, options);
}

// A -1 entry is inferred from the others: reshaping [2,3,4] to [6,-1] gives 24 / 6 = 4. The target
// constant and the options keep the -1 as given, and only the output tensor gets the resolved
// shape.
int model_builder::reshape(int input, std::vector<int32_t> new_shape) {
    int64_t known = 1;
    int unknown = -1;
    for (size_t i = 0; i < new_shape.size(); ++i) {
        if (new_shape[i] == -1) {
            unknown = static_cast<int>(i);
        } else {
            known *= new_shape[i];
        }
    }
    std::vector<int32_t> out_shape = new_shape;
    // The lower bound of 1 avoids dividing by zero when another entry is 0. The division may
    // truncate, as in 24 elements to [5,-1], and the count check that follows then throws.
    if (unknown >= 0) out_shape[unknown] = static_cast<int32_t>(count_of(shape(input)) / std::max<int64_t>(known, 1));
    require(count_of(out_shape) == count_of(shape(input)), "reshape keeps the element count");
    int target = constant_i32({static_cast<int32_t>(new_shape.size())}, new_shape);
    int out = tensor(out_shape);
    add_operator(fb::BuiltinOperator::RESHAPE, {input, target}, {out}, fb::BuiltinOptions::ReshapeOptions,
                 [new_shape](flatbuffers::FlatBufferBuilder& fbb) {
                     return fb::CreateReshapeOptions(fbb, fbb.CreateVector(new_shape)).Union();
                 });
    return out;
}

// The size constant holds height first, then width. Batch and depth are carried over.
int model_builder::resize_bilinear(int input, int32_t height, int32_t width, bool align_corners,
                                   bool half_pixel_centers) {
    const auto in = shape(input);
    require(in.size() == 4, "resize input is 4-D");
    int size = constant_i32({2}, {height, width});
    int out = tensor({in[0], height, width, in[3]});
    add_operator(fb::BuiltinOperator::RESIZE_BILINEAR, {input, size}, {out}, fb::BuiltinOptions::ResizeBilinearOptions,
                 [align_corners, half_pixel_centers](flatbuffers::FlatBufferBuilder& fbb) {
                     fb::ResizeBilinearOptionsBuilder b(fbb);
                     b.add_align_corners(align_corners);
                     b.add_half_pixel_centers(half_pixel_centers);
                     return b.Finish().Union();
                 });
    return out;
}

// Averaging [1,4,4,8] over axes 1 and 2 gives [1,1,1,8] with keep_dims and [1,8] without. Negative
// axes count from the end, and the flags make a repeated axis harmless to the shape. The axes
// constant stores them as passed in.
int model_builder::mean(int input, const std::vector<int32_t>& axes, bool keep_dims) {
    const auto in = shape(input);
    std::vector<bool> reduced(in.size(), false);
    for (int32_t a : axes) {
        int32_t axis = a < 0 ? a + static_cast<int32_t>(in.size()) : a;
        require(axis >= 0 && static_cast<size_t>(axis) < in.size(), "mean axis in range");
        reduced[axis] = true;
    }
    std::vector<int32_t> out_shape;
    for (size_t i = 0; i < in.size(); ++i) {
        if (!reduced[i]) {
            out_shape.push_back(in[i]);
        } else if (keep_dims) {
            out_shape.push_back(1);
        }
    }
    int axes_tensor = constant_i32({static_cast<int32_t>(axes.size())}, axes);
    int out = tensor(out_shape);
    add_operator(
        fb::BuiltinOperator::MEAN, {input, axes_tensor}, {out}, fb::BuiltinOptions::ReducerOptions,
        [keep_dims](flatbuffers::FlatBufferBuilder& fbb) { return fb::CreateReducerOptions(fbb, keep_dims).Union(); });
    return out;
}

// Sums the sizes along the axis and takes the other dimensions from the first input, so the caller
// must pass inputs of equal rank that agree elsewhere.
int model_builder::concatenation(const std::vector<int>& inputs, int32_t axis, fb::ActivationFunctionType activation) {
    require(!inputs.empty(), "concatenation has inputs");
    auto out_shape = shape(inputs[0]);
    int32_t a = axis < 0 ? axis + static_cast<int32_t>(out_shape.size()) : axis;
    require(a >= 0 && static_cast<size_t>(a) < out_shape.size(), "concatenation axis in range");
    for (size_t i = 1; i < inputs.size(); ++i) out_shape[a] += shape(inputs[i])[a];
    int out = tensor(out_shape);
    add_operator(fb::BuiltinOperator::CONCATENATION, std::vector<int32_t>(inputs.begin(), inputs.end()), {out},
                 fb::BuiltinOptions::ConcatenationOptions, [axis, activation](flatbuffers::FlatBufferBuilder& fbb) {
                     return fb::CreateConcatenationOptions(fbb, axis, activation).Union();
                 });
    return out;
}

// Weights are [units, input depth]. Without keep_num_dims the input is flattened to rows of that
// depth: [2,3,4] with weights [5,12] gives [2,5]. With it, only the last dimension is replaced:
// [2,3,4] with weights [5,4] gives [2,3,5].
int model_builder::fully_connected(int input, int weights, int bias, bool keep_num_dims,
                                   fb::ActivationFunctionType activation) {
    const auto in = shape(input);
    const auto w = shape(weights);
    require(w.size() == 2 && !in.empty() && count_of(in) % w[1] == 0, "fully connected shapes");
    std::vector<int32_t> out_shape;
    if (keep_num_dims) {
        out_shape = in;
        out_shape.back() = w[0];
    } else {
        out_shape = {static_cast<int32_t>(count_of(in) / w[1]), w[0]};
    }
    int out = tensor(out_shape);
    add_operator(fb::BuiltinOperator::FULLY_CONNECTED, {input, weights, bias}, {out},
                 fb::BuiltinOptions::FullyConnectedOptions,
                 [activation, keep_num_dims](flatbuffers::FlatBufferBuilder& fbb) {
                     return fb::CreateFullyConnectedOptions(
                                fbb, activation, fb::FullyConnectedOptionsWeightsFormat::DEFAULT, keep_num_dims)
                         .Union();
                 });
    return out;
}

// Depth is traded for height and width: [1,2,2,8] with block size 2 gives [1,4,4,2]. Testing for a
// positive block size first keeps the remainder from dividing by zero.
int model_builder::depth_to_space(int input, int32_t block_size) {
    const auto in = shape(input);
    require(in.size() == 4 && block_size > 0 && in[3] % (block_size * block_size) == 0, "depth to space shapes");
    int out = tensor({in[0], in[1] * block_size, in[2] * block_size, in[3] / (block_size * block_size)});
    add_operator(fb::BuiltinOperator::DEPTH_TO_SPACE, {input}, {out}, fb::BuiltinOptions::DepthToSpaceOptions,
                 [block_size](flatbuffers::FlatBufferBuilder& fbb) {
                     return fb::CreateDepthToSpaceOptions(fbb, block_size).Union();
                 });
    return out;
}

int model_builder::strided_slice(int input, const std::vector<int32_t>& begin, const std::vector<int32_t>& end,
                                 const std::vector<int32_t>& strides, const strided_slice_options& o) {
    const auto in = shape(input);
    require(begin.size() == in.size() && end.size() == in.size() && strides.size() == in.size(),
            "one begin, end and stride per dimension");
    std::vector<int32_t> out_shape;
    for (size_t i = 0; i < in.size(); ++i) {
        const int32_t dim = in[i];
        const int32_t stride = strides[i];
        require(stride != 0, "stride is not 0");
        // Negative indices count from the end. The allowed range depends on direction: a forward
        // slice may end at dim, one past the last element, and a backward one at -1, one before
        // the first.
        auto clamp_index = [&](int32_t v) {
            if (v < 0) v += dim;
            return stride > 0 ? std::clamp(v, 0, dim) : std::clamp(v, -1, dim - 1);
        };
        // A set mask bit ignores the given bound and uses the far end for the stride's direction,
        // so a masked backward slice runs from dim - 1 down to and including 0.
        int32_t first = (o.begin_mask >> i) & 1 ? (stride > 0 ? 0 : dim - 1) : clamp_index(begin[i]);
        int32_t last = (o.end_mask >> i) & 1 ? (stride > 0 ? dim : -1) : clamp_index(end[i]);
        // A shrunk axis is taken at a single index and disappears from the output shape.
        if ((o.shrink_axis_mask >> i) & 1) continue;
        // Rounds the number of steps up. With dim 5 and both masks set, stride 2 gives (5 + 1) / 2
        // = 3 and stride -2 gives (4 + 1 + 2 - 1) / 2 = 3. Bounds that lie the wrong way round are
        // clamped to an empty dimension below.
        int32_t n = stride > 0 ? (last - first + stride - 1) / stride : (first - last - stride - 1) / -stride;
        out_shape.push_back(std::max(n, 0));
    }
    int32_t rank = static_cast<int32_t>(in.size());
    // The constants hold the caller's original values, not the clamped ones, so the interpreter
    // applies the masks and limits itself.
    int b = constant_i32({rank}, begin);
    int e = constant_i32({rank}, end);
    int s = constant_i32({rank}, strides);
    int out = tensor(out_shape);
    add_operator(fb::BuiltinOperator::STRIDED_SLICE, {input, b, e, s}, {out}, fb::BuiltinOptions::StridedSliceOptions,
                 [o](flatbuffers::FlatBufferBuilder& fbb) {
                     return fb::CreateStridedSliceOptions(fbb, o.begin_mask, o.end_mask, o.ellipsis_mask,
                                                          o.new_axis_mask, o.shrink_axis_mask)
                         .Union();
                 });
    return out;
}

int model_builder::dequantize(int input) {
    int out = tensor(shape(input));
    add_operator(fb::BuiltinOperator::DEQUANTIZE, {input}, {out});
    return out;
}

// Keeps the element type of its input, so a sparse half-precision constant is still half precision
// here and needs dequantize afterwards to become float.
int model_builder::densify(int input) {
    int out = tensor(shape(input), m_desc.tensors.at(input).type);
    add_operator(fb::BuiltinOperator::DENSIFY, {input}, {out}, fb::BuiltinOptions::DensifyOptions,
                 [](flatbuffers::FlatBufferBuilder& fbb) { return fb::CreateDensifyOptions(fbb).Union(); });
    return out;
}

int model_builder::transpose_conv_bias(int input, int weights, int bias, fb::Padding padding, int32_t stride_w,
                                       int32_t stride_h) {
    const auto in = shape(input);
    const auto w = shape(weights);
    require(in.size() == 4 && w.size() == 4, "transposed convolution shapes are 4-D");
    // Inverts the sliding window: for 4 positions, kernel 3 and stride 2, SAME gives 8 and VALID
    // gives 3 * 2 + 3 = 9.
    auto size = [padding](int32_t n, int32_t k, int32_t s) {
        return padding == fb::Padding::SAME ? n * s : (n - 1) * s + k;
    };
    int out = tensor({in[0], size(in[1], w[1], stride_h), size(in[2], w[2], stride_w), w[0]});
    // The options are three native int32 values: padding (1 same, 2 valid), stride width, stride height.
    std::vector<int32_t> words{padding == fb::Padding::SAME ? 1 : 2, stride_w, stride_h};
    add_custom_operator(transpose_conv_bias_code, {input, weights, bias}, {out}, bytes_of(words));
    return out;
}

// Leaves the description untouched, so building can go on afterwards and finish can be called
// again.
std::vector<uint8_t> model_builder::finish() const { return serialize(m_desc); }

std::vector<uint8_t> serialize(const model_desc& desc) {
    // The first pass uses zero offsets as placeholders, purely to learn how large the tables are.
    std::vector<uint64_t> offsets(desc.buffers.size(), 0);
    flatbuffers::DetachedBuffer first = serialize_once(desc, offsets);
    std::vector<uint8_t> file(first.data(), first.data() + first.size());
    bool any_external = false;
    size_t end = file.size();
    for (size_t i = 0; i < desc.buffers.size(); ++i) {
        // Buffers with a forced range get no space in the file, since their recorded position is
        // fixed by the description.
        if (!desc.buffers[i].external || desc.buffers[i].forced_range) continue;
        any_external = true;
        // Each external buffer starts at the next multiple of 16. After 1000 bytes of tables,
        // buffers of 20 and 5 bytes land at 1008 and 1040, and the file ends at 1045.
        end = (end + 15) / 16 * 16;
        offsets[i] = end;
        end += desc.buffers[i].data.size();
    }
    if (!any_external) return file;
    flatbuffers::DetachedBuffer second = serialize_once(desc, offsets);
    // The offsets were computed from the size of the first pass. If the second differed, they
    // would point at the wrong bytes, so this stops instead of returning a damaged file.
    if (second.size() != first.size()) throw std::logic_error("model_builder: table size changed between passes");
    file.assign(second.data(), second.data() + second.size());
    // Grows the file to its final length and fills the alignment gaps with zeros.
    file.resize(end, 0);
    for (size_t i = 0; i < desc.buffers.size(); ++i) {
        // Zero marks a buffer that was not placed. A placed one cannot have offset 0, because it
        // comes after the tables.
        if (offsets[i] != 0) {
            std::memcpy(file.data() + offsets[i], desc.buffers[i].data.data(), desc.buffers[i].data.size());
        }
    }
    return file;
}

} // namespace vnt::tfl::test
