// The pure parts of face attributes: the colour samplers on small drawn pictures and masks, the
// decoding into the attributes document against golden texts in tests/data/face_attributes (byte
// for byte: the hosts parse it), a table of the decoders' and measures' edges, and the pooled result
// event.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/features/face/face_attributes_colors.hpp"
#include "vnt/recognizer/internal/features/face/face_attributes_document.hpp"
#include "vnt/recognizer/internal/features/other/face_attribute_tables.hpp"
#include "vnt/recognizer/internal/nn/color.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/types/testing/camera_frame.hpp"

namespace {

using namespace vnt;
using namespace vnt::features;

// Checks expected colours, labels and texts against hand-worked numbers, a slower second
// implementation and stored files. The colour tests feed each sampler a picture with a mask and
// compare with a literal mean or with reference_sample. The document tests start from face_inputs
// and scores_storage, adjust single scores, pass them through fill_attributes into a default
// document and compare its text with a golden file. Golden files and the landmark fixture are
// looked up under VNT_SOURCE_DIR, or under the working directory when that is unset, so a run from
// elsewhere needs the variable. The last test counts free pool slots before and after holding
// events.
std::filesystem::path source_dir() {
    const char* dir = std::getenv("VNT_SOURCE_DIR");
    return dir ? std::filesystem::path(dir) : std::filesystem::path(".");
}

// ---- colours -------------------------------------------------------------------------------------

// A 1 x n picture of the given pixels with the given mask values.
struct strip {
    // Both matrices own their data: the `true` copies the vectors, so the temporaries a strip is
    // built from may end first. A matrix made from a vector is one column, hence the reshape to a
    // single row; the mask must have as many values as there are pixels.
    cv::Mat rgb, mask;
    strip(const std::vector<cv::Vec3b>& pixels, const std::vector<uint8_t>& mask_values)
        : rgb(cv::Mat(pixels, true).reshape(3, 1)), mask(cv::Mat(mask_values, true).reshape(1, 1)) {}
};

using sampler = rgb_color (*)(const cv::Mat&, const cv::Mat&);
// One sampler with the colour it must return when no pixel survives its selection. The function
// pointer type lets the five regions share the same loops.
struct region_sampler {
    const char* name;
    sampler sample;
    rgb_color fallback;
};
// The names are more than labels: reference_sample picks its rule by them, and a name it does not
// recognise gets the rule for eyes. Rename an entry here only together with the comparisons there
// and in the test below.
const std::vector<region_sampler> samplers = {
    {"skin", sample_skin_color, {237, 204, 178}}, {"brows", sample_brows_color, {0, 0, 0}},
    {"hair", sample_hair_color, {0, 0, 0}},       {"eyes", sample_eyes_color, {84, 42, 14}},
    {"lips", sample_lips_color, {234, 52, 79}},
};

// Covers the ways a selection can end up empty, then small pictures whose means can be worked out
// by hand. Lips differ from the other regions throughout: they average whatever the mask selects,
// with no quantile to pass.
TEST(face_colors, samplers_take_pixels_above_127_and_fall_back_to_their_region_default) {
    const cv::Vec3b red(200, 30, 40), teal(20, 150, 140);
    for (const auto& s : samplers) {
        SCOPED_TRACE(s.name);
        const bool lips = std::string(s.name) == "lips";
        EXPECT_EQ(s.sample(strip({red, teal}, {127, 0}).rgb, strip({red, teal}, {127, 0}).mask), s.fallback)
            << "127 selects nothing";
        // Only teal, at 128, is selected. Its own value is then each quantile, and a strict
        // comparison of a value with itself fails, so four samplers fall back while lips return
        // teal unchanged.
        const strip one({red, teal}, {127, 128});
        EXPECT_EQ(s.sample(one.rgb, one.mask), (lips ? rgb_color{20, 150, 140} : s.fallback))
            << "a single pixel is never beyond its own quantile";
        const strip uniform(std::vector<cv::Vec3b>(9, red), std::vector<uint8_t>(9, 255));
        EXPECT_EQ(s.sample(uniform.rgb, uniform.mask), (lips ? rgb_color{200, 30, 40} : s.fallback))
            << "uniform pixels leave nothing strictly beyond a quantile";
    }
    // Ten greys 10, 20, ... 100 (value = grey; saturation 0): skin keeps values strictly between
    // the 0.4 quantile (index 4: 50) and the 0.95 one (index 10 -> the last: 100): 60 .. 90.
    std::vector<cv::Vec3b> greys;
    // Pushed from 100 down to 10, so a sampler that indexed the values without ordering them first
    // would pick other quantiles.
    for (int i = 10; i >= 1; --i) greys.emplace_back(uint8_t(i * 10), uint8_t(i * 10), uint8_t(i * 10));
    const strip ramp(greys, std::vector<uint8_t>(10, 200));
    // 60, 70, 80 and 90 remain, and their mean is 75. Both bounds are strict: letting in 50 would
    // give 70, and letting in 100 would give 80.
    EXPECT_EQ(sample_skin_color(ramp.rgb, ramp.mask), (rgb_color{75, 75, 75}));
    EXPECT_EQ(sample_brows_color(ramp.rgb, ramp.mask), (rgb_color{30, 30, 30})) << "below the median (index 5: 60)";
    // 70, 80, 90 and 100 lie above the median of 60, which itself is left out; their mean is 85.
    EXPECT_EQ(sample_eyes_color(ramp.rgb, ramp.mask), (rgb_color{85, 85, 85})) << "above the median";
    EXPECT_EQ(sample_hair_color(ramp.rgb, ramp.mask), (rgb_color{0, 0, 0})) << "no saturation above the median";
    // Lips: the rounded mean of everything selected.
    const strip two({cv::Vec3b(10, 20, 30), cv::Vec3b(11, 21, 32)}, {255, 255});
    // The means are 10.5, 20.5 and 31, so the first two show that halves round up to 11 and 21
    // instead of being cut off.
    EXPECT_EQ(sample_lips_color(two.rgb, two.mask), (rgb_color{11, 21, 31}));
    // Hair: the more saturated half, and of it what is brighter than the 0.4 quantile.
    const strip hair({cv::Vec3b(100, 100, 100), cv::Vec3b(120, 60, 20), cv::Vec3b(60, 40, 30), cv::Vec3b(90, 90, 80)},
                     {255, 255, 255, 255});
    // Saturation rises from the grey, through the fourth and third pixels, to the second. Index 2
    // of four is the third pixel's, and only the second is strictly above it. The brightness bound
    // is index 2 of 60, 90, 100, 120 (0.4 * 4 = 1.6, rounded), and 120 exceeds 100.
    EXPECT_EQ(sample_hair_color(hair.rgb, hair.mask), (rgb_color{120, 60, 20}));
}

// Fixes the index rule itself: the fraction times the count, rounded to the nearest, halves up,
// and limited to the last element. With 11 values 0.4 gives 4.4 and index 4, 0.95 gives 10.45 and
// index 10, and 0.5 gives 5.5 and index 6.
TEST(face_colors, quantile_indices_round_the_float_product_and_stop_at_the_last_value) {
    struct row {
        int n;
        std::vector<uint8_t> expected; // at 0.4, 0.95, 0.5
    };
    const std::vector<row> rows = {
        {1, {0, 0, 0}},     // indices 0, 1 -> last, 1 -> last
        {10, {40, 90, 50}}, // 4, 10 -> last, 5
        {11, {40, 100, 60}},
    };
    for (const auto& r : rows) {
        std::vector<uint8_t> values;
        // Descending input makes the is_sorted check below meaningful: pick_quantiles orders the
        // caller's vector in place, so a caller that needs the original order must pass a copy.
        for (int i = r.n - 1; i >= 0; --i) values.push_back(uint8_t(i * 10));
        // Starts with five stale values, more than the three fractions asked for, to show that the
        // output is replaced and resized, not appended to.
        std::vector<uint8_t> out{1, 2, 3, 4, 5};
        pick_quantiles(values, {0.4f, 0.95f, 0.5f}, out);
        EXPECT_EQ(out, r.expected) << "n = " << r.n;
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    }
}

// Converting just a rectangle must give the same bytes as cutting it from the fully converted
// frame. That is delicate for NV12, where each 2 x 2 block of pixels shares one chroma pair.
TEST(face_colors, a_region_of_the_frame_has_the_pixels_of_the_whole_conversion) {
    const int w = 96, h = 64;
    cv::Mat texture(h, w, CV_8UC3);
    cv::RNG(31).fill(texture, cv::RNG::UNIFORM, 0, 256);
    const full_image_t yuv = vnt::test::camera_image(texture, vnt::test::layout::nv12);
    const full_image_t rgb = vnt::test::camera_image(texture, vnt::test::layout::rgb);
    for (const full_image_t* image : {&yuv, &rgb}) {
        const cv::Mat whole = nn::full_image_to_mat(*image);
        // Besides the whole frame, the rectangles start on odd coordinates, have odd sizes, touch
        // the far corner or hold a single pixel, so their edges split chroma blocks in different
        // ways.
        for (const cv::Rect r : {cv::Rect(0, 0, w, h), cv::Rect(17, 9, 31, 20), cv::Rect(20, 10, 2, 2),
                                 cv::Rect(0, 0, 5, 7), cv::Rect(w - 3, h - 5, 3, 5), cv::Rect(33, 40, 1, 1)}) {
            const cv::Mat part = rgb_of_region(*image, r);
            // An assertion that stops the test, because cv::norm throws when the two sizes differ.
            ASSERT_EQ(part.size(), r.size());
            // The infinity norm is the largest difference of any byte, so zero means the pictures
            // are identical.
            EXPECT_EQ(cv::norm(part, whole(r), cv::NORM_INF), 0.0)
                << (image == &yuv ? "YUV " : "RGB ") << r.x << "," << r.y << " " << r.width << "x" << r.height;
        }
    }
}

// The samplers as first written: the selected pixels gathered one by one, all of them converted to
// HSV, the quantiles by pick_quantiles over a copy of the component, a keep flag per pixel, then
// the mean of the kept ones in their order.
rgb_color reference_sample(const cv::Mat& rgb, const cv::Mat& mask, const std::string& which, rgb_color fallback) {
    std::vector<cv::Vec3b> selected;
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x)
            if (mask.at<uint8_t>(y, x) > 127) selected.push_back(rgb.at<cv::Vec3b>(y, x));
    // Returning here also keeps the quantile step from running on an empty list, where there is no
    // last value to pick.
    if (selected.empty()) return fallback;
    const cv::Mat pixels = cv::Mat(selected, true).reshape(3, 1);
    std::vector<bool> keep(selected.size(), true);
    if (which != "lips") {
        cv::Mat hsv;
        cv::cvtColor(pixels, hsv, cv::COLOR_RGB2HSV);
        // Gathers one HSV component into a fresh vector on each call. pick_quantiles reorders its
        // input, and the pixels must stay in step with `selected` and `keep`.
        const auto quantile = [&](int channel, float fraction) {
            std::vector<uint8_t> values, out;
            for (int i = 0; i < hsv.cols; ++i) values.push_back(hsv.at<cv::Vec3b>(0, i)[channel]);
            pick_quantiles(values, {fraction}, out);
            return out[0];
        };
        const uint8_t v40 = quantile(2, 0.4f), v95 = quantile(2, 0.95f), v50 = quantile(2, 0.5f),
                      s50 = quantile(1, 0.5f);
        for (int i = 0; i < hsv.cols; ++i) {
            const uint8_t s = hsv.at<cv::Vec3b>(0, i)[1], v = hsv.at<cv::Vec3b>(0, i)[2];
            // Every bound is strict, so pixels equal to a quantile are dropped; with few distinct
            // values that can be a large share of them. The last branch serves eyes and any other
            // name.
            keep[std::size_t(i)] = which == "skin"    ? v > v40 && v < v95
                                   : which == "brows" ? v < v50
                                   : which == "hair"  ? s > s50 && v > v40
                                                      : v > v50;
        }
    }
    // Float sums stay exact here: the largest case has 131 * 70 pixels, at most 2,338,350 per
    // channel, below the 2^24 up to which a float holds every integer. Summation order therefore
    // cannot alter the result at these sizes.
    float sum[3] = {0.f, 0.f, 0.f};
    int kept = 0;
    for (std::size_t i = 0; i < selected.size(); ++i) {
        if (!keep[i]) continue;
        ++kept;
        for (int c = 0; c < 3; ++c) sum[c] += float(selected[i][c]);
    }
    if (kept == 0) return fallback;
    // Adding 0.5 before the truncating cast rounds to the nearest, as in 10.5 to 11. The mean is
    // at most 255, so the cast cannot overflow.
    const auto mean = [&](int c) { return static_cast<uint8_t>(sum[c] / float(kept) + 0.5f); };
    return {mean(0), mean(1), mean(2)};
}

