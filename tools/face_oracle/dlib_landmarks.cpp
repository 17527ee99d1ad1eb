// Prints the 68 face landmarks of the largest face in a still, found by Debian's dlib (its HOG face
// detector, on the picture at twice the size when it finds none at first, and the 68-point shape
// predictor of libdlib-data), as the JSON of a committed face
// fixture (tests/data/faces/<name>.68.json). An opt-in tool: nothing in the build or the tests
// needs it or dlib.
//
//   dlib_landmarks <image> [<shape predictor>]
//
// The predictor defaults to /usr/share/dlib/shape_predictor_68_face_landmarks.dat. Output: "image"
// (the file name), "width", "height", "sha256" (of the file), "face" (the detector's box: left, top,
// right, bottom, in pixels), "landmarks" (68 [x, y] pairs in pixels, origin top left, y down, in
// the 68-point order: contour 0-16, brows 17-26, nose 27-35, eyes 36-47, mouth 48-67) and "made_by".
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/revision.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <stb_image.h>

namespace {

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string hex;
    for (unsigned char b : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

int run(const std::string& image_path, const std::string& predictor_path) {
    std::ifstream in(image_path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + image_path);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    int width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                  int(bytes.size()), &width, &height, &channels, 3);
    if (!pixels) throw std::runtime_error(image_path + ": not a picture stb_image reads");
    dlib::array2d<dlib::rgb_pixel> image(height, width);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = pixels + 3 * (std::size_t(y) * width + x);
            image[y][x] = dlib::rgb_pixel(p[0], p[1], p[2]);
        }
    stbi_image_free(pixels);

    auto detector = dlib::get_frontal_face_detector();
    std::vector<dlib::rectangle> faces = detector(image);
    if (faces.empty()) {
        // The detector sees faces from about 80 pixels; a smaller one is looked for on the picture
        // at twice the size, its box brought back to the picture's pixels.
        dlib::array2d<dlib::rgb_pixel> doubled;
        dlib::pyramid_up(image, doubled, dlib::pyramid_down<2>());
        for (const dlib::rectangle& r : detector(doubled))
            faces.push_back(dlib::rectangle(r.left() / 2, r.top() / 2, r.right() / 2, r.bottom() / 2));
    }
    if (faces.empty()) throw std::runtime_error(image_path + ": no face found");
    const dlib::rectangle face =
        *std::max_element(faces.begin(), faces.end(), [](const auto& a, const auto& b) { return a.area() < b.area(); });

    dlib::shape_predictor predictor;
    dlib::deserialize(predictor_path) >> predictor;
    const dlib::full_object_detection shape = predictor(image, face);
    if (shape.num_parts() != 68)
        throw std::runtime_error("the shape predictor gives " + std::to_string(shape.num_parts()) + " points, not 68");

    nlohmann::ordered_json out;
    out["image"] = std::filesystem::path(image_path).filename().string();
    out["width"] = width;
    out["height"] = height;
    out["sha256"] = sha256_hex(bytes);
    out["face"] = {face.left(), face.top(), face.right(), face.bottom()};
    auto landmarks = nlohmann::ordered_json::array();
    for (unsigned long i = 0; i < shape.num_parts(); ++i) landmarks.push_back({shape.part(i).x(), shape.part(i).y()});
    out["landmarks"] = landmarks;
    out["made_by"] = "tools/face_oracle/dlib_landmarks (Debian dlib " + std::to_string(DLIB_MAJOR_VERSION) + "." +
                     std::to_string(DLIB_MINOR_VERSION) + ", " +
                     std::filesystem::path(predictor_path).filename().string() + ")";
    // One member, and one landmark pair, a line: the fixture stays readable and its diffs small.
    std::string text = "{\n";
    for (auto it = out.begin(); it != out.end(); ++it) {
        text += " " + nlohmann::json(it.key()).dump() + ": ";
        if (it.key() == "landmarks") {
            text += "[\n";
            for (std::size_t i = 0; i < it->size(); ++i)
                text += "  " + (*it)[i].dump() + (i + 1 < it->size() ? ",\n" : "\n");
            text += " ]";
        } else {
            text += it->dump();
        }
        text += std::next(it) != out.end() ? ",\n" : "\n";
    }
    std::cout << text << "}\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: dlib_landmarks <image> [<shape predictor>]\n";
        return 2;
    }
    if (sodium_init() < 0) {
        std::cerr << "dlib_landmarks: libsodium failed to start\n";
        return 1;
    }
    try {
        return run(argv[1], argc == 3 ? argv[2] : "/usr/share/dlib/shape_predictor_68_face_landmarks.dat");
    } catch (const std::exception& e) {
        std::cerr << "dlib_landmarks: " << e.what() << '\n';
        return 1;
    }
}
