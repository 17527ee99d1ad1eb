#include "vnt/recognizer/internal/features/face/face_detector_nn.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "vnt/recognizer/internal/nn/helpers.hpp"
#include "vnt/recognizer/internal/nn/optional_runner.hpp"
#include "vnt/recognizer/internal/nn/roi.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::features {

namespace {

constexpr float score_threshold = 0.5f;
constexpr float overlap_threshold = 0.4f;
constexpr std::size_t max_detected_faces = 20;

// The far pass: its model; the far canvas's scale over the near input's (a face of 4 % of the
// frame's width is 13 canvas pixels wide, which the far model finds); its score threshold, above
// which the faceless stills get no box; and the strip by which neighbouring tiles' own shares
// overlap (two tiles place one face's box a few pixels apart).
constexpr const char* far_model = "flow/face_detector_far.tflite";
constexpr float far_zoom = 2.5f;
constexpr float far_score_threshold = 0.5f;
constexpr int far_share_slack = 8;
// The far model's answer: two grids of anchors, finer cells first; outputs far_grids + g hold
// grid g's score logits [1, rows, columns, anchors], outputs g its regressors
// [1, rows, columns, far_regressors x anchors] (the box's centre x and y about the anchor's centre,
// its width and height, then key points, in input pixels); an anchor's centre is its cell's centre.
constexpr std::size_t far_grids = 2;
constexpr int far_regressors = 16;
// The far turns' watch for new faces: the far canvas's luma sampled once a cell of far_cell pixels
// (a far face of 13 canvas pixels and more covers two cells or more), a cell changed when its luma
// moved by more than far_cell_change levels since a far tile last scanned it (two samples of a
// camera's noise of sigma 3 levels lie that far apart about once in 6000), and a tile due first when
// its own share holds far_changed_cells changed cells or more.
constexpr int far_cell = 8;
constexpr float far_cell_change = 16.f;
constexpr int far_changed_cells = 2;

// How a network's input holds the frame's bytes: byte x scale + offset (black bars: offset).
struct input_range {
    double scale, offset;
};
constexpr input_range near_range{0.003921568859368563, 0.0};
constexpr input_range far_range{2.0 * 0.003921568859368563, -1.0};

struct int_box {
    int left, top, width, height;
};

int_box truncated(const face_candidate& c) {
    return {static_cast<int>(c.left), static_cast<int>(c.top), static_cast<int>(c.width), static_cast<int>(c.height)};
}

std::shared_ptr<nn::tflite_runner> open_runner(const char* resource, const char* name) {
    const std::string path = resource_manager::instance().get_absolute_url(resource, false, true).path();
    return std::make_shared<nn::tflite_runner>(path, name, nn::tflite_runner::mode::xnnpack, 1);
}

// Why the far model's heads do not fit the layout above (empty when they do).
std::string far_heads_misfit(const nn::tflite_runner& r) {
    for (std::size_t g = 0; g < far_grids; ++g) {
        const nn::tensor_dims regressors = r.output_tensor(g), logits = r.output_tensor(far_grids + g);
        const std::string grid = "grid " + std::to_string(g);
        if (regressors.width != logits.width || regressors.height != logits.height)
            return grid + ": the regressors and the logits have different cells";
        if (int64_t(regressors.channels) != int64_t(far_regressors) * logits.channels)
            return grid + ": " + std::to_string(regressors.channels) + " regressors a cell for " +
                   std::to_string(logits.channels) + " anchors";
    }
    return {};
}

// Appends to `rows` the rows (x, y, w, h, score, 0) in input pixels of the far model's anchors that
// score above `threshold`; the others are not decoded.
void decode_far_heads(const nn::tflite_runner& runner, const std::vector<nn::tensor_dims>& dims, int input_width,
                      int input_height, float threshold, std::vector<float>& rows) {
    // Below this logit no anchor scores above the threshold (a margin for the rounding of exp).
    const float least_logit = std::log(threshold / (1.f - threshold)) - 1e-3f;
    for (std::size_t g = 0; g < far_grids; ++g) {
        const nn::tensor_dims& cells = dims[far_grids + g];
        const std::span<const float> logits = runner.output_buffer(far_grids + g, cells);
        const std::span<const float> regressors = runner.output_buffer(g, dims[g]);
        const std::size_t anchors = std::size_t(cells.channels);
        if (anchors == 0 || regressors.size() < logits.size() * std::size_t(far_regressors)) continue;
        for (std::size_t k = 0; k < logits.size(); ++k) {
            if (!(logits[k] > least_logit)) continue;
            const float score = 1.f / (1.f + std::exp(-logits[k]));
            if (!(score > threshold)) continue;
            const std::size_t cell = k / anchors;
            const float column = float(cell % std::size_t(cells.width)), row = float(cell / std::size_t(cells.width));
            const float* r = regressors.data() + k * std::size_t(far_regressors);
            const float x = (column + 0.5f) / float(cells.width) * float(input_width) + r[0];
            const float y = (row + 0.5f) / float(cells.height) * float(input_height) + r[1];
            // No pixel box has a side or a place beyond a million pixels (NaN fails too).
            const auto plain = [](float v) { return std::abs(v) < 1e6f; };
            if (!plain(x) || !plain(y) || !plain(r[2]) || !plain(r[3])) continue;
            rows.insert(rows.end(), {x, y, r[2], r[3], score, 0.f});
        }
    }
}

} // namespace