TEST(face_colors, samplers_equal_their_first_form_on_noise) {
    // Sizes around the 16-byte steps (tails), views into larger pictures (rows with gaps), pixels
    // of few distinct values (ties at the quantiles) and of any value; masks from empty through
    // sparse to full, with 127 and 128 both present.
    struct case_t {
        cv::Size size;
        int levels;      // distinct values per channel
        double selected; // share of mask values above 127
    };
    const case_t cases[] = {{{1, 1}, 256, 1.0},   {{15, 2}, 4, 0.5},   {{16, 3}, 256, 0.3},   {{17, 5}, 3, 0.9},
                            {{40, 33}, 256, 0.0}, {{64, 48}, 5, 0.05}, {{131, 70}, 256, 0.6}, {{131, 70}, 2, 1.0}};
    cv::RNG rng(231);
    for (const case_t& c : cases) {
        const cv::Size outer(c.size.width + 7, c.size.height + 3);
        cv::Mat big(outer, CV_8UC3), big_mask(outer, CV_8UC1);
        // Spreads the levels over the byte range: 4 levels step by 85 and give 0, 85, 170 and 255,
        // while 256 levels step by 1. The max keeps a single level from dividing by zero.
        for (auto it = big.begin<cv::Vec3b>(); it != big.end<cv::Vec3b>(); ++it)
            for (int k = 0; k < 3; ++k)
                (*it)[k] = uint8_t(rng.uniform(0, c.levels) * (255 / std::max(1, c.levels - 1)));
        for (auto it = big_mask.begin<uint8_t>(); it != big_mask.end<uint8_t>(); ++it)
            *it = rng.uniform(0.0, 1.0) < c.selected ? uint8_t(rng.uniform(128, 256)) : uint8_t(rng.uniform(0, 128));
        // The view starts at column 3, row 1 of a picture 7 wider and 3 taller, so noise and
        // random mask values surround it. A sampler that treated the rows as contiguous would pick
        // those up and differ from the reference.
        const cv::Rect view(cv::Point(3, 1), c.size);
        const cv::Mat rgb = big(view), mask = big_mask(view);
        for (const auto& s : samplers) {
            EXPECT_EQ(s.sample(rgb, mask), reference_sample(rgb, mask, s.name, s.fallback))
                << s.name << " " << c.size << " levels " << c.levels << " selected " << c.selected;
        }
    }
}

