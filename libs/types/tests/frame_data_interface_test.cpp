/*
 * Exercises the frame container through its host interface, while a downcast helper lets the tests
 * look at, or add, the engine's own events in the same object. Host setters turn payloads into
 * events; getters look up an event by its type id, convert it to the host's form and mostly throw
 * a fixed message when there is none. Where two events of one type were added, readers get the
 * newer. Much of the checking uses small distinct numbers, so that swapped fields or sides show
 * up, and byte masks cross between unsigned engine data and signed host data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vnt/test/capture.hpp"
#include "vnt/types/frame_data.hpp"

namespace {

using iface = vnt::interfaces::frame_data;

// The full text of the lookup error; tests compare it whole, so the id has to be that of the type
// the getter asked for.
std::string missing(unsigned int id) { return "No event with id \"" + std::to_string(id) + "\" in frame_data"; }

vnt::full_image_t image(uint32_t w, uint32_t h, vnt::camera_orientation k = vnt::camera_orientation::deg_0) {
    // The trailing parentheses zero the buffer, and the deleter is needed because a shared_ptr to
    // a single element would call plain delete on an array.
    std::shared_ptr<unsigned char> y(new unsigned char[w * h](), [](unsigned char* p) { delete[] p; });
    // Half as many bytes as the first plane: an image of 4 x 2 pixels gets 8 and 4.
    std::shared_ptr<unsigned char> uv(new unsigned char[w * h / 2](), [](unsigned char* p) { delete[] p; });
    return vnt::full_image_t(vnt::yuv_image_t(y, uv, vnt::image_format(w, h, k, false, 0, std::nullopt)));
}

// Refers to the same object, not a copy, and must be given a frame made by create(): the static
// cast does not check the type.
vnt::frame_data& engine_side(const std::shared_ptr<iface>& fd) { return static_cast<vnt::frame_data&>(*fd); }

TEST(frame_data_interface, a_fresh_frame_data_throws_for_results_it_lacks) {
    auto fd = iface::create();
    struct row {
        const char* name;
        std::function<void()> call;
        unsigned int id;
    };
    // The lambdas hold fd by reference and run while it is alive. get_eyes is listed with the iris
    // id, because that is the mask it reports first on an empty frame.
    const std::vector<row> rows = {
        {"get_full_img_format", [&] { fd->get_full_img_format(); }, vnt::full_image_t::get_id()},
        {"get_full_img_transform", [&] { fd->get_full_img_transform(); }, vnt::full_image_t::get_id()},
        {"get_action_units", [&] { fd->get_action_units(); }, vnt::action_units_data::get_id()},
        {"get_acne_regions", [&] { fd->get_acne_regions(); }, vnt::acne_regions_result::get_id()},
        {"get_neuro_beauty_data", [&] { fd->get_neuro_beauty_data(); }, vnt::neuro_beauty_data::get_id()},
        {"get_is_smile", [&] { fd->get_is_smile(); }, vnt::smile_event::get_id()},
        {"get_is_mouth_open", [&] { fd->get_is_mouth_open(); }, vnt::mouth_open_event::get_id()},
        {"get_is_brows_raised", [&] { fd->get_is_brows_raised(); }, vnt::brows_raised_event::get_id()},
        {"get_is_brows_shifted", [&] { fd->get_is_brows_shifted(); }, vnt::brows_shifted_event::get_id()},
        {"get_is_wear_glasses", [&] { fd->get_is_wear_glasses(); }, vnt::glasses_event::get_id()},
        {"get_ruler", [&] { fd->get_ruler(); }, vnt::ruler_event::get_id()},
        {"get_eyes_state", [&] { fd->get_eyes_state(); }, vnt::eye_state::get_id()},
        {"get_light_correction", [&] { fd->get_light_correction(); }, vnt::light_correction_event::get_id()},
        {"get_background", [&] { fd->get_background(); }, vnt::background_mask_event::get_id()},
        {"get_background_gpu", [&] { fd->get_background_gpu(); }, vnt::background_texture_mask_event::get_id()},
        {"get_hair", [&] { fd->get_hair(); }, vnt::hair_mask_event::get_id()},
        {"get_hair_gpu", [&] { fd->get_hair_gpu(); }, vnt::hair_texture_mask_event::get_id()},
        {"get_skin", [&] { fd->get_skin(); }, vnt::skin_mask_event::get_id()},
        {"get_skin_gpu", [&] { fd->get_skin_gpu(); }, vnt::skin_texture_mask_event::get_id()},
        {"get_lips", [&] { fd->get_lips(); }, vnt::lips_mask_event::get_id()},
        {"get_lips_gpu", [&] { fd->get_lips_gpu(); }, vnt::lips_texture_mask_event::get_id()},
        {"get_teeth", [&] { fd->get_teeth(); }, vnt::teeth_mask_event::get_id()},
        {"get_occlusion", [&] { fd->get_occlusion(); }, vnt::occlusion_mask_event::get_id()},
        {"get_body", [&] { fd->get_body(); }, vnt::body_mask_event::get_id()},
        {"get_lips_shine", [&] { fd->get_lips_shine(); }, vnt::lips_shine_mask::get_id()},
        {"get_brows", [&] { fd->get_brows(); }, vnt::brows_mask::get_id()},
        {"get_eyes", [&] { fd->get_eyes(); }, vnt::eyes_iris_mask::get_id()},
        {"get_face", [&] { fd->get_face(); }, vnt::face_mask_event::get_id()},
        {"get_face_skin", [&] { fd->get_face_skin(); }, vnt::face_skin_mask_event::get_id()},
    };
    std::vector<unsigned int> ids;
    for (const row& r : rows) {
        try {
            r.call();
            ADD_FAILURE() << r.name << " did not throw";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), missing(r.id)) << r.name;
        }
        ids.push_back(r.id);
    }
    // Each getter asks for a type of its own (the image getters share one).
    std::sort(ids.begin(), ids.end());
    // With 29 rows, 28 ids must remain.
    EXPECT_EQ(std::unique(ids.begin(), ids.end()) - ids.begin(), static_cast<long>(rows.size()) - 1);

    // These two getters report absence by null and by an empty optional, so a caller has to test
    // the result instead of catching an error.
    EXPECT_EQ(fd->get_frx_recognition_result(), nullptr);
    EXPECT_FALSE(fd->get_face_attributes().has_value());
}

TEST(frame_data_interface, images_are_added_and_replaced) {
    auto fd = iface::create();
    fd->add_full_img(image(4, 2));
    // Both images have the same type id, and the getters report the one added later, here 8 x 6
    // turned by 90 degrees.
    fd->add_full_img(image(8, 6, vnt::camera_orientation::deg_90));
    auto format = fd->get_full_img_format();
    EXPECT_EQ(format.width, 8);
    EXPECT_EQ(format.height, 6);
    EXPECT_EQ(format.orientation, vnt::interfaces::rotation::deg_90);
    // The expected matrix comes from an image built the same way, so the test spells out no matrix
    // values of its own.
    EXPECT_EQ(fd->get_full_img_transform(), image(8, 6, vnt::camera_orientation::deg_90).basis_transform.get_mat_j());

    fd->replace_full_img(image(16, 2));
    auto& engine = engine_side(fd);
    // take_data() removes the event it returns. If the replacement had left either older image
    // behind, the lookup at the end would still find one.
    auto only = engine.take_data(vnt::full_image_t::get_id());
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(static_cast<const vnt::full_image_t&>(*only).get_format().width, 16u);
    EXPECT_EQ(engine.try_get_data<vnt::full_image_t>(), nullptr);
}

TEST(frame_data_interface, timestamps_are_truncated_toward_zero) {
    auto fd = iface::create();
    constexpr int64_t max = std::numeric_limits<int64_t>::max(), min = std::numeric_limits<int64_t>::min();
    struct row {
        double in;
        int64_t out;
    };
    // Casting NaN or an out-of-range double to an integer is undefined in C++, so these cases have
    // fixed results: NaN gives -1, and values too large or too small stop at the limits of
    // int64_t. 1.7e15 lies below 2^53 and is therefore exact.
    for (const row& r : {row{1234.9, 1234}, row{-0.5, 0}, row{-1.7, -1}, row{0.0, 0}, row{1.7e15, 1700000000000000},
                         row{std::nan(""), -1}, row{1e300, max}, row{-std::numeric_limits<double>::infinity(), min}}) {
        fd->add_timestamp_us(r.in);
        EXPECT_EQ(engine_side(fd).timestamp_us, r.out) << r.in;
    }
}

TEST(frame_data_interface, frame_numbers_are_stored_unsigned) {
    auto fd = iface::create();
    // Conversion to unsigned wraps modulo 2^64, so -1 becomes the largest value and is not
    // refused.
    fd->add_frame_number(-1);
    EXPECT_EQ(engine_side(fd).frame_number, std::numeric_limits<uint64_t>::max());
    fd->add_frame_number(42);
    EXPECT_EQ(engine_side(fd).frame_number, 42u);
}

TEST(frame_data_interface, add_background_takes_the_bytes) {
    auto fd = iface::create();
    vnt::interfaces::transformed_mask_byte mask({3, 1, 0, true, {1, 0, 2, 0, 1, 3, 0, 0, 1}}, {1, -56, 7});
    fd->add_background(mask);
    // The bytes are moved out of the caller's object, which leaves its vector empty; a caller that
    // needs them afterwards has to copy them first.
    EXPECT_TRUE(mask.data.empty());
    const auto back = fd->get_background();
    EXPECT_EQ(back.data, (std::vector<int8_t>{1, -56, 7}));
    // The flag went in as true and comes back false: unlike the width and the transform, it does
    // not survive the round trip.
    EXPECT_FALSE(back.mask.shader_flag);
    EXPECT_EQ(back.mask.width, 3);
    EXPECT_EQ(back.mask.basis_transform, (std::vector<float>{1, 0, 2, 0, 1, 3, 0, 0, 1}));
    // The same byte seen from the engine's unsigned side: -56 is 256 - 56 = 200.
    EXPECT_EQ(engine_side(fd).get_data<vnt::background_mask_event>().data[1], 200);
}

TEST(frame_data_interface, host_payloads_become_events) {
    auto fd = iface::create();
    auto& engine = engine_side(fd);

    // The two numbers after the bytes are width, then height, unequal so that a swap would fail.
    fd->add_depth_map({{1, 2, 3}, 640, 480});
    const auto& depth = engine.get_data<vnt::depth_map>();
    EXPECT_EQ(depth.height, 480);
    EXPECT_EQ(depth.width, 640);
    EXPECT_EQ(depth.data, (std::vector<uint8_t>{1, 2, 3}));

    // Different numbers tie an argument to one field: the fifth arrives as aux_values_4, the sixth
    // as the mask and the eighth as the latents.
    vnt::interfaces::external_face_data face({1, 2}, {3}, {4}, {5}, {6}, {true, false}, {7}, {8});
    fd->add_external_face_data(vnt::interfaces::face_data_source::replace_detection, {face});
    const auto& external = engine.get_data<vnt::external_faces_data>();
    EXPECT_EQ(external.source, vnt::interfaces::face_data_source::replace_detection);
    ASSERT_EQ(external.faces.size(), 1u);
    EXPECT_EQ(external.faces[0].aux_values_4, (std::vector<float>{6}));
    EXPECT_EQ(external.faces[0].landmarks_mask, (std::vector<bool>{true, false}));
    EXPECT_EQ(external.faces[0].latents, (std::vector<float>{8}));

    fd->add_action_units_data(vnt::interfaces::action_units_data({{0.1f, 0.2f, 0.3f, {1, 2}}}));
    const auto units = fd->get_action_units();
    ASSERT_EQ(units.units.size(), 1u);
    EXPECT_EQ(units.units[0].rotation_2, 0.3f);
    EXPECT_EQ(units.units[0].weights, (std::vector<float>{1, 2}));
    // An empty list is a result too: it hides the earlier unit instead of counting as nothing to
    // add.
    fd->add_action_units_data(vnt::interfaces::action_units_data({}));
    EXPECT_TRUE(fd->get_action_units().units.empty()); // the newer one

    using fid = vnt::interfaces::feature_id;
    // Parameters are grouped by feature, and their order within the group is kept: the second
    // entry is the one with x = 50.
    fd->add_feature_parameters({{fid::NAILS, {{1, 0, 0, 1}, {50, 0, 0, 0}}}});
    const auto& params = engine.get_data<vnt::feature_parameters>().params;
    ASSERT_EQ(params.count(fid::NAILS), 1u);
    EXPECT_EQ(params.at(fid::NAILS)[1].x, 50.f);
}

TEST(frame_data_interface, face_results_are_copied_in_and_viewed_out) {
    auto fd = iface::create();
    auto result = vnt::interfaces::frx_recognition_result::create();
    // Edits go through the view returned by get_faces(). The second edit comes after the result
    // was stored, so reading back 1, 2 proves that the frame has its own copy.
    result->get_faces()[0]->set_landmarks({1, 2});
    fd->set_frx_recognition_result(result);
    result->get_faces()[0]->set_landmarks({9});

    auto first = fd->get_frx_recognition_result();
    auto second = fd->get_frx_recognition_result();
    ASSERT_NE(first, nullptr);
    // Repeated calls give the same object, and it is the stored event itself, not the host's
    // result or a fresh copy.
    EXPECT_EQ(first.get(), second.get());
    EXPECT_NE(first.get(), result.get());
    EXPECT_EQ(first->get_faces()[0]->get_landmarks(), (std::vector<float>{1, 2}));
    // Both sides are brought to the interface pointer before comparing, since a base part may lie
    // at another address than the whole object. The const_cast is needed because the lookup gives
    // read-only access.
    EXPECT_EQ(first.get(),
              static_cast<vnt::interfaces::frx_recognition_result*>(const_cast<vnt::frx_recognition_result*>(
                  engine_side(fd).try_get_data<vnt::frx_recognition_result>())));

    // A second result is added, not replaced: readers see the newer one.
    fd->set_frx_recognition_result(result);
    EXPECT_EQ(fd->get_frx_recognition_result()->get_faces()[0]->get_landmarks(), (std::vector<float>{9}));

    // Complete as an interface but not the engine's class, so its type is the sole reason for
    // refusal.
    struct foreign : vnt::interfaces::frx_recognition_result {
        std::vector<std::shared_ptr<vnt::interfaces::face_data>> get_faces() override { return {}; }
        void set_faces(const std::vector<std::shared_ptr<vnt::interfaces::face_data>>&) override {}
        std::vector<float> get_tex_coords() override { return {}; }
        std::vector<int> get_triangles() override { return {}; }
        vnt::interfaces::transformable_event get_transform() override { return {{}, {0, 0, 0, 0}}; }
        void set_transform(const vnt::interfaces::transformable_event&) override {}
    };
    // Holds back whatever the refusals print to stderr.
    vnt::test::capture_stderr err;
    // An empty pointer and a foreign object are refused alike, with an engine error that names the
    // source file.
    for (const std::shared_ptr<vnt::interfaces::frx_recognition_result>& bad :
         {std::shared_ptr<vnt::interfaces::frx_recognition_result>(),
          std::shared_ptr<vnt::interfaces::frx_recognition_result>(std::make_shared<foreign>())}) {
        try {
            fd->set_frx_recognition_result(bad);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("At libs/types/vnt/types/frame_data.cpp:", 0), 0u) << e.what();
        }
    }
}

// A one-pixel mask whose single byte acts as a label, so tests can tell which mask ended up where.
vnt::transformed_mask<std::vector<uint8_t>> byte_mask(uint8_t value) {
    vnt::transformed_mask<std::vector<uint8_t>> mask(1, 1, 0);
    mask.data = {value};
    return mask;
}

TEST(frame_data_interface, compound_and_flag_results_are_converted) {
    auto fd = iface::create();
    auto& engine = engine_side(fd);

    // The events are put in from the engine side, since the interface is used here for its
    // conversions on the way out.
    engine.add_new_data<vnt::smile_event>(true);
    engine.add_new_data<vnt::mouth_open_event>(false);
    engine.add_new_data<vnt::ruler_event>(0.75f);
    EXPECT_TRUE(fd->get_is_smile());
    EXPECT_FALSE(fd->get_is_mouth_open());
    EXPECT_EQ(fd->get_ruler(), 0.75f);

    vnt::eye_state eyes;
    // Only one eye is changed, so the check for the left one also relies on an eye being open by
    // default.
    eyes.right_open = false;
    engine.add_new_data<vnt::eye_state>(eyes);
    EXPECT_TRUE(fd->get_eyes_state().is_left_open);
    EXPECT_FALSE(fd->get_eyes_state().is_right_open);

    vnt::lips_shine_mask shine;
    shine.width = 1;
    shine.height = 1;
    // 255 does not fit a signed byte and comes back as -1, which has the same bits.
    shine.data = {255};
    shine.min_brightness = 0.25f;
    shine.max_brightness = 1.15f;
    engine.add_new_data<vnt::lips_shine_mask>(shine);
    const auto lips = fd->get_lips_shine();
    EXPECT_EQ(lips.mask.data, (std::vector<int8_t>{-1}));
    EXPECT_EQ(lips.shine_x, 0.25f);
    EXPECT_EQ(lips.shine_y, 1.15f);

    vnt::brows_mask brows;
    // Left and right become the first and second member of the returned pair.
    brows.left = byte_mask(1);
    brows.right = byte_mask(2);
    engine.add_new_data<vnt::brows_mask>(brows);
    EXPECT_EQ(fd->get_brows().first.data, (std::vector<int8_t>{1}));
    EXPECT_EQ(fd->get_brows().second.data, (std::vector<int8_t>{2}));

    vnt::acne_regions_result acne;
    acne.regions = {vnt::pixel_rect(1, 2, 3, 4)};
    // Scaling by 2 without a shift puts 2 on the first two diagonal places and leaves 1 on the
    // last.
    acne.basis_transform = vnt::transformation(2, 2, 0, 0, vnt::transformation::rotate_t::deg_0, false, false);
    engine.add_new_data<vnt::acne_regions_result>(acne);
    const auto regions = fd->get_acne_regions();
    ASSERT_EQ(regions.regions.size(), 1u);
    EXPECT_EQ(regions.regions[0].height, 4);
    EXPECT_EQ(regions.basis_transform, (std::vector<float>{2, 0, 0, 0, 2, 0, 0, 0, 1}));

    // Two texts of one type: the later one is returned just as it was stored, and the duplicate
    // causes no error.
    vnt::face_attributes_result older, newer;
    older.text = "{}";
    newer.text = "{\"gender\": 1}";
    engine.add_new_data<vnt::face_attributes_result>(older);
    engine.add_new_data<vnt::face_attributes_result>(newer);
    EXPECT_EQ(fd->get_face_attributes(), std::optional<std::string>("{\"gender\": 1}"));
}

TEST(frame_data_interface, get_eyes_names_the_first_missing_class) {
    auto fd = iface::create();
    auto& engine = engine_side(fd);
    // The tens mark the part (10 iris, 20 corneosclera, 30 pupil) and the last digit marks the
    // side, 0 for left and 1 for right.
    vnt::eyes_iris_mask iris;
    iris.left = byte_mask(10);
    iris.right = byte_mask(11);
    vnt::eyes_pupil_mask pupil;
    pupil.left = byte_mask(30);
    pupil.right = byte_mask(31);
    // Iris and pupil are present while the corneosclera is missing, so the error must name that
    // one, and a partial result is not returned.
    engine.add_new_data<vnt::eyes_iris_mask>(iris);
    engine.add_new_data<vnt::eyes_pupil_mask>(pupil);
    try {
        fd->get_eyes();
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), missing(vnt::eyes_corneosclera_mask::get_id()));
    }
    // Once the third mask is there, the same call succeeds; the failed attempt left the other two
    // in place.
    vnt::eyes_corneosclera_mask white;
    white.left = byte_mask(20);
    white.right = byte_mask(21);
    engine.add_new_data<vnt::eyes_corneosclera_mask>(white);
    const auto eyes = fd->get_eyes();
    EXPECT_EQ(eyes.iris.second.data, (std::vector<int8_t>{11}));
    EXPECT_EQ(eyes.corneosclera.first.data, (std::vector<int8_t>{20}));
    EXPECT_EQ(eyes.pupil.second.data, (std::vector<int8_t>{31}));
}

TEST(frame_data_interface, neuro_beauty_data_keeps_field_positions) {
    auto fd = iface::create();
    vnt::neuro_beauty_data beauty;
    beauty.face_rect = vnt::pixel_rect(1, 1, 10, 10);
    beauty.lips_rect = vnt::pixel_rect(4, 4, 2, 2);
    beauty.latents = {0.5f};
    beauty.target_filtered = vnt::transformed_mask<std::vector<uint8_t>>(2, 1, 4);
    // Eight bytes match 2 x 1 x 4, the three numbers given to the mask.
    beauty.target_filtered.data = {1, 2, 3, 4, 5, 6, 7, 8};
    beauty.skin_segmentation_mask = vnt::transformed_mask<std::vector<float>>(1, 1, 1);
    beauty.skin_segmentation_mask.data = {0.25f};
    // No size is given for this mask; its data must come through all the same.
    beauty.face_mask.data = {0.75f};
    beauty.vertices = {1, 2, 3, 1};
    beauty.lash_points = {4, 5, 6, 1};
    beauty.mean_lightness = 128.f;
    beauty.target_image = {9, 9, 9};
    engine_side(fd).add_new_data<vnt::neuro_beauty_data>(beauty);

    const auto out = fd->get_neuro_beauty_data();
    EXPECT_EQ(out.face_rect.width, 10);
    EXPECT_EQ(out.lips_rect.x, 4);
    EXPECT_EQ(out.latents, (std::vector<float>{0.5f}));
    // The third number given to the engine's mask comes out as shader_param.
    EXPECT_EQ(out.target_filtered.mask.shader_param, 4);
    EXPECT_EQ(out.target_filtered.data.size(), 8u);
    EXPECT_EQ(out.skin_segmentation_mask.data, (std::vector<float>{0.25f}));
    EXPECT_EQ(out.face_mask.data, (std::vector<float>{0.75f}));
    // Masks that were not filled in come out without data but with an identity transform, so
    // callers still get nine matrix values.
    EXPECT_TRUE(out.spare_mask_a.data.empty());
    EXPECT_EQ(out.spare_mask_b.mask.basis_transform, (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(out.vertices, (std::vector<float>{1, 2, 3, 1}));
    EXPECT_EQ(out.lash_points, (std::vector<float>{4, 5, 6, 1}));
    EXPECT_EQ(out.mean_lightness, 128.f);
}

TEST(frame_data_interface, numbered_flags_are_found_independently) {
    auto fd = iface::create();
    auto& engine = engine_side(fd);
    engine.add_new_data<vnt::mouth_open_event>(true);
    // Both flags are built from a bool, so the lookup has to go by type id: a mouth event must not
    // answer for a smile.
    EXPECT_TRUE(fd->get_is_mouth_open());
    EXPECT_THROW(fd->get_is_smile(), std::runtime_error);
    // Added without a value: the event's presence is what a reader tests for. The types not added
    // come back as null pointers, since try_get_data() does not throw for them.
    engine.add_new_data<vnt::eyes_correction_event>();
    EXPECT_NE(engine.try_get_data<vnt::eyes_correction_event>(), nullptr);
    EXPECT_EQ(engine.try_get_data<vnt::lips_correction_event>(), nullptr);
    EXPECT_EQ(engine.try_get_data<vnt::occlusion_mask_event>(), nullptr);
}

} // namespace