std::vector<detected_rect> select_face_rects(const float* rows, std::size_t values, float score_threshold) {
    std::vector<face_candidate> candidates;
    for (std::size_t r = 0; r + 6 <= values; r += 6) {
        const float* row = rows + r;
        if (!(row[4] > score_threshold)) continue;
        candidates.push_back({row[0] - row[2] / 2.f, row[1] - row[3] / 2.f, row[2], row[3], row[4]});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const face_candidate& a, const face_candidate& b) { return a.score < b.score; });

    struct selected {
        int_box box;
        float score;
        float area;
    };
    std::vector<selected> faces;
    while (!candidates.empty() && faces.size() < max_detected_faces) {
        const face_candidate best = candidates.back();
        candidates.pop_back();
        const int_box b = truncated(best);
        for (std::size_t i = candidates.size(); i-- > 0;) {
            const int_box c = truncated(candidates[i]);
            const int64_t w = std::max(0, std::min(b.left + b.width, c.left + c.width) - std::max(b.left, c.left));
            const int64_t h = std::max(0, std::min(b.top + b.height, c.top + c.height) - std::max(b.top, c.top));
            const int64_t inter = w * h;
            const int64_t uni = int64_t(b.width) * b.height + int64_t(c.width) * c.height - inter;
            if (float(inter) / float(uni) > overlap_threshold) candidates.erase(candidates.begin() + long(i));
        }
        faces.push_back({b, best.score, best.width * best.height});
    }
    std::stable_sort(faces.begin(), faces.end(), [](const selected& a, const selected& b) { return a.area > b.area; });

    std::vector<detected_rect> rects;
    for (const auto& f : faces) {
        if (f.box.width <= 0 || f.box.height <= 0) continue;
        const float l = float(f.box.left), t = float(f.box.top);
        const float r = float(f.box.left + f.box.width), btm = float(f.box.top + f.box.height);
        detected_rect rect;
        rect.kind = 1;
        rect.corners = {point2d{l, t}, point2d{r, t}, point2d{r, btm}, point2d{l, btm}};
        rect.confidence = f.score * 100.f;
        rects.push_back(rect);
    }
    return rects;
}

bool detection_reaches(const frame_data& frame, point2d centre, float eye_distance) {
    const auto* reach = frame.try_get_data<face_detection_reach>();
    if (!reach) return true;
    const transformation to_input = frame.get_data<full_image_t>().image_basis().inverse() >> reach->basis_transform;
    const point2d c = to_input * centre, e = to_input * point2d{centre.x + eye_distance, centre.y};
    const float box = box_per_eye_distance * std::hypot(e.x - c.x, e.y - c.y);
    const pixel_rect& r = reach->rect;
    return c.x >= float(r.x) && c.x < float(r.x + r.width) && c.y >= float(r.y) && c.y < float(r.y + r.height) &&
           box >= reach->min_box && box <= reach->max_box;
}