// ---- decoding ------------------------------------------------------------------------------------

std::vector<float> fixture_landmarks() {
    std::ifstream in(source_dir() / "tests/data/faces/grace_hopper.68.json");
    const auto j = nlohmann::json::parse(in);
    std::vector<float> l;
    for (const auto& p : j.at("landmarks")) {
        // Fixture coordinates are pixels of a 512-pixel picture; dividing makes them fractions, so
        // 256 becomes 0.5. Point k ends up at 2k and 2k + 1, the layout that the indexing below
        // relies on.
        l.push_back(p.at(0).get<float>() / 512.f);
        l.push_back(p.at(1).get<float>() / 512.f);
    }
    return l;
}

// The measured inputs shared by the document tests: a real face with its nose adjusted so that
// certain measures land on "common". The golden texts depend on these numbers, so changing one
// means checking each golden again.
struct face_inputs {
    std::vector<float> face = fixture_landmarks();
    std::vector<float> brows;
    std::vector<float> nose;
    face_colors colors{{200, 160, 140}, {60, 40, 30}, {90, 60, 40}, {70, 90, 110}, {180, 80, 90}};

    // The member initialisers have run by now, so `face` is loaded and the brows can be taken from
    // it. The result is 20 brow points and 12 nose points, as flat x, y pairs.
    face_inputs() {
        // Brow points: landmarks 17 to 26, then the same 0.02 higher.
        for (int pass = 0; pass < 2; ++pass)
            for (int k = 17; k <= 26; ++k) {
                // Image y grows downwards, so subtracting 0.02 on the second pass raises the brow.
                brows.push_back(face[std::size_t(2 * k)]);
                brows.push_back(face[std::size_t(2 * k + 1)] - 0.02f * float(pass));
            }
        // Nose landmarks: a 0.0847 x 0.0049 rectangle, left side down then right side up, so that
        // width and size are "common".
        const float cx = 0.55f, cy = 0.5f, w = 0.0847f, h = 0.0049f;
        for (int k = 0; k < 6; ++k) nose.insert(nose.end(), {cx - w / 2, cy - h / 2 + float(k) * h / 5});
        for (int k = 5; k >= 0; --k) nose.insert(nose.end(), {cx + w / 2, cy - h / 2 + float(k) * h / 5});
        // Nose bridge shortened so its length ratio is "common".
        face[2 * 33 + 1] = face[2 * 27 + 1] + (face[2 * 33 + 1] - face[2 * 27 + 1]) * 0.9f;
    }
};

