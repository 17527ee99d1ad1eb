// The FFmpeg decoder of video files and the frames it gives.
#include "vnt/video_player/internal/video_track-ffmpeg.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/eval.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "vnt/utils/engine_limits.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/logger.hpp"
#include "vnt/utils/path.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::ffmpeg_video {

namespace {

// Turns a video file into a sequence of timestamped RGBA pictures. A name is first resolved and
// confined to its resource folder, then demuxer, decoder and converter are set up once, all within
// the constructor of the track. After that each decode_next_frame() call feeds packets to the
// decoder until a picture comes out, and convert() copies it into a buffer owned by the returned
// frame. End of file and decoding errors both come back as an end marker, not as an exception.
// seek() moves the demuxer and must reset the decoder and the draining flag with it. The free
// functions at the end hold the name, size, rate and rotation rules that the track applies.
constexpr AVRational microseconds{1, 1000000};
constexpr std::size_t scaler_overrun_room = 1024;

// The FFmpeg free functions used by these deleters take the address of a pointer and null it. Here
// that is only the by-value parameter, which is enough because unique_ptr has already given the
// pointer up. The scaler is the exception: sws_freeContext takes the pointer itself.
struct format_closer {
    void operator()(AVFormatContext* context) const {
        if (context) avformat_close_input(&context);
    }
};
struct codec_freer {
    void operator()(AVCodecContext* context) const {
        if (context) avcodec_free_context(&context);
    }
};
struct scaler_freer {
    void operator()(SwsContext* context) const {
        if (context) sws_freeContext(context);
    }
};
struct picture_freer {
    void operator()(AVFrame* picture) const {
        if (picture) av_frame_free(&picture);
    }
};
struct packet_freer {
    void operator()(AVPacket* packet) const {
        if (packet) av_packet_free(&packet);
    }
};
struct dictionary_freer {
    void operator()(AVDictionary* dictionary) const {
        if (dictionary) av_dict_free(&dictionary);
    }
};

// A frame that shares ownership of its pixels with the views it hands out. The end marker is built
// from the same class with no pixels, so is_empty() holds for it and callers tell it apart by its
// timestamp.
class ffmpeg_frame_impl final : public video_track::frame::p_impl {
public:
    // An end marker.
    ffmpeg_frame_impl() : p_impl(video_track::end_of_stream, 0, 0, 1) {}
    // Pixels: `size` bytes of packed RGBA rows at the start of the buffer.
    ffmpeg_frame_impl(std::shared_ptr<std::uint8_t[]> pixels, std::size_t size, std::uint64_t timestamp, int width,
                      int height, int filtering)
        : p_impl(timestamp, width, height, filtering), m_pixels(std::move(pixels)), m_size(m_pixels ? size : 0) {}
    bool is_empty() const override { return m_size == 0; }
    int get_stride() const override { return 4 * width; }