bool detection_looked_for_near_faces(const frame_data& frame) {
    if (!frame.try_get_data<face_rect_result>()) return false;
    const auto* reach = frame.try_get_data<face_detection_reach>();
    return !reach || reach->max_box > float(far_box_limit);
}

std::vector<pixel_rect> far_tiles(const pixel_rect& content, int tile_width, int tile_height, int overlap) {
    // The windows' starts along one side: evenly spread from the content's start to its end.
    const auto starts = [overlap](int from, int length, int tile) {
        std::vector<int> out;
        if (length <= tile) {
            out.push_back((from + (length - tile) / 2) & ~1);
            return out;
        }
        const int step = std::max(2, tile - overlap);
        const int n = 1 + (length - tile + step - 1) / step;
        for (int i = 0; i < n; ++i) out.push_back((from + (length - tile) * i / (n - 1)) & ~1);
        return out;
    };
    std::vector<pixel_rect> tiles;
    for (const int y : starts(content.y, content.height, tile_height))
        for (const int x : starts(content.x, content.width, tile_width))
            tiles.emplace_back(x, y, tile_width, tile_height);
    return tiles;
}

struct face_detector_nn<nn::tflite_runner>::impl {
    options_storage* options = nullptr;
    std::vector<uint8_t> scratch;
    std::shared_ptr<nn::tflite_runner> online;
    std::shared_ptr<nn::tflite_runner> offline;
    std::shared_ptr<nn::tflite_runner> current;
    nn::tensor_dims input_dims;
    nn::tensor_dims output_dims;
    int mode = 0;
    // The far pass: its runner (none without its model), shapes, the next online turn (even: the
    // near pass, odd: a far tile), and the frame's place on the far canvas with its tiles.
    std::unique_ptr<nn::tflite_runner> far;
    bool far_opened = false;
    nn::tensor_dims far_input_dims;
    std::vector<nn::tensor_dims> far_output_dims;
    std::vector<float> far_rows;
    std::size_t turn = 0;
    pixel_rect far_content;
    std::vector<pixel_rect> tiles;
    // The watch: the cells' luma now and when last scanned (NaN: not sampled yet), each tile's own share (canvas
    // pixels), the far turn that last scanned it and the round's next tile.
    int cell_columns = 0, cell_rows = 0;
    std::vector<float> cells_now, cells_seen;
    std::vector<pixel_rect> own_shares;
    std::vector<std::size_t> scanned_at;
    std::size_t far_turns = 0, next_tile = 0;
    std::vector<uint8_t> cell_pixels;
    // The last near pass's faces on the canvas, widened by half on each side: a face that is there
    // already (and tracked) changes its cells as it moves, which tells of no new face.
    std::vector<pixel_rect> near_faces;
    bool far_first = false; // the last detection was a far turn taken before its near turn

    void open_far() {
        far_opened = true;
        far = nn::open_optional_runner(
            far_model, "TFLFaceDetectorFar", nn::tflite_runner::mode::xnnpack, 1,
            nn::tensor_contract{{std::nullopt}, std::vector<std::optional<int32_t>>(2 * far_grids, std::nullopt)},
            [](const nn::tflite_runner& r) -> std::string {
                const nn::tensor_dims in = r.input_tensor(0);
                if (in.channels != 3) return "the input is not RGB";
                if (in.width <= far_box_limit || in.height <= far_box_limit)
                    return "the input is not wider and taller than the widest far box";
                return far_heads_misfit(r);
            });
        if (!far) return;
        far_input_dims = far->input_tensor(0);
        for (std::size_t k = 0; k < 2 * far_grids; ++k) far_output_dims.push_back(far->output_tensor(k));
        scratch.resize(std::max(scratch.size(), std::size_t(7) * std::size_t(far_input_dims.width) *
                                                    std::size_t(far_input_dims.height)));
    }