// Network outputs as plain vectors that a test overwrites before calling view(). The defaults
// describe a male face without earrings: gender[0] is the male score and earrings[0] the score for
// none. `nose` starts empty, so a test that fills a document assigns it first.
struct scores_storage {
    std::vector<float> gender{0.9f, 0.1f}, beard{0, 0, 1, 0, 0}, earrings{0.8f, 0.2f},
        men = std::vector<float>(16, 0.f), women = std::vector<float>(13, 0.f), eyewear{0, 0, 1},
        face_shape{0.2f, 0.7f, 0.1f};
    std::vector<float> nose;

    // The values are matched by position, and the vectors share one type, so swapping two here
    // would compile and feed scores to the wrong decoder.
    attribute_scores view() const { return {gender, beard, earrings, men, women, eyewear, nose, face_shape}; }
};

std::string read_text(const std::filesystem::path& p) {
    // Binary mode keeps line endings untranslated, which a byte comparison needs. A file that
    // cannot be opened reads as an empty string, and the golden check then fails instead of
    // throwing.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void expect_golden(const std::string& text, const std::string& name) {
    const auto path = source_dir() / "tests/data/face_attributes" / name;
    const std::string expected = read_text(path);
    EXPECT_EQ(text, expected) << "golden " << path;
    // On a mismatch the actual text is written to the working directory, not over the golden, so
    // the two can be compared before the golden is deliberately replaced.
    if (text != expected) std::ofstream(name + ".observed", std::ios::binary) << text;
}

