#include "vnt/test/face_stills.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <sodium.h>
#include <stb_image.h>

#include "vnt/test/temp_dir.hpp"

namespace vnt::test {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string sha256_hex(const std::string& bytes) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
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

std::filesystem::path fixture_path(const std::string& name) {
    const std::string source = env("VNT_SOURCE_DIR");
    const std::filesystem::path relative = std::filesystem::path("tests/data/faces") / (name + ".68.json");
    return source.empty() ? relative : std::filesystem::path(source) / relative;
}

} // namespace

std::filesystem::path test_data_dir() {
    if (const std::string dir = env("VNT_TEST_DATA_DIR"); !dir.empty()) return dir;
    if (const std::string cache = env("XDG_CACHE_HOME"); !cache.empty())
        return std::filesystem::path(cache) / "glimmerly/test-data";
    return std::filesystem::path(env("HOME")) / ".cache/glimmerly/test-data";
}

bool test_data_required() { return env("VNT_REQUIRE_TEST_DATA") == "1"; }

std::optional<face_still> load_face_still(const std::string& name, std::string& missing) {
    const auto fixture_file = fixture_path(name);
    if (!std::filesystem::is_regular_file(fixture_file))
        throw std::runtime_error("no face fixture " + fixture_file.string());
    face_still still;
    try {
        const auto fixture = nlohmann::json::parse(read_file(fixture_file));
        still.image = fixture.at("image").get<std::string>();
        still.width = fixture.at("width").get<int>();
        still.height = fixture.at("height").get<int>();
        still.sha256 = fixture.at("sha256").get<std::string>();
        still.face = fixture.at("face").get<std::array<int, 4>>();
        const auto& points = fixture.at("landmarks");
        if (points.size() != 68) throw std::runtime_error(std::to_string(points.size()) + " landmarks, not 68");
        for (std::size_t i = 0; i < 68; ++i) {
            still.landmarks[2 * i] = points.at(i).at(0).get<float>();
            still.landmarks[2 * i + 1] = points.at(i).at(1).get<float>();
        }
    } catch (const std::exception& e) {
        throw std::runtime_error("face fixture " + fixture_file.string() + ": " + e.what());
    }

    const auto image_file = test_data_dir() / still.image;
    if (!std::filesystem::is_regular_file(image_file)) {
        missing = "the real-face still " + image_file.string() +
                  " is missing: run scripts/fetch-test-data (or set VNT_TEST_DATA_DIR)";
        return std::nullopt;
    }
    const std::string bytes = read_file(image_file);
    if (const std::string sha = sha256_hex(bytes); sha != still.sha256)
        throw std::runtime_error(image_file.string() + ": sha256 " + sha + ", but " + fixture_file.string() +
                                 " was made from " + still.sha256 + " (run scripts/fetch-test-data)");
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                  int(bytes.size()), &width, &height, &channels, 3);
    if (!pixels) throw std::runtime_error(image_file.string() + ": not a picture stb_image reads");
    still.rgb.assign(pixels, pixels + std::size_t(width) * height * 3);
    stbi_image_free(pixels);
    if (width != still.width || height != still.height)
        throw std::runtime_error(image_file.string() + ": " + std::to_string(width) + "x" + std::to_string(height) +
                                 ", the fixture says " + std::to_string(still.width) + "x" +
                                 std::to_string(still.height));
    return still;
}

} // namespace vnt::test
