// The engine's texture file decoder (vnt::io::decode_texture_file: signature and header checks,
// the decode, taking over the decoder's buffer) against stb_image's decode of the same bytes into the
// same four channels, for a 1920x1080 PNG and JPEG made at start-up. Everything runs on the calling
// thread. The ratios to stb_image close the report; the goal is at most 1.1.
#include <benchmark/benchmark.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "vnt/bench/ratio_reporter.hpp"
#include "vnt/scene/internal/io/texture_file.hpp"

namespace {

constexpr int width = 1920, height = 1080;

// stb_image_write may call this several times for one image, so each block goes to the end of the
// vector that context points to. The file comes out whole only if that vector starts empty.
void append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// A photo-like RGB frame: smooth gradients with a little noise.
std::vector<uint8_t> frame() {
    // 1920 * 1080 * 3 = 6220800 bytes, rows packed without padding. The writers below rely on that
    // layout.
    std::vector<uint8_t> rgb(std::size_t(width) * height * 3);
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The unsigned product wraps modulo 2^32, which is well defined. The fixed seed makes
            // every call return the same frame, so PNG and JPEG encode identical pixels.
            noise = noise * 1664525u + 1013904223u;
            // The top three bits give noise from 0 to 7.
            const int n = int(noise >> 29);
            uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
            // At x = 1919 the gradient is 254. Noise of 7 makes 261, which the mask wraps to 5, so
            // the right edge can jump from bright to dark.
            p[0] = uint8_t((x * 255 / width + n) & 0xFF);
            p[1] = uint8_t((y * 255 / height + n) & 0xFF);
            p[2] = uint8_t(((x + y) / 12 + n) & 0xFF);
        }
    return rgb;
}

const std::vector<uint8_t>& png() {
    // Encoded on the first call and kept for the whole process. Later calls return the same bytes.
    static const std::vector<uint8_t> file = [] {
        std::vector<uint8_t> out;
        const auto rgb = frame();
        // The last argument is the row stride in bytes, 1920 * 3 = 5760.
        stbi_write_png_to_func(append, &out, width, height, 3, rgb.data(), width * 3);
        return out;
    }();
    return file;
}

const std::vector<uint8_t>& jpeg() {
    static const std::vector<uint8_t> file = [] {
        std::vector<uint8_t> out;
        const auto rgb = frame();
        // 90 is the JPEG quality on a scale up to 100.
        stbi_write_jpg_to_func(append, &out, width, height, 3, rgb.data(), 90);
        return out;
    }();
    return file;
}

void stb_alone(benchmark::State& state, const std::vector<uint8_t>& file) {
    for (auto _ : state) {
        int w = 0, h = 0, c = 0;
        // The final 4 requests RGBA output, while c receives the channel count stored in the file.
        stbi_uc* pixels = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &c, 4);
        benchmark::DoNotOptimize(pixels);
        // Freed inside the loop, so release is timed here just as the destruction of data is in
        // engine_decoder.
        stbi_image_free(pixels);
    }
}

void engine_decoder(benchmark::State& state, const std::vector<uint8_t>& file) {
    for (auto _ : state) {
        auto data = vnt::io::decode_texture_file(file, false);
        benchmark::DoNotOptimize(data.pixels.data());
    }
}

void png_stb(benchmark::State& state) { stb_alone(state, png()); }
void png_decode_texture_file(benchmark::State& state) { engine_decoder(state, png()); }
void jpeg_stb(benchmark::State& state) { stb_alone(state, jpeg()); }
void jpeg_decode_texture_file(benchmark::State& state) { engine_decoder(state, jpeg()); }

BENCHMARK(png_stb)->Unit(benchmark::kMillisecond);
BENCHMARK(png_decode_texture_file)->Unit(benchmark::kMillisecond);
BENCHMARK(jpeg_stb)->Unit(benchmark::kMillisecond);
BENCHMARK(jpeg_decode_texture_file)->Unit(benchmark::kMillisecond);

class ratio_reporter : public vnt::bench::ratio_reporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        const std::pair<const char*, const char*> pairs[] = {{"png_decode_texture_file", "png_stb"},
                                                             {"jpeg_decode_texture_file", "jpeg_stb"}};
        std::printf("\nRatio to stb_image on the same bytes (goal: at most 1.1):\n");
        for (const auto& [decoder, floor] : pairs) {
            // A benchmark filter can leave either name without a time. Both counts are checked
            // before indexing, and a zero floor is skipped to keep the division valid. For
            // example, 22 ms over 20 ms prints 1.100.
            if (!m_times.count(decoder) || !m_times.count(floor) || m_times[floor] <= 0) continue;
            std::printf("  %-26s %5.3f\n", decoder, m_times[decoder] / m_times[floor]);
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    // Asking for the sizes encodes both files here, before any benchmark starts, so no timed run
    // pays for it.
    std::printf("PNG %zu bytes, JPEG %zu bytes\n", png().size(), jpeg().size());
    ratio_reporter reporter;
    return vnt::bench::run_benchmarks(argc, argv, reporter);
}