// Counts values that are not objects, going down through nested ones. An array counts as one leaf
// and an empty object as none.
int leaves(const nlohmann::json& j) {
    if (!j.is_object()) return 1;
    int n = 0;
    for (const auto& [key, value] : j.items()) n += leaves(value);
    return n;
}

TEST(face_attributes_document, the_default_document_has_59_leaves_in_byte_order_of_keys) {
    const auto doc = make_default_attributes();
    EXPECT_EQ(leaves(doc), 59);
    std::vector<std::string> top;
    for (const auto& [key, value] : doc.items()) top.push_back(key);
    EXPECT_EQ(top, (std::vector<std::string>{"Background", "Brows", "Ears", "Eyelashes", "Eyes", "Face", "FacialHair",
                                             "Glasses", "Hair", "Headwear", "Mouth", "Nose", "Outfit"}));
    const std::string text = attributes_text(doc);
    // Byte order puts capitals before small letters, 'S' being 0x53 and 'a' 0x61; an order that
    // ignored case would reverse these two keys.
    EXPECT_LT(text.find("\"ShapeBrowSizeHorizontal\""), text.find("\"angular\""));
    expect_golden(text, "default.json");
}

TEST(face_attributes_document, a_bald_male_face_takes_his_brows_colour_for_facial_hair) {
    const face_inputs in;
    scores_storage s;
    s.nose = in.nose;
    s.men[12] = 1.f; // "bald"
    s.earrings = {0.f, 1.f};
    auto doc = make_default_attributes();
    int seeds = 0;
    // The callback supplies the seed for the random earring shape, and counting its calls shows
    // whether a draw took place. The scores do claim earrings, so a count of 0 comes from the
    // gender alone.
    fill_attributes(s.view(), doc, in.face, in.brows, in.colors, [&seeds] { return uint32_t(++seeds); });
    EXPECT_EQ(seeds, 0) << "no earring draw for a male face";
    EXPECT_EQ(leaves(doc), 59);
    EXPECT_EQ(doc["FacialHair"]["color"], doc["Brows"]["color"]);
    EXPECT_EQ(doc["Ears"]["left_earring"]["shape"], "none") << "earrings are not read for a male face";
    expect_golden(attributes_text(doc), "male_bald.json");
}