    // The frame's pixels (through basis_to_input) in `runner`'s input tensor where `inside` (input
    // pixels) shows them, black around them, in `range`; then the run.
    void run(nn::tflite_runner& runner, const nn::tensor_dims& dims, const full_image_t& image,
             const transformation& basis_to_input, const pixel_rect& inside, input_range range) {
        const int w = dims.width, h = dims.height;
        cv::Mat tensor(h, w, CV_32FC3, runner.input_buffer(0, dims).data());
        const cv::Scalar black = cv::Scalar::all(range.offset);
        if (!inside.is_valid()) {
            tensor.setTo(black);
        } else {
            tensor.rowRange(0, inside.y).setTo(black);
            tensor.rowRange(inside.y + inside.height, h).setTo(black);
            tensor(cv::Rect(0, inside.y, inside.x, inside.height)).setTo(black);
            tensor(cv::Rect(inside.x + inside.width, inside.y, w - inside.x - inside.width, inside.height))
                .setTo(black);
            // The warp covers the inside (its corner moved to even pixels, so chroma samples fall
            // where a whole-input warp puts them) and its bytes are scaled straight into the input.
            const int x0 = inside.x & ~1, y0 = inside.y & ~1;
            const int rw = inside.x + inside.width - x0, rh = inside.y + inside.height - y0;
            const transformation to_rect(1.f, 1.f, -float(x0), -float(y0), transformation::rotate_t::deg_0, false,
                                         false);
            const cv::Mat rgb = nn::transform_fullimg_rgb_into_buf(
                image, scratch.data(), rw, rh, x0 == 0 && y0 == 0 ? basis_to_input : basis_to_input >> to_rect, 2, 2);
            VNT_CHECK(rgb.type() == CV_8UC3);
            cv::Mat inside_tensor = tensor(cv::Rect(inside.x, inside.y, inside.width, inside.height));
            rgb(cv::Rect(inside.x - x0, inside.y - y0, inside.width, inside.height))
                .convertTo(inside_tensor, CV_32F, range.scale, range.offset);
        }
        runner.run();
    }

    // The frame's place on the far canvas, and its tiles again when that place changes; returns the
    // frame's basis onto the canvas.
    transformation update_tiles(const full_image_t& image) {
        const image_format format = image.get_format();
        const pixel_rect pixels(0, 0, int32_t(format.width), int32_t(format.height));
        const int w = input_dims.width, h = input_dims.height;
        const auto [content, to_canvas] = nn::oriented_fit_transformation(
            format, pixels,
            pixel_rect(0, 0, int(std::lround(far_zoom * float(w))), int(std::lround(far_zoom * float(h)))));
        if (tiles.empty() || !(content == far_content)) {
            far_content = content;
            tiles = far_tiles(content, far_input_dims.width, far_input_dims.height, far_box_limit);
            own_shares.clear();
            for (const pixel_rect& tile : tiles) {
                pixel_rect own = own_share(tile);
                own.x += tile.x, own.y += tile.y;
                own_shares.push_back(own);
            }
            scanned_at.assign(tiles.size(), 0);
            next_tile = 0;
            cell_columns = (content.x + content.width + far_cell - 1) / far_cell;
            cell_rows = (content.y + content.height + far_cell - 1) / far_cell;
            cells_seen.assign(std::size_t(cell_columns) * std::size_t(cell_rows),
                              std::numeric_limits<float>::quiet_NaN());
            cell_pixels.resize(std::size_t(7) * cells_seen.size());
        }
        return to_canvas;
    }

    // A tile's own share, tile pixels: half of each overlap with a neighbour (a side inside the
    // content), and a strip of far_share_slack more, where two tiles' boxes of one face may fall on
    // either side.
    pixel_rect own_share(const pixel_rect& tile) const {
        const int tw = far_input_dims.width, th = far_input_dims.height;
        const pixel_rect& c = far_content;
        const int half = far_box_limit / 2 - far_share_slack;
        const int left = tile.x > c.x ? half : 0, top = tile.y > c.y ? half : 0;
        const int right = tile.x + tw < c.x + c.width ? half : 0, bottom = tile.y + th < c.y + c.height ? half : 0;
        return pixel_rect(left, top, tw - left - right, th - top - bottom);
    }

