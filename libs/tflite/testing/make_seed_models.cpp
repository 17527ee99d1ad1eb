// Writes the small generated models that seed the .tflite fuzz target into the folder given as
// the only argument (fuzz/corpus/fuzz_tflite/ in the tree). Together they use every operator the
// interpreter runs, float16 and sparse constants and data stored outside the table.
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "vnt/tflite/testing/model_builder.hpp"

namespace {

using namespace vnt::tfl::test;

// Repeats seven values from -3 to 3 times the scale: by default index 0 gives -0.3, index 3 gives
// 0 and index 7 gives -0.3 again. The inner cast to int is needed because subtracting 3 from an
// unsigned 0 would wrap.
std::vector<float> ramp(size_t n, float scale = 0.1f) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = scale * static_cast<float>(static_cast<int>(i % 7) - 3);
    return v;
}

// The filter holds 3 x 3 x 3 x 2 = 54 values and yields three channels, which the bias and the
// second input must match. The pooling options are changed only after the max pool has been added.
void conv_pool(model_builder& b) {
    int x = b.input({1, 6, 6, 2});
    conv_options o;
    o.activation = fb::ActivationFunctionType::RELU6;
    int y = b.conv_2d(x, b.constant({3, 3, 3, 2}, ramp(54)), b.constant({3}, ramp(3)), o);
    pool_options p;
    int m = b.max_pool_2d(y, p);
    p.padding = fb::Padding::VALID;
    p.stride_w = p.stride_h = 2;
    b.output(b.average_pool_2d(b.add(m, b.input({1, 6, 6, 3})), p));
}

// Two input channels times a multiplier of 2 make four output channels, hence four bias values,
// four PReLU slopes and 3 x 3 x 4 = 36 weights.
void depthwise_resize(model_builder& b) {
    int x = b.input({1, 5, 5, 2});
    conv_options o;
    o.stride_w = o.stride_h = 2;
    int y = b.depthwise_conv_2d(x, b.constant({1, 3, 3, 4}, ramp(36)), b.constant({4}, ramp(4)), 2, o);
    y = b.prelu(y, b.constant({1, 1, 4}, ramp(4)));
    b.output(b.resize_bilinear(y, 6, 6, false, true));
}

void heads(model_builder& b) {
    int x = b.input({1, 4, 4, 8});
    int c = b.concatenation({x, b.mul(x, b.constant({1}, {0.5f}))}, 3);
    // The concatenation has 16 channels. Ends are exclusive, so the slice takes rows 0 and 2,
    // columns 1 to 3 and channels 0, 3, 6 and 9, giving {1, 2, 3, 4}. The mean leaves {1, 4},
    // which fits the 5x4 weights, and the reshape gives 24 values.
    int s = b.strided_slice(c, {0, 0, 1, 0}, {1, 4, 4, 12}, {1, 2, 1, 3});
    int m = b.mean(s, {1, 2}, false);
    b.output(b.fully_connected(m, b.constant({5, 4}, ramp(20)), b.constant({5}, ramp(5)), false));
    b.output(b.logistic(b.reshape(s, {1, -1})));
}

void upsample(model_builder& b) {
    int x = b.input({1, 3, 3, 4});
    // Four channels become one as 3x3 grows to 6x6. The stride of 2 then gives 12x12 with two
    // channels, and the padding makes it 14x14.
    int d = b.depth_to_space(x, 2);
    int t =
        b.transpose_conv_bias(d, b.constant({2, 2, 2, 1}, ramp(8)), b.constant({2}, ramp(2)), fb::Padding::SAME, 2, 2);
    b.output(b.hard_swish(b.pad(t, {{0, 0}, {1, 1}, {0, 2}, {0, 0}})));
}

void compressed(model_builder& b) {
    int x = b.input({2, 8});
    std::vector<float> w = ramp(6 * 8);
    // Zeros every third weight. Together with the zeros of the ramp this still leaves a nonzero
    // value in each block of four columns.
    for (size_t i = 0; i < w.size(); i += 3) w[i] = 0.0f;
    sparse_format f{{},
                    {1},
                    {4},
                    {fb::DimensionType::DENSE, fb::DimensionType::SPARSE_CSR, fb::DimensionType::DENSE},
                    fb::SparseIndexVector::Uint8Vector};
    int weights = b.dequantize(b.densify(b.sparse_constant({6, 8}, w, f, true)));
    int bias = b.constant_via_f16({6}, ramp(6));
    b.output(b.relu(b.fully_connected(x, weights, bias, true)));
}

void external(model_builder& b) {
    int x = b.input({1, 4});
    int c = b.constant({1, 4}, ramp(4));
    // Goes from tensor index to buffer index, and must happen before finish() serialises the
    // model.
    b.desc().buffers[b.desc().tensors[c].buffer].external = true;
    b.output(b.add(x, c, fb::ActivationFunctionType::RELU_N1_TO_1));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::pair<const char*, std::function<void(model_builder&)>> seeds[] = {
        {"conv_pool", conv_pool},   {"depthwise_resize", depthwise_resize},
        {"heads", heads},           {"upsample", upsample},
        {"compressed", compressed}, {"external", external},
    };
    for (const auto& [name, build] : seeds) {
        // A fresh builder per seed keeps tensors of one model out of the next.
        model_builder b;
        build(b);
        const auto bytes = b.finish();
        const std::string path = std::string(argv[1]) + "/" + name + ".tflite";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // A stream that failed to open also fails this test, so a missing folder is reported here.
        // Files written earlier stay in place.
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
