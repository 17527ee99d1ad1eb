// Test media through libavcodec and libavformat.
#include "vnt/video_player/testing/media_writer.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

namespace vnt::test {

namespace {

// FFmpeg reports failure as a negative code, so zero and positive results pass. The exception
// carries the library's own text for the code.
void check(int result, const char* what) {
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof text);
        throw std::runtime_error(std::string("media_writer: ") + what + ": " + text);
    }
}

// Returns a non-null pointer unchanged, so that an allocation can be wrapped where it is used. It
// does not take ownership.
template <typename T>
T* need(T* pointer, const char* what) {
    if (!pointer) throw std::runtime_error(std::string("media_writer: ") + what);
    return pointer;
}

// Luma of frame k in the limited range 16 to 235: k = 0, 1, 9, 10 give 16, 39, 223, 26. Because 23
// and 220 share no factor, values repeat only after 220 frames.
int luma_of(int k) { return 16 + (k * 23) % 220; }

struct codec_deleter {
    // FFmpeg's free functions take the pointer's address and null it; here that is only the
    // deleter's copy.
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct frame_deleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct packet_deleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using codec_ptr = std::unique_ptr<AVCodecContext, codec_deleter>;

codec_ptr open_video_encoder(int width, int height, const video_spec& spec, bool global_header) {
    const AVCodec* codec = need(avcodec_find_encoder(AV_CODEC_ID_MPEG4), "no mpeg4 encoder");
    codec_ptr context(need(avcodec_alloc_context3(codec), "no encoder context"));
    context->width = width;
    context->height = height;
    // One tick per picture, so the frame index serves directly as the timestamp.
    context->time_base = AVRational{1, spec.fps};
    context->framerate = AVRational{spec.fps, 1};
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->gop_size = spec.gop;
    context->max_b_frames = spec.b_frames;
    // Encodes at a fixed quantiser of 2 instead of aiming at a bit rate, which keeps the loss
    // small enough to tell the flat colours apart.
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality = FF_QP2LAMBDA * 2;
    // Puts the codec headers into the context's extradata, for containers that store them once in
    // the file header, instead of repeating them in the stream.
    if (global_header) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(context.get(), codec, nullptr), "open mpeg4 encoder");
    return context;
}

struct writer {
    AVFormatContext* format = nullptr;
    AVStream* video = nullptr;
    AVStream* audio = nullptr;
    codec_ptr audio_codec;

    // Sends one frame and writes every packet that is ready, which may be none: with B-frames the
    // encoder holds pictures back. A null input starts the flush, after which the encoder accepts
    // no more frames.
    void write_packets(AVCodecContext* codec, AVStream* stream, AVFrame* input) {
        check(avcodec_send_frame(codec, input), "send frame");
        std::unique_ptr<AVPacket, packet_deleter> packet(need(av_packet_alloc(), "packet"));
        for (;;) {
            const int result = avcodec_receive_packet(codec, packet.get());
            // EAGAIN means that the encoder wants more input, EOF that a flush is complete;
            // neither is a failure.
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
            check(result, "receive packet");
            // The muxer may have chosen another time base for the stream. At 30 fps, picture 2
            // becomes 6000 in the 1/90000 ticks of MPEG-TS.
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // The muxer takes over the packet's reference and leaves it blank, so the same packet
            // can be filled again.
            check(av_interleaved_write_frame(format, packet.get()), "write packet");
        }
    }
};

} // namespace

std::array<std::uint8_t, 3> frame_colour(int k) {
    // Stretches luma 16 to 235 to full-range grey: k = 1 has luma 39, and 23 * 255 / 219 gives 26.
    // The three components are equal because the chroma planes are neutral.
    const int value = std::clamp((luma_of(k) - 16) * 255 / 219, 0, 255);
    const auto v = static_cast<std::uint8_t>(value);
    return {v, v, v};
}