    // The canvas's cells now: one sample of the frame's luma ((r + 2 g + b) / 4) at each cell; on
    // the first frame they count as seen.
    void watch(const full_image_t& image, const transformation& to_canvas) {
        const float step = 1.f / float(far_cell);
        const transformation to_cells(step, step, 0.f, 0.f, transformation::rotate_t::deg_0, false, false);
        const cv::Mat rgb = nn::transform_fullimg_rgb_into_buf(image, cell_pixels.data(), cell_columns, cell_rows,
                                                               image.basis_transform >> to_canvas >> to_cells, 0, 2);
        cells_now.resize(cells_seen.size());
        for (int y = 0; y < cell_rows; ++y) {
            const uint8_t* row = rgb.ptr<uint8_t>(y);
            for (int x = 0; x < cell_columns; ++x, row += 3)
                cells_now[std::size_t(y * cell_columns + x)] =
                    (float(row[0]) + 2.f * float(row[1]) + float(row[2])) / 4.f;
        }
        if (!cells_seen.empty() && std::isnan(cells_seen.front())) cells_seen = cells_now;
    }

    // f(x, y, index) for each cell of `own` (canvas pixels), a part cell at its far sides left out.
    template <typename F>
    void for_cells(const pixel_rect& own, F&& f) const {
        for (int y = std::max(0, own.y / far_cell); y < std::min(cell_rows, (own.y + own.height) / far_cell); ++y)
            for (int x = std::max(0, own.x / far_cell); x < std::min(cell_columns, (own.x + own.width) / far_cell); ++x)
                f(x, y, std::size_t(y * cell_columns + x));
    }

    // Of the tiles whose own share holds far_changed_cells cells or more that changed since it was
    // last scanned, out of the near faces, the one with the most such cells times the far turns since
    // it was scanned (a tile that changes on every frame, a person moving, waits its turn after
    // one); none: tiles.size().
    std::size_t changed_tile() const {
        std::size_t chosen = tiles.size();
        std::size_t most = 0;
        for (std::size_t k = 0; k < tiles.size(); ++k) {
            const pixel_rect& own = own_shares[k];
            int changed = 0;
            for_cells(own, [&](int x, int y, std::size_t i) {
                if (std::abs(cells_now[i] - cells_seen[i]) <= far_cell_change) return;
                const int cx = x * far_cell, cy = y * far_cell;
                if (std::none_of(near_faces.begin(), near_faces.end(), [&](const pixel_rect& f) {
                        return cx >= f.x && cx < f.x + f.width && cy >= f.y && cy < f.y + f.height;
                    }))
                    ++changed;
            });
            if (changed < far_changed_cells) continue;
            const std::size_t weight = std::size_t(changed) * (far_turns + 1 - scanned_at[k]);
            if (weight > most) chosen = k, most = weight;
        }
        return chosen;
    }

    // The tile this far turn scans: the changed tile (changed_tile: a new face shows where the frame
    // changed; one that changes on every frame takes its turn with the others), else the round's next
    // tile. Its cells count as seen from now on.
    std::size_t far_tile() {
        std::size_t chosen = changed_tile();
        if (chosen == tiles.size()) {
            chosen = next_tile;
            next_tile = (next_tile + 1) % tiles.size();
        }
        scanned(chosen);
        return chosen;
    }

    // Tile k scanned on this far turn: the cells of its own share (where it keeps the faces it finds)
    // count as seen.
    void scanned(std::size_t k) {
        scanned_at[k] = ++far_turns;
        for_cells(own_shares[k], [&](int, int, std::size_t i) { cells_seen[i] = cells_now[i]; });
    }

