// choose_mesh_points: which vertices of the public face mesh (face_landmark.tflite, 468 vertices) stand
// for each of the 68 landmarks of the committed fixtures (tests/data/faces/*.68.json). It runs the
// mesh through our interpreter on each fixture still and on its mirror image (with the mirrored
// fixture), on the fixture's face box grown 1.5 times, and keeps per landmark the vertex of least mean
// distance over those images, in inter-ocular distances (outer eye corners 36 and 45), or, when no
// vertex comes within 2 %, the best pair (a, b) with point = (1 - w)·a + w·b at w steps of 0.05.
// Mirror pairs of the 68 layout are chosen together: the partner's vertices are the mirror vertices
// (of the canonical mesh in geometry_pipeline_metadata_landmarks.binarypb) of the point's.
//   choose_mesh_points <models folder> <test-data folder> <fixture.68.json>... > mesh68.json
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "vnt/tflite/interpreter.hpp"

namespace {

constexpr int mesh_size = 468;
constexpr int input_size = 192;

struct view {
    std::vector<std::array<float, 2>> mesh;     // 468 vertices, image pixels
    std::array<std::array<float, 2>, 68> marks; // the fixture's landmarks
    float iod = 0;
};

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The landmark that mirrors each of the 68.
std::array<int, 68> mirror_landmarks() {
    std::array<int, 68> m{};
    for (int i = 0; i < 68; ++i) m[i] = i;
    auto pair = [&](int a, int b) { m[a] = b, m[b] = a; };
    for (int i = 0; i <= 7; ++i) pair(i, 16 - i);
    for (int i = 0; i < 5; ++i) pair(17 + i, 26 - i);
    pair(31, 35), pair(32, 34);
    pair(36, 45), pair(37, 44), pair(38, 43), pair(39, 42), pair(40, 47), pair(41, 46);
    pair(48, 54), pair(49, 53), pair(50, 52), pair(55, 59), pair(56, 58), pair(60, 64), pair(61, 63), pair(65, 67);
    return m;
}

// The canonical mesh's vertices: the packed-float field of the metadata's mesh, 5 floats a vertex
// (x, y, z, u, v), read straight from the protobuf wire format.
std::vector<std::array<float, 3>> canonical_mesh(const std::vector<uint8_t>& d) {
    auto varint = [&](size_t& i) {
        uint64_t r = 0;
        for (int s = 0; i < d.size(); s += 7) {
            const uint8_t b = d[i++];
            r |= uint64_t(b & 127) << s;
            if (b < 128) return r;
        }
        throw std::runtime_error("truncated metadata");
    };
    size_t i = 0;
    if (varint(i) != ((1u << 3) | 2u)) throw std::runtime_error("unexpected metadata");
    const size_t end = i + varint(i);
    std::vector<float> values;
    while (i < end) {
        const uint64_t key = varint(i);
        if (key == ((3u << 3) | 5u)) {
            float f;
            std::memcpy(&f, &d[i], 4);
            values.push_back(f);
            i += 4;
        } else if ((key & 7) == 0) {
            varint(i);
        } else if ((key & 7) == 2) {
            i += varint(i);
        } else if ((key & 7) == 5) {
            i += 4;
        } else {
            throw std::runtime_error("unexpected metadata field");
        }
    }
    if (values.size() != mesh_size * 5) throw std::runtime_error("canonical mesh of unexpected size");
    std::vector<std::array<float, 3>> out(mesh_size);
    for (int v = 0; v < mesh_size; ++v) out[v] = {values[v * 5], values[v * 5 + 1], values[v * 5 + 2]};
    return out;
}

std::vector<int> mirror_vertices(const std::vector<std::array<float, 3>>& c) {
    std::vector<int> m(mesh_size);
    for (int v = 0; v < mesh_size; ++v) {
        float best = std::numeric_limits<float>::max();
        for (int u = 0; u < mesh_size; ++u) {
            const float d = std::hypot(c[u][0] + c[v][0], c[u][1] - c[v][1], c[u][2] - c[v][2]);
            if (d < best) best = d, m[v] = u;
        }
    }
    return m;
}

// Runs the mesh on the crop (left, top, side) of the RGB image, bilinear, values in [0, 1].
std::vector<std::array<float, 2>> run_mesh(vnt::tfl::interpreter& it, const std::vector<uint8_t>& rgb, int w, int h,
                                           float left, float top, float side) {
    std::vector<float> input(input_size * input_size * 3, 0.0f);
    const float s = side / input_size;
    for (int y = 0; y < input_size; ++y)
        for (int x = 0; x < input_size; ++x) {
            const float fx = left + (x + 0.5f) * s - 0.5f, fy = top + (y + 0.5f) * s - 0.5f;
            const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
            const float ax = fx - x0, ay = fy - y0;
            for (int ch = 0; ch < 3; ++ch) {
                float acc = 0;
                for (int k = 0; k < 4; ++k) {
                    const int sx = x0 + (k & 1), sy = y0 + (k >> 1);
                    if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                    acc += ((k & 1) ? ax : 1 - ax) * ((k >> 1) ? ay : 1 - ay) * rgb[(size_t(sy) * w + sx) * 3 + ch];
                }
                input[(size_t(y) * input_size + x) * 3 + ch] = acc / 255.0f;
            }
        }
    if (it.input_tensor(0)->copy_from_buffer(input.data(), input.size() * 4) != vnt::tfl::status::ok ||
        it.invoke() != vnt::tfl::status::ok)
        throw std::runtime_error("the mesh did not run");
    const float* out = static_cast<const float*>(it.output_tensor(0)->data());
    std::vector<std::array<float, 2>> mesh(mesh_size);
    // Crop pixels (origin at the crop's corner) to image pixel indices.
    for (int v = 0; v < mesh_size; ++v) mesh[v] = {left + out[v * 3] * s - 0.5f, top + out[v * 3 + 1] * s - 0.5f};
    return mesh;
}

struct choice {
    int a = 0, b = 0;
    float w = 0;
};

std::array<float, 2> at(const view& v, const choice& c) {
    const auto& p = v.mesh[c.a];
    const auto& q = v.mesh[c.b];
    return {(1 - c.w) * p[0] + c.w * q[0], (1 - c.w) * p[1] + c.w * q[1]};
}

// Mean distance ÷ IOD of the choice to landmark i over the views.
float error(const std::vector<view>& views, int i, const choice& c) {
    float sum = 0;
    for (const view& v : views) {
        const auto p = at(v, c);
        sum += std::hypot(p[0] - v.marks[i][0], p[1] - v.marks[i][1]) / v.iod;
    }
    return sum / float(views.size());
}

int run(int argc, char** argv) {
    const std::string models = argv[1], data = argv[2];
    const auto model_bytes = read_bytes(models + "/face_landmark.tflite");
    std::string reason;
    auto model = vnt::tfl::model::create(model_bytes.data(), model_bytes.size(), &reason);
    if (!model) throw std::runtime_error("face_landmark.tflite: " + reason);
    vnt::tfl::interpreter_options options;
    auto it = vnt::tfl::interpreter::create(*model, options, &reason);
    if (!it || it->allocate_tensors() != vnt::tfl::status::ok) throw std::runtime_error("interpreter: " + reason);
    const auto mirror_v =
        mirror_vertices(canonical_mesh(read_bytes(models + "/geometry_pipeline_metadata_landmarks.binarypb")));
    const auto mirror_l = mirror_landmarks();

    std::vector<view> views;
    std::vector<std::string> stills;
    for (int k = 3; k < argc; ++k) {
        const auto fixture = nlohmann::json::parse(read_bytes(argv[k]));
        const std::string image = fixture.at("image");
        stills.push_back(image);
        int w = 0, h = 0, n = 0;
        uint8_t* pixels = stbi_load((data + "/" + image).c_str(), &w, &h, &n, 3);
        if (!pixels) throw std::runtime_error("cannot read " + data + "/" + image);
        std::vector<uint8_t> rgb(pixels, pixels + size_t(w) * h * 3), flipped(rgb.size());
        stbi_image_free(pixels);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    flipped[(size_t(y) * w + x) * 3 + ch] = rgb[(size_t(y) * w + (w - 1 - x)) * 3 + ch];
        const auto box = fixture.at("face").get<std::array<float, 4>>();
        const float side = 1.5f * std::max(box[2] - box[0], box[3] - box[1]);
        const float cx = (box[0] + box[2]) / 2, cy = (box[1] + box[3]) / 2;
        for (bool mirrored : {false, true}) {
            view v;
            const float mcx = mirrored ? float(w) - cx : cx;
            v.mesh = run_mesh(*it, mirrored ? flipped : rgb, w, h, mcx - side / 2, cy - side / 2, side);
            for (int i = 0; i < 68; ++i) {
                const auto& p = fixture.at("landmarks").at(mirrored ? mirror_l[i] : i);
                v.marks[i] = {mirrored ? float(w - 1) - p[0].get<float>() : p[0].get<float>(), p[1].get<float>()};
            }
            v.iod = std::hypot(v.marks[36][0] - v.marks[45][0], v.marks[36][1] - v.marks[45][1]);
            views.push_back(std::move(v));
        }
    }

    // Per landmark, with its mirror partner: the joint cost is the mean of both errors.
    std::array<choice, 68> chosen{};
    std::array<float, 68> residual{};
    for (int i = 0; i < 68; ++i) {
        const int j = mirror_l[i];
        if (j < i) continue;
        auto mirrored = [&](const choice& c) { return choice{mirror_v[c.a], mirror_v[c.b], c.w}; };
        auto cost = [&](const choice& c) { return (error(views, i, c) + error(views, j, mirrored(c))) / 2; };
        choice best;
        float best_cost = std::numeric_limits<float>::max();
        for (int a = 0; a < mesh_size; ++a) {
            const float e = cost({a, a, 0});
            if (e < best_cost) best_cost = e, best = {a, a, 0};
        }
        if (best_cost > 0.02f) {
            for (int a = 0; a < mesh_size; ++a)
                for (int b = a + 1; b < mesh_size; ++b)
                    for (int s = 1; s < 20; ++s) {
                        const choice c{a, b, s * 0.05f};
                        const float e = cost(c);
                        if (e < best_cost) best_cost = e, best = c;
                    }
        }
        chosen[i] = best;
        chosen[j] = mirrored(best);
        residual[i] = error(views, i, chosen[i]);
        residual[j] = error(views, j, chosen[j]);
    }

    // Per image, to stderr: the chosen points' distances ÷ IOD, and where the mesh's point lies.
    for (int i = 0; i < 68; ++i) {
        std::fprintf(stderr, "%2d", i);
        for (const view& v : views) {
            const auto p = at(v, chosen[i]);
            std::fprintf(stderr, "  %.4f (%+.1f, %+.1f)",
                         std::hypot(p[0] - v.marks[i][0], p[1] - v.marks[i][1]) / v.iod, p[0] - v.marks[i][0],
                         p[1] - v.marks[i][1]);
        }
        std::fprintf(stderr, "\n");
    }

    int asymmetric = 0;
    for (int v = 0; v < mesh_size; ++v) asymmetric += mirror_v[mirror_v[v]] != v;
    std::string text =
        "{\n \"made_by\": \"tools/face_oracle/choose_mesh_points (face_landmark.tflite through libs/tflite; "
        "the fixtures' face box x 1.5; each still and its mirror image)\",\n";
    text += " \"stills\": " + nlohmann::json(stills).dump() + ",\n";
    text += " \"vertex_subsets\": \"whole mesh for every point\",\n";
    text += " \"residual\": \"mean distance over the images / inter-ocular distance (outer eye corners)\",\n";
    text += " \"mirror_vertices_not_involutive\": " + std::to_string(asymmetric) + ",\n";
    text += " \"points\": [\n";
    for (int i = 0; i < 68; ++i) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "  {\"landmark\": %d, \"a\": %d, \"b\": %d, \"w\": %.2f, \"residual\": %.4f}%s\n", i, chosen[i].a,
                      chosen[i].b, chosen[i].w, residual[i], i + 1 < 68 ? "," : "");
        text += line;
    }
    std::cout << text << " ]\n}\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: choose_mesh_points <models folder> <test-data folder> <fixture.68.json>...\n";
        return 2;
    }
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "choose_mesh_points: " << e.what() << '\n';
        return 1;
    }
}
