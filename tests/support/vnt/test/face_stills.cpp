/*
 * Loads test pictures and refuses one that isn't byte for byte what the test data was made from.
 * The expected hash and size come from a JSON fixture for the face stills and from a built-in
 * table for the faceless ones, and both go through load_picture, which finds, hashes and decodes
 * the file. An absent picture travels back as nullopt with a message in `missing`, so that the
 * caller can skip; everything else that goes wrong throws.
 */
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

// An unset variable and an empty one look the same to the callers, and both select the fallback.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string sha256_hex(const std::string& bytes) {
    // sodium_init may be called repeatedly: it returns 1 when the library is already running, and
    // only a negative result is a failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string hex;
    for (unsigned char b : digest) {
        // Two digits and the terminating null; %02x keeps the leading zero, so byte 10 becomes
        // "0a".
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

std::filesystem::path fixture_path(const std::string& name) {
    const std::string source = env("VNT_SOURCE_DIR");
    const std::filesystem::path relative = std::filesystem::path("tests/data/faces") / (name + ".68.json");
    // Without VNT_SOURCE_DIR the path is relative, so it is found only when the working directory
    // is the source root.
    return source.empty() ? relative : std::filesystem::path(source) / relative;
}

// The still's RGB pixels into `rgb`, or false with `missing` saying how to fetch it. `made_from`
// names what expects this sha256 and size.
bool load_picture(const std::string& file, const std::string& sha256, int expected_width, int expected_height,
                  const std::string& made_from, std::vector<std::uint8_t>& rgb, std::string& missing) {
    const auto image_file = test_data_dir() / file;
    // Absence is the one condition reported by returning false.
    if (!std::filesystem::is_regular_file(image_file)) {
        missing =
            "the still " + image_file.string() + " is missing: run scripts/fetch-test-data (or set VNT_TEST_DATA_DIR)";
        return false;
    }
    const std::string bytes = read_file(image_file);
    // The hash is compared before decoding, so a changed file is reported with both hashes and not
    // as a decoding error.
    if (const std::string sha = sha256_hex(bytes); sha != sha256)
        throw std::runtime_error(image_file.string() + ": sha256 " + sha + ", but " + made_from + " was made from " +
                                 sha256 + " (run scripts/fetch-test-data)");
    int width = 0, height = 0, channels = 0;
    // The final 3 makes stb_image convert to RGB whatever the file holds; `channels` receives the
    // file's own count and isn't used.
    unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                  int(bytes.size()), &width, &height, &channels, 3);
    if (!pixels) throw std::runtime_error(image_file.string() + ": not a picture stb_image reads");
    // The cast comes first so that the product is computed in size_t and not in int.
    rgb.assign(pixels, pixels + std::size_t(width) * height * 3);
    stbi_image_free(pixels);
    // The hash has already fixed the bytes, so a difference here means that the fixture or the
    // table states the wrong size.
    if (width != expected_width || height != expected_height)
        throw std::runtime_error(image_file.string() + ": " + std::to_string(width) + "x" + std::to_string(height) +
                                 ", " + made_from + " says " + std::to_string(expected_width) + "x" +
                                 std::to_string(expected_height));
    return true;
}

} // namespace

std::filesystem::path test_data_dir() {
    if (const std::string dir = env("VNT_TEST_DATA_DIR"); !dir.empty()) return dir;
    if (const std::string cache = env("XDG_CACHE_HOME"); !cache.empty())
        return std::filesystem::path(cache) / "glimmerly/test-data";
    return std::filesystem::path(env("HOME")) / ".cache/glimmerly/test-data";
}

bool test_data_required() { return env("VNT_REQUIRE_TEST_DATA") == "1"; }

// An absent fixture throws, unlike an absent picture: only the picture is something to fetch.
std::optional<face_still> load_face_still(const std::string& name, std::string& missing) {
    const auto fixture_file = fixture_path(name);
    if (!std::filesystem::is_regular_file(fixture_file))
        throw std::runtime_error("no face fixture " + fixture_file.string());
    face_still still;
    // Parse errors, absent keys and wrong types are all rethrown with the fixture's path in front,
    // since the JSON library's message doesn't name the file.
    try {
        const auto fixture = nlohmann::json::parse(read_file(fixture_file));
        still.image = fixture.at("image").get<std::string>();
        still.width = fixture.at("width").get<int>();
        still.height = fixture.at("height").get<int>();
        still.sha256 = fixture.at("sha256").get<std::string>();
        still.face = fixture.at("face").get<std::array<int, 4>>();
        const auto& points = fixture.at("landmarks");
        // The loop below fills exactly the 136 floats of `landmarks`, so another count is refused
        // first.
        if (points.size() != 68) throw std::runtime_error(std::to_string(points.size()) + " landmarks, not 68");
        for (std::size_t i = 0; i < 68; ++i) {
            still.landmarks[2 * i] = points.at(i).at(0).get<float>();
            still.landmarks[2 * i + 1] = points.at(i).at(1).get<float>();
        }
    } catch (const std::exception& e) {
        throw std::runtime_error("face fixture " + fixture_file.string() + ": " + e.what());
    }

    // Outside the try block, so an error about the picture isn't labelled as a fixture error.
    if (!load_picture(still.image, still.sha256, still.width, still.height, fixture_file.string(), still.rgb, missing))
        return std::nullopt;
    return still;
}

std::optional<still_picture> load_faceless_still(const std::string& name, std::string& missing) {
    struct known {
        const char* name;
        const char* file;
        int width, height;
        const char* sha256;
    };
    static const known stills[] = {
        {"coffee", "coffee.png", 600, 400, "cc02f8ca188b167c775a7101b5d767d1e71792cf762c33d6fa15a4599b5a8de7"},
        {"chelsea", "chelsea.png", 451, 300, "596aa1e7cb875eb79f437e310381d26b338a81c2da23439704a73c4651e8c4bb"},
    };
    for (const known& k : stills) {
        if (name != k.name) continue;
        // The pixels start empty and load_picture fills them in place.
        still_picture still{k.file, k.width, k.height, {}};
        if (!load_picture(k.file, k.sha256, k.width, k.height, "the faceless stills' table", still.rgb, missing))
            return std::nullopt;
        return still;
    }
    throw std::runtime_error("no faceless still " + name);
}

// Only the stem selects the still: "messi5.jpg" becomes "messi5". A name other than the two
// faceless ones is looked up as a face fixture, so an unknown name throws there.
std::optional<still_picture> load_still(const std::string& file, std::string& missing) {
    const std::string name = std::filesystem::path(file).stem().string();
    if (name == "coffee" || name == "chelsea") return load_faceless_still(name, missing);
    auto face = load_face_still(name, missing);
    if (!face) return std::nullopt;
    // `face` is a local that ends here, so its pixels are moved and not copied.
    return still_picture{face->image, face->width, face->height, std::move(face->rgb)};
}

} // namespace vnt::test