    // The far model over one tile of the canvas: the boxes of the tile's own share and their reach.
    void far_pass(frame_data& frame, const full_image_t& image, const transformation& to_canvas,
                  const pixel_rect& tile) {
        const int tw = far_input_dims.width, th = far_input_dims.height;
        const transformation to_tile(1.f, 1.f, -float(tile.x), -float(tile.y), transformation::rotate_t::deg_0, false,
                                     false);
        const transformation basis_to_tile = image.basis_transform >> to_canvas >> to_tile;
        pixel_rect inside = intersect(far_content, tile);
        inside.x -= tile.x;
        inside.y -= tile.y;
        run(*far, far_input_dims, image, basis_to_tile, inside, far_range);

        const pixel_rect own = own_share(tile);
        far_rows.clear();
        decode_far_heads(*far, far_output_dims, tw, th, far_score_threshold, far_rows);
        face_rect_result result;
        for (const detected_rect& r : select_face_rects(far_rows.data(), far_rows.size(), far_score_threshold)) {
            const float cx = (r.corners[0].x + r.corners[2].x) / 2.f, cy = (r.corners[0].y + r.corners[2].y) / 2.f;
            const float width = r.corners[2].x - r.corners[0].x;
            if (width <= float(far_box_limit) && cx >= float(own.x) && cx < float(own.x + own.width) &&
                cy >= float(own.y) && cy < float(own.y + own.height))
                result.rects.push_back(r);
        }
        result.basis_transform = basis_to_tile;
        frame.add_new_data<face_rect_result>(std::move(result));
        face_detection_reach reach;
        reach.basis_transform = basis_to_tile;
        reach.rect = own;
        reach.min_box = 0.f;
        reach.max_box = float(far_box_limit);
        frame.add_new_data<face_detection_reach>(std::move(reach));
    }

    void update_mode(bool force) {
        const int wanted = options->use_offline_mode ? 2 : 1;
        if (wanted == mode && !force) return;
        mode = wanted;
        if (mode == 1) {
            if (!online) online = open_runner("flow/face_detector_online.tflite", "TFLFaceDetectorOnline");
            current = online;
        } else {
            if (!offline) offline = open_runner("flow/face_detector_offline.tflite", "TFLFaceDetectorOffline");
            current = offline;
        }
        input_dims = current->input_tensor(0);
        output_dims = current->output_tensor(0);
        VNT_CHECK_MSG(input_dims.channels == 3, "the face detector reads an RGB input");
        scratch.resize(std::size_t(7) * std::size_t(input_dims.width) * std::size_t(input_dims.height));
    }
};

face_detector_nn<nn::tflite_runner>::face_detector_nn(options_storage& options)
    : base("face_detector_nnTFL"), m_impl(std::make_unique<impl>()) {
    run_on_recognizer_scheduler();
    m_impl->options = &options;
    m_impl->update_mode(true);
}

face_detector_nn<nn::tflite_runner>::~face_detector_nn() = default;

void face_detector_nn<nn::tflite_runner>::process_impl(frame_data& frame) { detect(frame, false); }

void face_detector_nn<nn::tflite_runner>::process_near(frame_data& frame) { detect(frame, true); }

bool face_detector_nn<nn::tflite_runner>::process_far_at(frame_data& frame, point2d place) {
    impl& d = *m_impl;
    d.update_mode(false);
    if (!d.current || !d.current->is_valid() || d.mode != 1) return false;
    if (!d.far_opened) d.open_far();
    if (!d.far || !d.far->is_valid()) return false;
    const full_image_t& image = frame.get_data<full_image_t>();
    const transformation to_canvas = d.update_tiles(image);
    // The tile whose centre lies nearest the place: the most room about it for the face's box.
    const point2d at = (image.image_basis().inverse() >> image.basis_transform >> to_canvas) * place;
    std::size_t nearest = 0;
    float best = std::numeric_limits<float>::infinity();
    for (std::size_t k = 0; k < d.tiles.size(); ++k) {
        const pixel_rect& t = d.tiles[k];
        const float distance =
            std::hypot(float(t.x) + float(t.width) / 2.f - at.x, float(t.y) + float(t.height) / 2.f - at.y);
        if (distance < best) best = distance, nearest = k;
    }
    d.watch(image, to_canvas);
    d.scanned(nearest);
    d.far_pass(frame, image, to_canvas, d.tiles[nearest]);
    return true;
}

