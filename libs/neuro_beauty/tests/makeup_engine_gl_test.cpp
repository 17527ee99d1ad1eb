// The makeup engine on the EGL fixture with the committed head model: reading the frame's
// preprocessing event and mask events (errors and malformed sizes leaving everything as it was,
// the frame's RGB cache), the layer list, and the pipeline's effects on a small frame.
#include "makeup_fixture.hpp"

namespace {

using namespace vnt;
using namespace makeup_test;
using neuro_beauty_lib::blend_t;
using neuro_beauty_lib::makeup;

using makeup_engine = makeup_fixture;

// parse_preproc_results does two jobs here: it fills the engine's target from the frame, and it
// writes the RGB bytes back into the frame's event. The picture is random noise, so an infinity
// norm of 0 means that the pixels match byte for byte and not just on average.
TEST_F(makeup_engine, reads_the_frame_and_caches_its_rgb_bytes_in_the_event) {
    auto frame = make_frame();
    engine->parse_preproc_results(*frame);
    EXPECT_EQ(cv::norm(engine->target_mat(), picture, cv::NORM_INF), 0.0);
    const auto& t = engine->target();
    // The counts follow the event's layout of four floats per point: 3308 mesh vertices, the 700
    // that make_frame reuses as lash points, and 136 landmark floats for 68 x, y pairs.
    EXPECT_EQ(t.head_vertices.size(), 3308u);
    EXPECT_EQ(t.lash_vertices.size(), 700u);
    // The bounds are ordered x start, x end, y start, y end, unlike cv::Rect, which holds a corner
    // and a size. lip_colouring takes its bounds in this order too.
    EXPECT_EQ(t.face_bounds, (std::array<int, 4>{face.x, face.x + face.width, face.y, face.y + face.height}));
    // The 85 comes from the event's mean_lightness, which make_frame sets.
    EXPECT_EQ(t.red_level, 85.0f);
    EXPECT_EQ(t.landmarks.size(), 136u);
    ASSERT_EQ(t.brows_mask.size(), brows.size());
    // The brow mask arrives as bytes of 0 or 255 on a whole-frame canvas and is held as a float
    // crop of the brow rectangle, so 255 reads as 1.
    EXPECT_FLOAT_EQ(t.brows_mask.at<float>(3, 3), 1.0f);
    // Iris and pupil overlap in the first 10 columns: their sum is capped at 1.
    ASSERT_EQ(t.iris_pupil_mask.size(), eyes.size());
    EXPECT_FLOAT_EQ(t.iris_pupil_mask.at<float>(5, 5), 1.0f);
    // Column 15 lies in the iris alone, which covers columns 0 to 19 of the crop. Column 30 lies
    // in neither mask and stays 0.
    EXPECT_FLOAT_EQ(t.iris_pupil_mask.at<float>(5, 15), 1.0f);
    EXPECT_FLOAT_EQ(t.iris_pupil_mask.at<float>(5, 30), 0.0f);
    EXPECT_EQ(t.lips_mask.size(), lips.size());
    EXPECT_EQ(t.target_filtered.type(), CV_8UC4);
    EXPECT_EQ(t.mask_smoothing_tone.size(), cv::Size(k_width, k_height));

    // make_frame leaves target_image empty, so any bytes found in it now were written by the parse
    // above. The expected size is 320 x 240 x 3 = 230400.
    const auto* event = frame->try_get_data<neuro_beauty_data>();
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(event->target_image.size(), std::size_t(k_width) * k_height * 3);
    EXPECT_EQ(std::memcmp(event->target_image.data(), picture.data, event->target_image.size()), 0);
    EXPECT_EQ(event->vertices.size(), 4u * 3308);
    // A second reader copies the cached bytes: the same image, still one event of the type.
    makeup second;
    second.parse_preproc_results(*frame);
    EXPECT_EQ(cv::norm(second.target_mat(), picture, cv::NORM_INF), 0.0);
    // Taking the event out and then finding none shows that the two readers updated the one stored
    // event and did not add another beside it.
    EXPECT_NE(frame->take_data(neuro_beauty_data::id), nullptr);
    EXPECT_EQ(frame->try_get_data<neuro_beauty_data>(), nullptr);
}

TEST_F(makeup_engine, a_frame_without_its_data_fails_and_changes_nothing) {
    auto good = make_frame();
    engine->parse_preproc_results(*good);
    // The clone owns its pixels, so a write into the engine's image during a failed parse could
    // not change the reference along with it.
    const cv::Mat before = engine->target_mat().clone();
    struct missing_case {
        const char* name;
        std::vector<unsigned> remove;
        bool empty_faces;
    };
    // Each case takes away one thing the parse needs. The last keeps the recognition result but
    // empties its face list, which has to fail like a missing result.
    const missing_case cases[] = {
        {"no image", {full_image_t::id}, false},
        {"no event", {neuro_beauty_data::id}, false},
        {"no face result", {frx_recognition_result::id}, false},
        {"no first face", {}, true},
    };
    // The fixture's noise starts at 60, so a frame filled with 1, 2, 3 differs from the good one
    // in every byte. If a failing parse had already copied its image, the comparison with the
    // earlier clone would show it.
    picture.setTo(cv::Scalar(1, 2, 3));
    for (const auto& c : cases) {
        auto frame = make_frame();
        for (unsigned id : c.remove) frame->take_data(id);
        if (c.empty_faces) {
            // The result is copied, edited and put back as a whole event, so the frame still holds
            // a recognition result when it is parsed.
            frx_recognition_result none = frame->get_data<frx_recognition_result>();
            none.faces.clear();
            frame->replace_data(make_unique_event<frx_recognition_result>(std::move(none)));
        }
        const std::string error = error_of([&] { engine->parse_preproc_results(*frame); });
        EXPECT_TRUE(ends_with(error, "There is no preproc data in frame data!")) << c.name << ": " << error;
        EXPECT_EQ(cv::norm(engine->target_mat(), before, cv::NORM_INF), 0.0) << c.name;
        EXPECT_EQ(engine->target().face_bounds[0], face.x) << c.name;
    }
}

// The sizes have to be checked ahead of the first copy. Otherwise a bad field found late would
// leave the engine with the new image and the old mesh, and the frame with a filled cache.
TEST_F(makeup_engine, each_malformed_size_is_refused_before_anything_is_copied) {
    auto good = make_frame();
    engine->parse_preproc_results(*good);
    const cv::Mat before = engine->target_mat().clone();
    struct malformed_case {
        const char* field;
        std::function<void(neuro_beauty_data&)> spoil;
    };
    // The sizes are off by little or by much: one vertex short (4 x 3307 floats), three floats per
    // lash point where four are expected, or 100 smoothing values for 76800 pixels. An empty
    // target_image is valid, as make_frame leaves it so, but 10 bytes are neither empty nor a full
    // image. Negated heights and widths check that the sign is tested as well as the product.
    const malformed_case cases[] = {
        {"target_image", [](neuro_beauty_data& e) { e.target_image.assign(10, 0); }},
        {"target_filtered", [](neuro_beauty_data& e) { e.target_filtered.data.pop_back(); }},
        {"skin_segmentation_mask", [](neuro_beauty_data& e) { e.skin_segmentation_mask.width += 1; }},
        {"face_mask", [](neuro_beauty_data& e) { e.face_mask.height = -e.face_mask.height; }},
        {"mask_smoothing_tone", [](neuro_beauty_data& e) { e.mask_smoothing_tone.resize(100); }},
        {"vertices", [](neuro_beauty_data& e) { e.vertices.resize(4 * 3307); }},
        {"lash_points", [](neuro_beauty_data& e) { e.lash_points.resize(3 * 700); }},
        {"face_rect", [](neuro_beauty_data& e) { e.face_rect.width = -1; }},
        {"eyes_rect", [](neuro_beauty_data& e) { e.eyes_rect.height = -4; }},
        {"brows_rect", [](neuro_beauty_data& e) { e.brows_rect.width = -2; }},
        {"lips_rect", [](neuro_beauty_data& e) { e.lips_rect.height = -1; }},
    };
    picture.setTo(cv::Scalar(1, 2, 3));
    for (const auto& c : cases) {
        auto frame = make_frame();
        // This is a copy of the event, so spoiling it touches the frame only through replace_data.
        neuro_beauty_data spoilt = frame->get_data<neuro_beauty_data>();
        c.spoil(spoilt);
        frame->replace_data(make_unique_event<neuro_beauty_data>(std::move(spoilt)));
        const std::string error = error_of([&] { engine->parse_preproc_results(*frame); });
        EXPECT_TRUE(ends_with(error, std::string("Malformed preproc data in frame data: ") + c.field))
            << c.field << ": " << error;
        EXPECT_EQ(cv::norm(engine->target_mat(), before, cv::NORM_INF), 0.0) << c.field;
        // A refused event must not gain the RGB cache either. The target_image case is left out
        // because its own spoiling put 10 bytes there.
        if (std::string(c.field) != "target_image") {
            EXPECT_TRUE(frame->get_data<neuro_beauty_data>().target_image.empty()) << c.field;
        }
    }
}

TEST_F(makeup_engine, everything_off_or_nothing_to_smooth_returns_the_frame_image) {
    struct off_case {
        const char* name;
        bool smoothing_mask;
        float smooth;
    };
    // The first case has a smoothing mask but zero strengths, the second has strengths of 1 but no
    // mask to apply them through. Both must come out as the plain picture.
    const off_case cases[] = {{"all off", true, 0.0f}, {"no smoothing mask", false, 1.0f}};
    for (const auto& c : cases) {
        auto frame = make_frame(c.smoothing_mask);
        engine->parse_preproc_results(*frame);
        makeup::input_mats_t inputs;
        // A black tone row makes unwanted toning visible: the harmonic mean of a pixel with 0 is
        // 0, so toned pixels would turn black.
        inputs.tone.textures.push_back(cv::Mat(1, 256, CV_8UC3, cv::Scalar(0, 0, 0)));
        // A lashes texture without a path draws no lashes.
        inputs.lashes.textures.push_back(cv::Mat(64, 64, CV_8UC4, cv::Scalar(0, 0, 0, 255)));
        const cv::Mat out = engine->apply_textures(inputs, c.smooth, c.smoothing_mask ? 0.0f : 1.0f, false, false,
                                                   false, false, 1, 0, 0);
        EXPECT_EQ(cv::norm(out, picture, cv::NORM_INF), 0.0) << c.name;
        // The result needs pixels of its own even when nothing was drawn, so that a caller writing
        // into it does not alter the engine's image.
        EXPECT_NE(out.data, engine->target_mat().data) << c.name;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.name;
    }
}

TEST_F(makeup_engine, the_layer_list_and_the_eye_textures) {
    struct layer_case {
        const char* name;
        bool blush, auto_correction;
        float red_level;
        unsigned n_blend;
        // The -1 is a filler for the case without blush, where the alpha is not compared.
        int blush_alpha;
    };
    // The blush alpha of 200 follows red_level only with auto_correction: it stays 200 at 170 and
    // halves to 100 at 85, while the second case keeps 200 at 85 because correction is off.
    // n_blend counts the blush but not the eye and shadow layers, so it is 0 or 1 while n_layers
    // is 3 or 4.
    const layer_case cases[] = {
        {"no blush", false, false, 170.0f, 0, -1},
        {"blush", true, false, 85.0f, 1, 200},
        {"blush at 170", true, true, 170.0f, 1, 200},
        {"blush at 85", true, true, 85.0f, 1, 100},
    };
    for (const auto& c : cases) {
        makeup::input_mats_t inputs;
        cv::Mat half(1024, 512, CV_8UC4, cv::Scalar(0, 0, 0, 255));
        half(cv::Rect(0, 0, 10, 1024)).setTo(cv::Scalar(255, 0, 0, 255)); // the half's left edge
        // The two eye textures take different routes: the 300 x 200 one is stretched to 1024 x
        // 1024, while the 512 x 1024 one is taken as half a face and mirrored to the full width.
        inputs.eyes.textures = {cv::Mat(200, 300, CV_8UC4, cv::Scalar(1, 2, 3, 4)), half};
        inputs.shadows.textures = {cv::Mat(16, 16, CV_8UC4, cv::Scalar(9, 9, 9, 9))};
        inputs.shadows_alpha = 0.4f;
        if (c.blush) inputs.blush.textures = {cv::Mat(8, 8, CV_8UC4, cv::Scalar(10, 20, 30, 200))};
        neuro_beauty_lib::target_data t;
        t.red_level = c.red_level;
        const auto d = makeup::correct_target_texture(c.blush, c.auto_correction, inputs, t);
        // Blush, when present, takes layer 0 and moves the two eye layers and the shadows up by
        // one.
        const unsigned first_eye = c.blush ? 1 : 0;
        ASSERT_EQ(d.n_layers, first_eye + 3) << c.name;
        EXPECT_EQ(d.n_blend, c.n_blend) << c.name;
        if (c.blush) {
            EXPECT_EQ(d.blends[0], blend_t::multiply) << c.name;
            EXPECT_EQ(d.textures[0].at<cv::Vec4b>(0, 0)[3], c.blush_alpha) << c.name;
            // The alpha is scaled in the caller's own blush texture, so passing the same inputs
            // through a second time would scale it again.
            EXPECT_EQ(d.textures[0].data, inputs.blush.textures[0].data) << c.name;
        }
        for (unsigned i = first_eye; i < first_eye + 2; ++i) {
            EXPECT_EQ(d.blends[i], blend_t::eye_makeup) << c.name;
            EXPECT_EQ(d.textures[i].size(), cv::Size(1024, 1024)) << c.name;
            EXPECT_EQ(d.alphas[i], 0.0f) << c.name;
        }
        EXPECT_EQ(d.blends[first_eye + 2], blend_t::eye_shadows) << c.name;
        EXPECT_FLOAT_EQ(d.alphas[first_eye + 2], 0.4f) << c.name;
        // The stretched eye texture keeps its colour; the mirrored one has the half's left edge in
        // the middle, mirrored to both sides of x = 512.
        EXPECT_EQ(d.textures[first_eye].at<cv::Vec4b>(500, 500), cv::Vec4b(1, 2, 3, 4)) << c.name;
        const cv::Mat& mirrored = d.textures[first_eye + 1];
        // Columns 517 and 506 both map to column 5 of the half, inside its 10 coloured columns.
        // Columns 1000 and 20 map to columns 488 and 491, well past them.
        EXPECT_EQ(mirrored.at<cv::Vec4b>(100, 512 + 5), cv::Vec4b(255, 0, 0, 255)) << c.name;
        EXPECT_EQ(mirrored.at<cv::Vec4b>(100, 511 - 5), cv::Vec4b(255, 0, 0, 255)) << c.name;
        EXPECT_EQ(mirrored.at<cv::Vec4b>(100, 1000), cv::Vec4b(0, 0, 0, 255)) << c.name;
        EXPECT_EQ(mirrored.at<cv::Vec4b>(100, 20), cv::Vec4b(0, 0, 0, 255)) << c.name;
        // The inputs were rewritten in place.
        EXPECT_EQ(inputs.eyes.textures[1].data, mirrored.data) << c.name;
    }
    // The eye layers have no per-pixel CPU blend, so asking for one throws. A fully opaque normal
    // blend just returns the layer's colour.
    EXPECT_THROW(makeup::get_correct_blending(blend_t::eye_makeup), std::logic_error);
    EXPECT_EQ(makeup::get_correct_blending(blend_t::normal)(cv::Vec3b(0, 0, 0), cv::Vec4b(255, 255, 255, 255)),
              cv::Vec3b(255, 255, 255));
}

TEST_F(makeup_engine, the_pipeline_changes_the_face_only) {
    auto frame = make_frame();
    engine->parse_preproc_results(*frame);
    makeup::input_mats_t inputs;
    // An opaque (255, 0, 0) layer under multiply keeps the first channel and takes the other two
    // to 0, which the check at the face centre relies on.
    inputs.blush.textures = {cv::Mat(64, 64, CV_8UC4, cv::Scalar(255, 0, 0, 255))};
    const cv::Mat out = engine->apply_textures(inputs, 1.0f, 0.0f, false, true, true, true, 0.0f, 0.0f, 1.0f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    cv::Mat outside = cv::Mat::ones(k_height, k_width, CV_8U);
    outside(face).setTo(0);
    cv::Mat diff;
    cv::absdiff(out, picture, diff);
    cv::cvtColor(diff, diff, cv::COLOR_RGB2GRAY);
    EXPECT_EQ(cv::countNonZero(diff & outside), 0);
    // The face rectangle is only the mesh's bounding box and its corners lie off the mesh, so a
    // quarter of the area is asked for and not the whole.
    EXPECT_GT(cv::countNonZero(diff(face)), face.area() / 4);
    // The multiplied red blush leaves green and blue dark on the mesh; the lips turn towards blue;
    // the iris takes the filtered (blue) crop.
    const cv::Vec3b centre = out.at<cv::Vec3b>(face.y + face.height / 2, face.x + face.width / 2);
    // The picture's bytes start at 60, so a green value below 20 cannot come from an untouched
    // pixel.
    EXPECT_LT(centre[1], 20);
    cv::Mat lips_hsv;
    cv::cvtColor(out(lips), lips_hsv, cv::COLOR_RGB2HSV);
    // OpenCV stores 8-bit hue halved, so blue at 240 degrees reads as 120. The last three
    // arguments above, 0, 0, 1, are the lip colour.
    EXPECT_NEAR(cv::mean(lips_hsv)[0], 120.0, 10.0);
    EXPECT_EQ(out.at<cv::Vec3b>(eyes.y + 5, eyes.x + 5), cv::Vec3b(0, 0, 255));
    // The engine's own image stays the frame's.
    EXPECT_EQ(cv::norm(engine->target_mat(), picture, cv::NORM_INF), 0.0);
}

TEST_F(makeup_engine, a_four_channel_lut_is_refused_by_name) {
    // The process id in the folder name keeps test processes running at the same time out of each
    // other's files.
    const auto folder = std::filesystem::temp_directory_path() / ("makeup_engine_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    cv::imwrite((folder / "lut4.png").string(), cv::Mat(64, 512, CV_8UC4, cv::Scalar(1, 2, 3, 4)));
    // The relative lut_path below is looked up under this base URL.
    resources->manager.add_base_url("file://" + folder.string() + "/");
    auto frame = make_frame();
    engine->parse_preproc_results(*frame);
    makeup::input_mats_t inputs;
    inputs.lut_path = "lut4.png";
    const std::string error =
        error_of([&] { engine->apply_textures(inputs, 0.0f, 0.0f, false, false, false, false, 0, 0, 0); });
    EXPECT_TRUE(ends_with(error, "Bad LUT texture image format: lut_texture")) << error;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Only on skin, without a skin mask: nothing to recolour, the table is not even read.
    neuro_beauty_data no_skin = frame->get_data<neuro_beauty_data>();
    // The copy is taken after the first parse, so it already carries the cached RGB bytes. The
    // second parse therefore gets a full target_image and only the skin mask is gone.
    no_skin.skin_segmentation_mask = {};
    frame->replace_data(make_unique_event<neuro_beauty_data>(std::move(no_skin)));
    engine->parse_preproc_results(*frame);
    // lut_path still names the file refused above, so a normal return here depends on the table
    // being left alone.
    inputs.lut_only_skin = true;
    const cv::Mat out = engine->apply_textures(inputs, 0.0f, 0.0f, false, false, false, false, 0, 0, 0);
    EXPECT_EQ(cv::norm(out, picture, cv::NORM_INF), 0.0);
    std::filesystem::remove_all(folder);
}

} // namespace