    data_t get_pixel_data() override {
        if (is_empty()) return {};
        // The view keeps the pixels alive as long as it lives.
        return data_t(data_t::uptr(m_pixels.get(), [keep = m_pixels](unsigned char*) {}), m_size);
    }

private:
    // Each view from get_pixel_data() copies this pointer into its deleter, so the buffer outlives
    // the frame while a view is still held.
    std::shared_ptr<std::uint8_t[]> m_pixels;
    // Declared after m_pixels because its initialiser reads m_pixels: a null buffer forces the
    // size to 0, whatever size was passed.
    std::size_t m_size = 0;
};

// libswscale asserts on a format it does not know: a damaged stream can announce one.
bool convertible(AVPixelFormat format) {
    // The range test comes first, so the later lookups only see values inside the enum.
    return format > AV_PIX_FMT_NONE && format < AV_PIX_FMT_NB && av_pix_fmt_desc_get(format) != nullptr &&
           sws_isSupportedInput(format) > 0;
}

// True when the name starts with a letter and reaches a colon through scheme characters only.
// "file:a.mp4" and "C:\a" count as having a scheme; "clips/a:b.mp4" does not, because the slash
// ends the scan before the colon.
bool has_scheme(std::string_view name) {
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name) {
        if (c == ':') return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

// Compares whole path components, not characters: "/data/resources/a.mp4" is not within
// "/data/res", since "resources" differs from "res". Both paths should be canonical, because links
// and ".." are not resolved here.
bool within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue; // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// The local file to open for a resolved name, or empty: the resolved file must be a regular file
// whose real path lies inside the real folder of the base the name was resolved against.
std::string confined_file(const std::string& name, const Url::Url& resolved) {
    namespace fs = std::filesystem;
    if (resolved.scheme() != "file" || resolved.path().empty()) return {};
    const fs::path file(resolved.path());
    // The root stays the base for a name that is absolute or carries a scheme, so the folder test
    // below then accepts every real absolute path. open() refuses such names from effects before
    // they get here.
    fs::path base("/");
    std::string relative_name = name;
    if (has_scheme(name)) relative_name.clear();
    if (!relative_name.empty() && relative_name.front() != '/') {
        // The base folder is what remains of the resolved path without the name's own segments.
        const fs::path normal = fs::path(relative_name).lexically_normal();
        // Normalising folds inner ".." segments: "a/../b.mp4" becomes "b.mp4" and passes, while
        // "a/../../b.mp4" becomes "../b.mp4" and is refused for climbing above its base.
        if (normal.empty() || *normal.begin() == "..") return {};
        std::size_t count = 0;
        for (const auto& part : normal)
            if (!part.empty() && part != ".") ++count;
        const fs::path lexical = file.lexically_normal();
        std::vector<fs::path> parts(lexical.begin(), lexical.end());
        // At least one component must be left over to form the base folder.
        if (parts.size() <= count) return {};
        base.clear();
        // For the name "clips/a.mp4" resolved to "/res/fx/clips/a.mp4", the path has five
        // components counting the root and the name has two, so the first three give the base
        // "/res/fx".
        for (std::size_t i = 0; i + count < parts.size(); ++i) base /= parts[i];
        if (lexical.filename() != normal.filename()) return {}; // an encrypted ".vbin" variant
    }
    std::error_code error;
    // Resolves symbolic links and fails if the file does not exist. Comparing the two real paths
    // means that a link inside the folder pointing outside it is refused.
    const fs::path real = fs::canonical(file, error);
    if (error) return {};
    const fs::path real_base = fs::canonical(base, error);
    if (error || !within(real, real_base)) return {};
    struct stat info {};
    if (::stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    // Returning the resolved path, not the given one, lets the caller open the same path that was
    // tested.
    return real.string();
}

// Owns the demuxer, decoder and converter of one file. The constructor leaves the track either
// ready or failed; when it failed, decoding gives a default frame and seeking does nothing, so the
// other methods may assume a complete setup once they have seen the ready state.
class ffmpeg_video_track_impl final : public video_track::p_impl {
public:
    ffmpeg_video_track_impl(const std::string& path, std::function<void(bool)> callback, int filtering, bool host_path)
        : p_impl(filtering, std::move(callback)), m_tag("video_texture(" + path + ")") {
        // Opening is synchronous, so the load state is final and the loading callback has already
        // run when the constructor returns. A failure is logged and reported that way instead of
        // being thrown.
        if (const char* failure = open(path, host_path)) {
            logger::print(severity_level::error, m_tag.c_str(), "%s", failure);
            set_load_state(failed);
            return;
        }
        set_load_state(ready);
    }

    // The demuxer goes last because m_stream points into it.
    ~ffmpeg_video_track_impl() override {
        m_scaler.reset();
        m_codec.reset();
        m_format.reset();
    }

    // Asks the decoder for a picture first and reads a packet only when it answers EAGAIN, because
    // one packet may yield no picture or several. The loop ends with a converted picture or an end
    // marker.
    video_track::frame decode_next_frame() override {
        if (get_load_state() != ready) return video_track::frame();
        std::unique_ptr<AVFrame, picture_freer> picture(av_frame_alloc());
        std::unique_ptr<AVPacket, packet_freer> packet(av_packet_alloc());
        if (!picture || !packet) return make_end_marker();
        for (;;) {
            int result = avcodec_receive_frame(m_codec.get(), picture.get());
            if (result == 0) {
                std::int64_t pts = picture->pts;
                // Some containers give no presentation time; FFmpeg's estimate is used then. A
                // picture without either cannot be placed on the clock and is skipped below.
                if (pts == AV_NOPTS_VALUE) pts = picture->best_effort_timestamp;
                if (pts == AV_NOPTS_VALUE || pts < m_start_time) {
                    av_frame_unref(picture.get()); // before the start: skipped, the stream goes on
                    continue;
                }
                // Times are handed out in microseconds from the start of the stream. With a time
                // base of 1/90000, a start of 126000 and a pts of 129000, the 3000 ticks give
                // 33333.
                const std::int64_t timestamp = av_rescale_q(pts - m_start_time, m_stream->time_base, microseconds);
                // The rescale reports overflow as a negative value, which would turn into a huge
                // time in the unsigned cast.
                if (timestamp < 0) {
                    av_frame_unref(picture.get());
                    continue;
                }
                return convert(*picture, static_cast<std::uint64_t>(timestamp));
            }
            // EAGAIN is the only answer that calls for more input. The end of the drain and real
            // decoder errors both finish the stream here, as does EAGAIN once no input is left.
            if (result != AVERROR(EAGAIN) || m_draining) return make_end_marker();
            result = av_read_frame(m_format.get(), packet.get());
            // A read error is handled like the end of the file, so pictures decoded before it are
            // still delivered.
            if (result < 0) {
                // End of the file: drain the pictures the decoder still holds (B-frames).
                m_draining = true;
                // A null packet switches the decoder to draining: the following receive calls give
                // the held pictures one by one and then an end-of-file code.
                if (avcodec_send_packet(m_codec.get(), nullptr) < 0) return make_end_marker();
                continue;
            }
            // Audio and other streams share the file. Their packets must be released before the
            // packet object is reused for the next read.
            if (packet->stream_index != m_stream_index) {
                av_packet_unref(packet.get());
                continue;
            }
            result = avcodec_send_packet(m_codec.get(), packet.get());
            // The decoder keeps its own reference to the data, so ours is dropped whether or not
            // the send succeeded.
            av_packet_unref(packet.get());
            if (result < 0 && result != AVERROR(EAGAIN)) return make_end_marker();
        }
    }

    float get_rotation() const override { return get_load_state() == ready ? m_rotation : 0.0f; }

    // Lands on a key frame, usually before the wanted position, so the next pictures can carry
    // earlier timestamps. They are not filtered here; the caller has to cope with them.
    void seek(std::uint64_t position) override {
        if (get_load_state() != ready) return;
        // The clamp keeps the unsigned position within the signed range. With a time base of
        // 1/90000, a start of 126000 and a margin of 10800, position 2000000 becomes 180000 +
        // 126000 - 10800 = 295200.
        const std::int64_t target =
            av_rescale_q(static_cast<std::int64_t>(std::min<std::uint64_t>(position, INT64_MAX / 2)), microseconds,
                         m_stream->time_base) +
            m_start_time - m_seek_margin;
        // The key frame at or before the target; MPEG-TS seeks need the upper bound to get there.
        if (avformat_seek_file(m_format.get(), m_stream_index, INT64_MIN, target, target, 0) < 0 &&
            av_seek_frame(m_format.get(), m_stream_index, target, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame(m_format.get(), m_stream_index, target, 0);
        // Pictures and references from the old place must go. The flush also takes the decoder out
        // of draining, so m_draining has to be cleared with it or the next EAGAIN would end the
        // stream.
        avcodec_flush_buffers(m_codec.get());
        m_draining = false;
    }

private:
    // Null on success, otherwise the message to log.
    const char* open(const std::string& path, bool host_path) {
        // Effects get the same message as for a missing file, so the log does not tell the two
        // cases apart.
        if (!host_path && !effect_video_name_allowed(path)) return "error open file";
        std::string file;
        // A resolver that throws is treated like a name that was not found.
        try {
            const Url::Url resolved = resource_manager::instance().get_absolute_url(path, false, true);
            file = confined_file(path, resolved);
        } catch (const std::exception&) {
            file.clear();
        }
        if (file.empty()) return "error open file";
        // The demuxer would wait for good on a FIFO's writer: only a regular file within the
        // video size limit is opened.
        std::error_code error;
        const auto status = std::filesystem::status(utf8_to_path(file), error);
        if (error || status.type() != std::filesystem::file_type::regular) return "error open file: not a regular file";
        // On an error file_size() returns the largest possible value, so a file whose size cannot
        // be read is refused as too large.
        if (std::filesystem::file_size(utf8_to_path(file), error) > engine_limits::current().max_video_file_bytes)
            return "error open file: larger than the video size limit (\"limits\": max_video_file_mb of vantor.config)";

        AVDictionary* raw_options = nullptr;
        // Limits what the demuxer may open, including further files that a container refers to.
        av_dict_set(&raw_options, "protocol_whitelist", "file", 0);
        av_dict_set(&raw_options, "format_whitelist", format_whitelist, 0);
        AVFormatContext* context = nullptr;
        // The explicit prefix keeps any part of the path from being read as a protocol name.
        const std::string url = "file:" + file;
        const int opened = avformat_open_input(&context, url.c_str(), nullptr, &raw_options);
        // FFmpeg replaces the dictionary with the options it did not use, so it has to be freed on
        // success and on failure alike.
        av_dict_free(&raw_options);
        // On failure avformat_open_input has already freed the context; that is why m_format takes
        // ownership only after this test.
        if (opened < 0) return "error open file";
        m_format.reset(context);

        // Probing decodes pictures: they are bounded like the track's own.
        std::vector<AVDictionary*> stream_options(m_format->nb_streams, nullptr);
        const std::string pixels = std::to_string(max_area);
        for (auto& options : stream_options) av_dict_set(&options, "max_pixels", pixels.c_str(), 0);
        const int found = avformat_find_stream_info(m_format.get(), stream_options.data());
        // The dictionaries are freed before the result is examined, so the error return does not
        // leak them. The vector keeps the stream count from before probing, which may itself add
        // streams.
        for (auto& options : stream_options) av_dict_free(&options);
        if (found < 0) return "Cannot open video stream.";

        m_duration = static_cast<std::uint64_t>(m_format->duration);
        m_stream_index = av_find_best_stream(m_format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (m_stream_index < 0) return "Cannot find video stream.";
        m_stream = m_format->streams[m_stream_index];
        // Both rates are passed on because files without a usable average often still have a base
        // rate.
        m_frame_rate = frame_rate_of(m_stream->avg_frame_rate.num, m_stream->avg_frame_rate.den,
                                     m_stream->r_frame_rate.num, m_stream->r_frame_rate.den);
        m_start_time = m_stream->start_time == AV_NOPTS_VALUE ? 0 : m_stream->start_time;
        // Some demuxers (MPEG-TS) seek by decoding time, which runs behind the presentation time by
        // the frames the decoder reorders: seeking that much earlier still finds the key frame.
        const AVRational rate = m_stream->r_frame_rate;
        // With a base rate of 25, a video delay of 2 and a time base of 1/90000, the margin is
        // three frame durations, or 10800 ticks. Without a base rate it stays 0.
        if (rate.num > 0 && rate.den > 0)
            m_seek_margin = av_rescale_q(m_stream->codecpar->video_delay + 1, av_inv_q(rate), m_stream->time_base);

        const AVCodecParameters* parameters = m_stream->codecpar;
        if (!parameters) return "Cannot codec parameters.";
        m_decoder = avcodec_find_decoder(parameters->codec_id);
        if (!m_decoder) return "Cannot codec parameters.";
        m_codec.reset(avcodec_alloc_context3(m_decoder));
        if (!m_codec || avcodec_parameters_to_context(m_codec.get(), parameters) < 0) return "Cannot codec parameters.";
        // Has to be set before the decoder opens, so that FFmpeg itself refuses oversized pictures
        // instead of allocating them.
        m_codec->max_pixels = max_area;
        if (avcodec_open2(m_codec.get(), m_decoder, nullptr) < 0) return "Failed to open codec.";

        const int width = m_codec->width;
        const int height = m_codec->height;
        if (!picture_size_allowed(width, height)) return "Video picture size is not supported.";
        // A format that is unknown or cannot be converted leaves m_scaler null, and the next test
        // then fails the opening.
        if (convertible(m_codec->pix_fmt))
            m_scaler.reset(sws_getCachedContext(nullptr, width, height, m_codec->pix_fmt, width, height,
                                                AV_PIX_FMT_RGBA, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
        if (!m_scaler) return "Cannot create the picture converter.";
        m_width = width;
        m_height = height;

        const AVDictionaryEntry* tag = av_dict_get(m_stream->metadata, "rotate", nullptr, 0);
        std::size_t matrix_size = 0;
        // The matrix is nine 32-bit values, so side data shorter than 36 bytes is ignored.
        const std::uint8_t* matrix = av_stream_get_side_data(m_stream, AV_PKT_DATA_DISPLAYMATRIX, &matrix_size);
        m_rotation = static_cast<float>(
            rotation_degrees(tag ? tag->value : nullptr, matrix && matrix_size >= 9 * sizeof(std::int32_t)
                                                             ? reinterpret_cast<const std::int32_t*>(matrix)
                                                             : nullptr));
        return nullptr;
    }

    // The picture as packed RGBA rows at its own size; an end marker when it cannot be converted.
    video_track::frame convert(const AVFrame& picture, std::uint64_t timestamp) {
        // The size comes from the picture and not from m_width and m_height, since a stream may
        // change it after opening.
        const int width = picture.width;
        const int height = picture.height;
        if (!picture_size_allowed(width, height)) {
            logger::print(severity_level::error, m_tag.c_str(), "%s", "Video picture size is not supported.");
            return make_end_marker();
        }
        // A change of size or format mid-stream rebuilds the converter.
        const auto format = static_cast<AVPixelFormat>(picture.format);
        if (!convertible(format)) {
            logger::print(severity_level::error, m_tag.c_str(), "%s", "Cannot create the picture converter.");
            return make_end_marker();
        }
        // sws_getCachedContext returns the old context if the parameters still match; otherwise it
        // frees that one and builds another. Ownership is therefore released before the call and
        // taken back after it, or the old context would be freed twice.
        SwsContext* scaler = sws_getCachedContext(m_scaler.release(), width, height, format, width, height,
                                                  AV_PIX_FMT_RGBA, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        m_scaler.reset(scaler);
        if (!scaler) {
            logger::print(severity_level::error, m_tag.c_str(), "%s", "Cannot create the picture converter.");
            return make_end_marker();
        }
        // Alignment 1 means rows without padding: 1920x1080 needs 8294400 bytes. The area limit
        // tested above keeps the largest result, 132710400, within int.
        const int size = av_image_get_buffer_size(AV_PIX_FMT_RGBA, width, height, 1);
        if (size <= 0) return make_end_marker();
        // libswscale's vector code writes up to a few dozen bytes past the last row for some widths
        // (60 bytes for a 1x2 picture, checked): the buffer has room for that beyond its size.
        // Left uninitialised: the conversion writes every byte of the rows.
        std::shared_ptr<std::uint8_t[]> pixels(new std::uint8_t[static_cast<std::size_t>(size) + scaler_overrun_room]);
        std::uint8_t* planes[4] = {};
        int strides[4] = {};
        if (av_image_fill_arrays(planes, strides, pixels.get(), AV_PIX_FMT_RGBA, width, height, 1) < 0)
            return make_end_marker();
        sws_scale(scaler, picture.data, picture.linesize, 0, height, planes, strides);
        const int packed = 4 * width;
        // Closes gaps between rows if the stride is wider than a packed row. Rows move towards the
        // front in rising order, so none is overwritten before it has been moved, and memmove
        // allows a row to overlap its own target.
        if (strides[0] != packed)
            for (int y = 1; y < height; ++y)
                std::memmove(pixels.get() + static_cast<std::size_t>(y) * packed,
                             pixels.get() + static_cast<std::size_t>(y) * strides[0], packed);
        return video_track::frame(std::make_unique<ffmpeg_frame_impl>(std::move(pixels), static_cast<std::size_t>(size),
                                                                      timestamp, width, height, m_filtering));
    }

    std::string m_tag;
    std::unique_ptr<AVFormatContext, format_closer> m_format;
    std::unique_ptr<AVCodecContext, codec_freer> m_codec;
    std::unique_ptr<SwsContext, scaler_freer> m_scaler;
    // Borrowed from m_format, and valid only as long as it lives.
    AVStream* m_stream = nullptr;
    const AVCodec* m_decoder = nullptr;
    int m_stream_index = -1;
    // In the stream's time base; subtracted from each pts and added back when seeking, so that
    // callers see time starting at 0.
    std::int64_t m_start_time = 0;
    std::int64_t m_seek_margin = 0; // in the stream's time base
    float m_rotation = 0.0f;
    // Set once the demuxer has no more packets; cleared only by seek().
    bool m_draining = false;
};

} // namespace

std::unique_ptr<video_track::p_impl> open_file(const std::string& path, std::function<void(bool)> loading_callback,
                                               int filtering, bool host_path) {
    return std::make_unique<ffmpeg_video_track_impl>(path, std::move(loading_callback), filtering, host_path);
}

void open_descriptor(int /*fd*/) { VNT_THROW("only android supports loading resources by descriptor"); }

video_track::frame make_end_marker() { return video_track::frame(std::make_unique<ffmpeg_frame_impl>()); }

video_track::frame make_frame(std::vector<std::uint8_t> pixels, std::uint64_t timestamp, int width, int height,
                              int filtering) {
    // The bytes are copied because the frame needs shared ownership, which a vector cannot hand
    // over. The stored size is that of the vector and is not compared with width and height.
    std::shared_ptr<std::uint8_t[]> copy(new std::uint8_t[pixels.size()]);
    std::copy(pixels.begin(), pixels.end(), copy.get());
    return video_track::frame(
        std::make_unique<ffmpeg_frame_impl>(std::move(copy), pixels.size(), timestamp, width, height, filtering));
}

// A tag counts only if the whole string parses: "90" gives 90, while "90deg" stops before its end
// and falls back to the matrix.
double rotation_degrees(const char* rotate_tag, const std::int32_t* display_matrix) {
    double angle = 0;
    if (rotate_tag && *rotate_tag && std::strcmp(rotate_tag, "0") != 0) {
        char* end = nullptr;
        angle = av_strtod(rotate_tag, &end);
        if (end == rotate_tag || (end && *end != '\0') || !std::isfinite(angle)) angle = 0;
    }
    if (display_matrix && angle == 0) {
        // FFmpeg reports the angle counterclockwise, hence the sign change, and gives NaN for a
        // matrix it cannot interpret.
        const double turned = av_display_rotation_get(display_matrix);
        angle = std::isfinite(turned) ? -turned : 0;
    }
    // Also turns the negative zero left by negating a zero angle into a plain 0.
    return angle == 0 ? 0 : angle;
}

// The division truncates, so 30000/1001 gives 29. An average of 1/2 truncates to 0 and is passed
// over for the base rate. Widening to 64 bits keeps the lowest int divided by -1 from overflowing.
std::uint64_t frame_rate_of(int avg_num, int avg_den, int r_num, int r_den) {
    for (const auto& [num, den] : {std::pair{avg_num, avg_den}, std::pair{r_num, r_den}}) {
        if (den == 0) continue;
        const std::int64_t rate = std::int64_t{num} / den;
        if (rate > 0) return static_cast<std::uint64_t>(rate);
    }
    return 0;
}

// Both limits matter: 8192x4050 has exactly the largest area and passes, while 8192x4320 fits each
// side but exceeds the area. The product is 64-bit, and the positive tests come first.
bool picture_size_allowed(int width, int height) {
    return width > 0 && height > 0 && width <= max_side && height <= max_side &&
           std::int64_t{width} * height <= max_area;
}

// Backslashes count as separators on every platform, so "a\..\b" is refused like "a/../b". Only a
// segment that is exactly ".." matters; "a..b.mp4" passes.
bool effect_video_name_allowed(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\' || has_scheme(name)) return false;
    // An embedded null would cut the name short wherever it is used as a C string.
    if (name.find('\0') != std::string::npos) return false;
    std::size_t begin = 0;
    // The bound includes the size itself, so an empty last segment after a trailing separator is
    // still compared and then ends the loop. In "clips/.." the second segment starts at 6 and is
    // refused.
    while (begin <= name.size()) {
        std::size_t end = name.find_first_of("/\\", begin);
        if (end == std::string::npos) end = name.size();
        if (name.compare(begin, end - begin, "..") == 0) return false;
        begin = end + 1;
    }
    return true;
}

} // namespace vnt::ffmpeg_video