void face_detector_nn<nn::tflite_runner>::detect(frame_data& frame, bool near_only) {
    impl& d = *m_impl;
    d.update_mode(false);
    const full_image_t& image = frame.get_data<full_image_t>();
    const int w = d.input_dims.width, h = d.input_dims.height;
    // The turn is decided on the stored pixels (a sideways camera delivers its frames turned); the
    // warp starts from the frame's basis, which the image's basis maps onto those pixels.
    const image_format format = image.get_format();
    const pixel_rect pixels(0, 0, int32_t(format.width), int32_t(format.height));
    const auto [fitted, to_input] = nn::oriented_fit_transformation(format, pixels, pixel_rect(0, 0, w, h));
    const transformation basis_to_input = image.basis_transform >> to_input;
    if (!d.current || !d.current->is_valid()) return;

    if (d.mode == 1 && !d.far_opened) d.open_far();
    const bool far_pass = d.mode == 1 && d.far && d.far->is_valid();
    bool far_turn = far_pass && !near_only && d.turn++ % 2 == 1;
    std::optional<transformation> to_canvas;
    if (far_pass && !near_only) {
        to_canvas = d.update_tiles(image);
        d.watch(image, *to_canvas);
        // Where the frame changed out of the near faces, the far turn comes first (its near turn
        // next), but never twice in a row: a new far face is looked for at once, and a change that
        // goes on (a person moving) leaves every third turn to the near pass.
        if (!far_turn && !d.far_first && d.changed_tile() < d.tiles.size()) {
            far_turn = true;
            --d.turn;
            d.far_first = true;
        } else {
            d.far_first = false;
        }
    }
    if (!far_turn) {
        // Only the fitted rectangle shows the frame, the bars around it are 0.
        d.run(*d.current, d.input_dims, image, basis_to_input, fitted, near_range);
        // The rows are read where the run left them.
        const std::span<const float> rows = d.current->output_buffer(0, d.output_dims);
        face_rect_result result;
        result.rects = select_face_rects(rows.data(), rows.size());
        result.basis_transform = basis_to_input;
        if (far_pass && !near_only) {
            d.near_faces.clear();
            for (const detected_rect& r : result.rects) {
                const float x0 = far_zoom * r.corners[0].x, y0 = far_zoom * r.corners[0].y;
                const float w = far_zoom * (r.corners[2].x - r.corners[0].x),
                            h = far_zoom * (r.corners[2].y - r.corners[0].y);
                d.near_faces.emplace_back(int(x0 - w / 2.f), int(y0 - h / 2.f), int(2.f * w), int(2.f * h));
            }
        }
        frame.add_new_data<face_rect_result>(std::move(result));
        if (far_pass) {
            // The whole frame, faces wider than the far pass keeps (its canvas is far_zoom times
            // the near input's scale).
            face_detection_reach reach;
            reach.basis_transform = basis_to_input;
            reach.rect = fitted;
            reach.min_box = float(far_box_limit) / far_zoom;
            reach.max_box = std::numeric_limits<float>::max();
            frame.add_new_data<face_detection_reach>(std::move(reach));
        }
        return;
    }
    d.far_pass(frame, image, *to_canvas, d.tiles[d.far_tile()]);
}

void face_detector_nn<nn::tflite_runner>::clean_impl() {
    // A new start: the near pass first (the faces of a new start are most often near), the watch anew.
    m_impl->turn = 0;
    m_impl->far_first = false;
    m_impl->tiles.clear();
    m_impl->near_faces.clear();
    if (m_impl->online) m_impl->online->invoke();
    if (m_impl->offline) m_impl->offline->invoke();
    if (m_impl->far) m_impl->far->invoke();
}

} // namespace vnt::features