// Compares by the sum of the component differences. With three frames the greys are 0, 26 and 53,
// so a decoded grey of 30 yields index 1. Returns -1 when frames is not positive.
int frame_index_of(std::uint8_t r, std::uint8_t g, std::uint8_t b, int frames) {
    int best = -1;
    int best_distance = 1 << 30;
    for (int k = 0; k < frames; ++k) {
        const auto c = frame_colour(k);
        const int distance = std::abs(c[0] - r) + std::abs(c[1] - g) + std::abs(c[2] - b);
        // The strict comparison keeps the lowest index on a tie, so frame 220, which has the
        // colour of frame 0, is reported as 0.
        if (distance < best_distance) {
            best_distance = distance;
            best = k;
        }
    }
    return best;
}

// Sets up the streams first, then opens the file and writes the header, encodes pictures with the
// sound that belongs to them, flushes the encoders and writes the trailer. Any failing step
// throws, and the smart pointers release what exists by then.
void write_video(const std::filesystem::path& path, const video_spec& spec) {
    writer w;
    check(avformat_alloc_output_context2(&w.format, nullptr, spec.container.c_str(), path.c_str()), "output context");
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format(w.format, [](AVFormatContext* f) {
        // The I/O context is null until avio_open has succeeded, so an earlier failure skips the
        // close.
        if (f->pb) avio_closep(&f->pb);
        avformat_free_context(f);
    });
    // A resized stream has two encoders with different headers, which one file header cannot hold,
    // so each writes its own into the stream.
    const bool global_header = (w.format->oformat->flags & AVFMT_GLOBALHEADER) != 0 && spec.resize_at < 0;

    // Opened even when spec.video is false, because the frame loop takes its picture size from
    // this context.
    codec_ptr video_codec = open_video_encoder(spec.width, spec.height, spec, global_header);
    if (spec.video) w.video = need(avformat_new_stream(w.format, nullptr), "video stream");
    if (w.video) {
        check(avcodec_parameters_from_context(w.video->codecpar, video_codec.get()), "video parameters");
        w.video->time_base = video_codec->time_base;
        w.video->avg_frame_rate = AVRational{spec.fps, 1};
        if (!spec.rotate_tag.empty()) av_dict_set(&w.video->metadata, "rotate", spec.rotate_tag.c_str(), 0);
        if (spec.display_matrix) {
            auto* matrix = reinterpret_cast<std::int32_t*>(
                need(av_stream_new_side_data(w.video, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)), "matrix"));
            av_display_rotation_set(matrix, *spec.display_matrix);
        }
    }

    if (spec.audio) {
        const AVCodec* codec = need(avcodec_find_encoder(AV_CODEC_ID_MP2), "no mp2 encoder");
        w.audio_codec.reset(need(avcodec_alloc_context3(codec), "audio context"));
        w.audio_codec->sample_fmt = AV_SAMPLE_FMT_S16;
        w.audio_codec->sample_rate = 44100;
        w.audio_codec->bit_rate = 64000;
        av_channel_layout_default(&w.audio_codec->ch_layout, 1);
        // One tick per sample, so the running sample count serves as the timestamp.
        w.audio_codec->time_base = AVRational{1, 44100};
        if (global_header) w.audio_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(w.audio_codec.get(), codec, nullptr), "open mp2 encoder");
        w.audio = need(avformat_new_stream(w.format, nullptr), "audio stream");
        check(avcodec_parameters_from_context(w.audio->codecpar, w.audio_codec.get()), "audio parameters");
        w.audio->time_base = w.audio_codec->time_base;
    }

    check(avio_open(&w.format->pb, path.c_str(), AVIO_FLAG_WRITE), "open output file");
    // Every stream must exist before the header is written. This call may also replace the stream
    // time bases.
    check(avformat_write_header(w.format, nullptr), "write header");

    codec_ptr resized;
    std::unique_ptr<AVFrame, frame_deleter> picture(need(av_frame_alloc(), "frame"));
    std::unique_ptr<AVFrame, frame_deleter> sound(need(av_frame_alloc(), "frame"));
    std::int64_t samples_written = 0;
    for (int k = 0; k < spec.frames; ++k) {
        AVCodecContext* codec = video_codec.get();
        if (spec.resize_at >= 0 && k == spec.resize_at) {
            // Pictures held back at the old size must come out before the first packet of the new
            // size.
            if (w.video) w.write_packets(video_codec.get(), w.video, nullptr); // drain the first encoder
            resized = open_video_encoder(spec.resized_width, spec.resized_height, spec, false);
        }
        if (resized) codec = resized.get();
        // The encoder may still refer to the previous picture, so each one gets a new buffer
        // instead of overwriting the old.
        av_frame_unref(picture.get());
        picture->width = codec->width;
        picture->height = codec->height;
        picture->format = AV_PIX_FMT_YUV420P;
        check(av_frame_get_buffer(picture.get(), 0), "picture buffer");
        // The seed depends only on k, so the same spec gives the same noise on every run.
        std::uint32_t noise = 12345u + static_cast<std::uint32_t>(k);
        for (int y = 0; y < codec->height; ++y) {
            std::uint8_t* row = picture->data[0] + y * picture->linesize[0];
            if (!spec.textured) {
                std::fill_n(row, codec->width, static_cast<std::uint8_t>(luma_of(k)));
                continue;
            }
            for (int x = 0; x < codec->width; ++x) {
                noise = noise * 1664525u + 1013904223u;
                // The gradient moves four pixels to the left per frame, and the generator's top
                // four bits add 0 to 15. The modulo keeps the sum within 16 to 235.
                row[x] =
                    static_cast<std::uint8_t>(16 + ((x + 4 * k) * 3 + y * 2 + static_cast<int>(noise >> 28)) % 220);
            }
        }
        // Chroma has half the size in each direction, rounded up for odd sizes; 128 means no
        // colour.
        for (int plane = 1; plane < 3; ++plane)
            for (int y = 0; y < (codec->height + 1) / 2; ++y)
                std::fill_n(picture->data[plane] + y * picture->linesize[plane], (codec->width + 1) / 2, 128);
        picture->pts = k;
        if (w.video) w.write_packets(codec, w.video, picture.get());

        if (w.audio) {
            // Audio up to the end of this picture.
            const std::int64_t until = std::int64_t{k + 1} * 44100 / spec.fps;
            // Sound is made in whole codec frames and may run ahead by less than one. At 30 fps
            // the first picture ends at sample 1470, so two mp2 frames of 1152 samples are
            // written; the second ends at 2940, so one more suffices.
            while (samples_written < until) {
                av_frame_unref(sound.get());
                sound->nb_samples = w.audio_codec->frame_size;
                sound->format = AV_SAMPLE_FMT_S16;
                check(av_channel_layout_copy(&sound->ch_layout, &w.audio_codec->ch_layout), "layout");
                check(av_frame_get_buffer(sound.get(), 0), "sound buffer");
                auto* samples = reinterpret_cast<std::int16_t*>(sound->data[0]);
                // A sawtooth from 0 to 4950 that repeats every 100 samples, 441 times a second.
                for (int i = 0; i < sound->nb_samples; ++i) samples[i] = static_cast<std::int16_t>((i % 100) * 50);
                sound->pts = samples_written;
                samples_written += sound->nb_samples;
                w.write_packets(w.audio_codec.get(), w.audio, sound.get());
            }
        }
    }
    // After a resize the first encoder is already drained, so only the encoder last in use is
    // flushed.
    if (w.video) w.write_packets(resized ? resized.get() : video_codec.get(), w.video, nullptr);
    if (w.audio) w.write_packets(w.audio_codec.get(), w.audio, nullptr);
    // Must follow both flushes, since no packet may be written after the trailer.
    check(av_write_trailer(w.format), "write trailer");
}

} // namespace vnt::test