TEST(face_attributes_document, a_female_face_with_earrings_draws_one_shape_for_both_ears) {
    const face_inputs in;
    scores_storage s;
    s.nose = in.nose;
    s.gender = {0.3f, 0.7f};
    s.earrings = {0.1f, 0.9f};
    s.women[4] = 0.6f; // "bun"
    s.beard = {0, 0, 0, 0, 1};
    s.face_shape = {0.1f, 0.2f, 0.7f};
    auto doc = make_default_attributes();
    int seeds = 0;
    // A constant seed makes the drawn shape repeatable, which the golden comparison below needs.
    // One call has to serve both ears; a second draw would show in the count.
    fill_attributes(s.view(), doc, in.face, in.brows, in.colors, [&seeds] {
        ++seeds;
        return 12345u;
    });
    EXPECT_EQ(seeds, 1);
    const auto& left = doc["Ears"]["left_earring"]["shape"];
    EXPECT_EQ(left, doc["Ears"]["right_earring"]["shape"]);
    EXPECT_NE(std::find(earring_shapes.begin(), earring_shapes.end(), left.get<std::string>()), earring_shapes.end());
    EXPECT_EQ(doc["FacialHair"]["shape"], "default") << "the beard output is not read for a female face";
    EXPECT_EQ(doc["FacialHair"]["color"], "default");
    expect_golden(attributes_text(doc), "female_earrings.json");

    // A female face without earrings keeps "none" and never seeds.
    s.earrings = {0.9f, 0.1f};
    // A fresh document is needed, since the first one already holds earring shapes. The counter
    // carries on from 1, so it must still read 1 afterwards.
    auto plain = make_default_attributes();
    fill_attributes(s.view(), plain, in.face, in.brows, in.colors, [&seeds] { return uint32_t(++seeds); });
    EXPECT_EQ(seeds, 1);
    EXPECT_EQ(plain["Ears"]["right_earring"]["shape"], "none");
}

// Ties do not all fall to the same side. Gender at 0.5 and 0.5 goes to female, the second score,
// while earrings at 0.5 and 0.5 go to none, the first, so one shared rule for picking the largest
// would break a case.
TEST(face_attributes_document, decoders_and_measures_at_their_edges) {
    scores_storage s;
    s.gender = {0.5f, 0.5f};
    EXPECT_EQ(decode_gender(s.view()), "female") << "equal scores";
    s.beard = {0.4f, 0.4f, 0.1f, 0, 0};
    s.eyewear = {0.3f, 0.3f, 0.3f};
    s.earrings = {0.5f, 0.5f};
    s.face_shape = {0.f, 0.5f, 0.5f};
    s.women[3] = s.women[7] = 1.f;
    EXPECT_EQ(decode_beard(s.view()), "No_Beard");
    EXPECT_EQ(decode_eyewear(s.view()), "eyeglasses");
    EXPECT_EQ(decode_earrings(s.view()), "no_earrings");
    EXPECT_EQ(decode_face_shape(s.view()), "round");
    EXPECT_EQ(decode_hair_style(s.view()), "assymetric_cut");

    // Eye position ratio exactly on a threshold, then not a number.
    std::vector<float> face(136, 0.f);
    const auto put = [&face](int k, float x, float y) {
        face[std::size_t(2 * k)] = x;
        face[std::size_t(2 * k + 1)] = y;
    };
    // The inner eye corners, 39 and 42, are 1.407 apart and the eye from 42 to 45 is 1 wide, which
    // puts the ratio exactly on the threshold.
    put(39, -1.407f, 0.f);
    put(42, 0.f, 0.f);
    put(45, 1.f, 0.f);
    put(36, -2.f, 0.f);
    put(16, 10.f, 0.f);
    EXPECT_EQ(measure_eyes(face).position, "common") << "1.407 is not below 1.407";
    put(39, -1.5418f, 0.f);
    EXPECT_EQ(measure_eyes(face).position, "wide");
    // With all points at zero the ratio is not a number, and every "below" comparison with it is
    // false, so the choice falls through to the last label. Reversing the comparisons would change
    // this result.
    EXPECT_EQ(measure_eyes(std::vector<float>(136, 0.f)).position, "wide") << "0 / 0";
    EXPECT_EQ(measure_eyes(std::vector<float>(136, 0.f)).width, "wide");

    // The fixture face: small mouth, common nose width, length and size keep their defaults.
    const face_inputs in;
    // Drops the tied scores set above, which would otherwise leak into the document filled below.
    s = scores_storage();
    s.nose = in.nose;
    EXPECT_EQ(measure_mouth(in.face).size, "small");
    const auto nose = measure_nose(in.face, in.nose);
    EXPECT_EQ(nose.width, "common");
    EXPECT_EQ(nose.length, "common");
    EXPECT_EQ(nose.size, "common");
    auto doc = make_default_attributes();
    fill_attributes(s.view(), doc, in.face, in.brows, in.colors);
    EXPECT_EQ(doc["Mouth"]["shape"]["ShapeMouthSizeVertical"].get<double>(), -0.2);
    EXPECT_EQ(doc["Nose"]["shape"]["width"].get<double>(), 0.1);
    EXPECT_EQ(doc["Nose"]["shape"]["height"].get<double>(), 0.0);
    EXPECT_EQ(doc["Nose"]["shape"]["length"].get<double>(), 0.25);

    // Square faces at probability 1, and an untilted pair of eyes: negative zero.
    struct square_row {
        std::vector<float> gender;
        const char* text;
    };
    // The long 0.3000000000000001 is deliberate: it is a different double from 0.3, so rearranging
    // the arithmetic into an algebraically equal form can change the text.
    for (const auto& r :
         std::vector<square_row>{{{1.f, 0.f}, "\"square\": 0.5,"}, {{0.f, 1.f}, "\"square\": 0.3000000000000001,"}}) {
        scores_storage sq;
        sq.nose = in.nose;
        sq.gender = r.gender;
        sq.face_shape = {1.f, 0.f, 0.f};
        std::vector<float> level = in.face;
        // Gives all four eye corners the same height, so the roll is zero. The sign is checked in
        // the text because -0.0 == 0.0 holds for numbers and would hide a change.
        for (const int k : {36, 39, 42, 45}) level[std::size_t(2 * k + 1)] = 0.3f;
        auto d = make_default_attributes();
        fill_attributes(sq.view(), d, level, in.brows, in.colors);
        const std::string text = attributes_text(d);
        EXPECT_NE(text.find(r.text), std::string::npos) << r.text;
        EXPECT_NE(text.find("\"ShapeEyeRoll\": -0.0,"), std::string::npos);
        EXPECT_NE(text.find("\"round\": 0.0,"), std::string::npos) << "a square face writes only square";
    }
    EXPECT_EQ(color_text({255, 0, 0}, 0.0), "@1.000000, 0.000000, 0.000000, 0.000000");
    // Channels are divided by 255 and written with six decimals: 128 gives 0.501961 and 1 gives
    // 0.003922. The second argument follows as the fourth number, unscaled.
    EXPECT_EQ(color_text({0, 128, 1}, 0.8), "@0.000000, 0.501961, 0.003922, 0.800000");
}

// ---- the result ----------------------------------------------------------------------------------

TEST(face_attributes_result, the_newest_text_is_read_and_a_seventh_live_event_comes_from_the_heap) {
    frame_data frame;
    EXPECT_FALSE(frame.get_face_attributes().has_value());
    // Two events are added in turn, and the getter must return the text of the later one.
    for (const char* text : {"{\"a\": 1}", "{\"b\": 2}"}) {
        auto event = make_unique_event<face_attributes_result>();
        event->text = text;
        frame.add_data(std::move(event));
    }
    EXPECT_EQ(frame.get_face_attributes(), std::optional<std::string>("{\"b\": 2}"));

    using pool = static_pool_allocator<face_attributes_result, event_pool_size>;
    // Read while `frame` is still alive, so slots its events occupy are already accounted for, and
    // the loops below need no fixed pool size.
    const std::size_t free_before = pool::static_data.top;
    std::vector<unique_event_ptr<face_attributes_result>> live;
    // The `<=` makes one event more than there are free slots. With 4 free, events 0 to 3 come
    // from the pool and event 4 from the heap.
    for (std::size_t i = 0; i <= free_before; ++i) live.push_back(make_unique_event<face_attributes_result>());
    for (std::size_t i = 0; i < free_before; ++i) EXPECT_TRUE(pool::is_mine(live[i].get())) << i;
    EXPECT_FALSE(pool::is_mine(live.back().get())) << "the pool is exhausted";
    live.clear();
    // Checked after the clear: each pooled event must give back its slot, and the heap one must
    // not be added to the pool, which would leave the count one too high.
    EXPECT_EQ(pool::static_data.top, free_before);
}

} // namespace
