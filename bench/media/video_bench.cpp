// Video decoding, upload and playback, each against a floor measured in the same run:
//  - one 1280x720 MP4 picture through the FFmpeg video track (decode, conversion to RGBA into the
//    frame's own buffer) against libavcodec decoding plus sws_scale into one preallocated RGBA
//    buffer (goal: at most 1.2);
//  - that frame streamed into a texture of the GPU device (update_streamed_texture, as the scene
//    shows video frames) against a plain glTexSubImage2D of the same pixels into a texture of their
//    size (goal: at most 1.1);
//  - 10 s of a 30 fps clip played in real time through the video player with get_frame at 60 Hz,
//    one track and four tracks on one player: pictures dropped as overdue (goal 0 for one track,
//    at most 1 % for four) and the CPU time of the decoding thread.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <fxr/fx_gpu.hpp>

#include "vnt/bench/ratio_reporter.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/utils/gl/gl.hpp"
#include "vnt/utils/gl/loader.hpp"
#include "vnt/utils/resource_manager.hpp"
#include "vnt/video_player/testing/media_writer.hpp"
#include "vnt/video_player/video_player.hpp"

namespace {

// The clip is 60 pictures at 30 per second, so it lasts 2 s. playback also uses clip_frames as the
// modulus when it counts missed pictures, so the written clip and that count must keep the same
// length.
constexpr int width = 1280, height = 720, fps = 30, clip_frames = 60;

// Writes the clip on construction and deletes its directory on destruction, so the object has to
// outlive each benchmark that opens the clip. The destructor body runs before the members are
// destroyed, so the files go while manager still exists.
struct media_folder {
    media_folder() {
        // mkdtemp overwrites the X characters with the name it picks, so this must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/vnt_video_bench_XXXXXX";
        folder = ::mkdtemp(pattern);
        vnt::test::video_spec spec;
        spec.width = width;
        spec.height = height;
        spec.fps = fps;
        spec.frames = clip_frames;
        spec.gop = 30;
        spec.b_frames = 2;
        spec.textured = true;
        vnt::test::write_video(folder / "clip.mp4", spec);
        manager.add_url_scheme_handler("file");
        manager.add_base_url("file://" + folder.string() + "/");
    }
    ~media_folder() { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
    vnt::resource_manager manager;
};

// Points at a local of main and is set before the benchmarks run; it owns nothing.
media_folder* media = nullptr;

// The floor: the file's video stream decoded and converted with nothing around it.
void ffmpeg_alone(benchmark::State& state) {
    const std::string path = (media->folder / "clip.mp4").string();
    AVFormatContext* format = nullptr;
    avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    avformat_find_stream_info(format, nullptr);
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVStream* stream = format->streams[index];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, stream->codecpar);
    avcodec_open2(codec, decoder, nullptr);
    // Source and destination have the same size, so the scaler only converts the pixel format. It
    // needs codec->pix_fmt, which is filled from the stream's parameters above.
    SwsContext* scaler = sws_getContext(width, height, codec->pix_fmt, width, height, AV_PIX_FMT_RGBA,
                                        SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4 + 1024);
    std::uint8_t* planes[4] = {};
    int strides[4] = {};
    // Alignment 1 leaves no padding between rows: 1280 * 4 = 5120 bytes each.
    av_image_fill_arrays(planes, strides, rgba.data(), AV_PIX_FMT_RGBA, width, height, 1);
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    bool draining = false;
    // One iteration yields one picture. The inner loop is needed because a packet need not give a
    // picture at once: with B-frames the decoder holds pictures back to reorder them. Asking for a
    // picture before sending a packet also makes room in the decoder for that packet.
    for (auto _ : state) {
        for (;;) {
            const int received = avcodec_receive_frame(codec, picture);
            if (received == 0) {
                sws_scale(scaler, picture->data, picture->linesize, 0, height, planes, strides);
                benchmark::DoNotOptimize(rgba.data());
                break;
            }
            // The drained decoder takes no more packets until it is flushed, so the seek to the
            // start and the flush go together. The cost of starting again stays in the measured
            // time, as it does in video_track_next_frame.
            if (received == AVERROR_EOF) {
                av_seek_frame(format, index, 0, AVSEEK_FLAG_BACKWARD);
                avcodec_flush_buffers(codec);
                draining = false;
                continue;
            }
            if (draining) break;
            // At the end of the file a null packet puts the decoder into draining, which releases
            // the pictures it still holds before it reports AVERROR_EOF.
            if (av_read_frame(format, packet) < 0) {
                avcodec_send_packet(codec, nullptr);
                draining = true;
                continue;
            }
            if (packet->stream_index == index) avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
        }
    }
    av_frame_free(&picture);
    av_packet_free(&packet);
    sws_freeContext(scaler);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
}

// With false as the last argument of set_playback the track reports its end by the end_of_stream
// timestamp. The loop then restarts it and takes another frame, so that the iteration still
// measures a picture and not just the end marker.
void video_track_next_frame(benchmark::State& state) {
    vnt::video_track track("clip.mp4", {}, 1);
    track.set_playback(0, vnt::video_track::end_of_stream, false);
    for (auto _ : state) {
        auto frame = track.next_frame();
        if (frame.get_timestamp() == vnt::video_track::end_of_stream) {
            track.set_playback(0, vnt::video_track::end_of_stream, false);
            frame = track.next_frame();
        }
        benchmark::DoNotOptimize(frame.get_pixel_data().data.get());
    }
}

// The picture both upload benchmarks send; released in main while the context is current.
std::unique_ptr<vnt::video_track::frame> uploaded;

// Decodes the first picture on the first call and returns the same one afterwards. Both upload
// benchmarks call it before their timed loop, so decoding is not measured. The reference holds
// until main resets uploaded.
vnt::video_track::frame& one_frame() {
    if (!uploaded) {
        vnt::video_track track("clip.mp4", {}, 1);
        uploaded = std::make_unique<vnt::video_track::frame>(track.next_frame());
    }
    return *uploaded;
}

void plain_tex_sub_image(benchmark::State& state) {
    auto pixels = one_frame().get_pixel_data();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Null pixels only allocate the storage, so the loop measures the upload into an existing
    // texture.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    for (auto _ : state) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data.get());
        glBindTexture(GL_TEXTURE_2D, 0);
        // GL may queue the upload and return at once; glFinish waits until it is done.
        // streamed_texture does the same, so the two times compare.
        glFinish();
    }
    glDeleteTextures(1, &texture);
}

void streamed_texture(benchmark::State& state) {
    auto& frame = one_frame();
    auto pixels = frame.get_pixel_data();
    fxr::resources resources;
    // Makes slot 0, the index the loop updates, before the device is created from these resources.
    resources.textures_.resize(1);
    auto gpu = vnt::fxr::create_gpu(64, 64, resources);
    for (auto _ : state) {
        gpu->update_streamed_texture(0, fxr::attachment_format::rgba8, width, height,
                                     static_cast<std::uint32_t>(frame.get_stride()), 1, pixels.data.get());
        glFinish();
    }
}

// Returns user plus system CPU time in seconds. The argument decides whose: RUSAGE_SELF covers the
// whole process, RUSAGE_THREAD only the caller. For example, 1 s 250000 us user and 500000 us
// system give 1 + 0.75 = 1.75.
double thread_cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Real-time playback: the calling thread takes frames at 60 Hz for 10 s.
void playback(benchmark::State& state) {
    const int tracks = static_cast<int>(state.range(0));
    for (auto _ : state) {
        vnt::video_player player;
        std::vector<vnt::video_track*> playing;
        for (int i = 0; i < tracks; ++i) {
            auto track = std::make_unique<vnt::video_track>("clip.mp4", std::function<void(bool)>{}, 1);
            track->set_playback(0, vnt::video_track::end_of_stream, true);
            // The player takes ownership and playing keeps bare pointers, valid only while player
            // lives.
            playing.push_back(player.add_track(std::move(track)));
        }
        std::vector<int> last(static_cast<std::size_t>(tracks), -1);
        long shown = 0, dropped = 0;
        // The process time is read first here and last at the end, so its interval encloses the
        // thread's and the difference does not lose time the thread spent.
        const double process_before = thread_cpu_seconds(RUSAGE_SELF);
        const double own_before = thread_cpu_seconds(RUSAGE_THREAD);
        const auto begin = std::chrono::steady_clock::now();
        for (int tick = 0; tick < 600; ++tick) {
            // Each deadline counts from begin, so a late tick does not delay the later ones.
            // Multiplying before dividing keeps the rounding from adding up: tick 599 falls at
            // 9983333 us, while 599 * 16666 would be 399 us early.
            std::this_thread::sleep_until(begin + std::chrono::microseconds(tick * 1'000'000LL / 60));
            for (int i = 0; i < tracks; ++i) {
                auto frame = playing[static_cast<std::size_t>(i)]->get_frame();
                if (frame.is_empty()) continue;
                // Rounding matters because timestamps are whole microseconds: picture 7 at 233333
                // us gives 6.99999, which truncation would turn into 6.
                const int index = static_cast<int>(std::lround(frame.get_timestamp() * 1e-6 * fps));
                int& previous = last[static_cast<std::size_t>(i)];
                if (previous >= 0) {
                    // Counts the pictures skipped since the last one, across the clip's wrap: from
                    // 58 to 1 gives (1 - 58 - 1 + 60) % 60 = 2, pictures 59 and 0. Consecutive
                    // pictures give 0. The count relies on get_frame handing out a picture once,
                    // as a repeat would count as 59.
                    const int gap = (index - previous - 1 + clip_frames) % clip_frames;
                    if (gap > 0 && std::getenv("VIDEO_BENCH_TRACE"))
                        std::fprintf(stderr, "track %d: tick %d shows %d after %d\n", i, tick, index, previous);
                    dropped += gap;
                }
                previous = index;
                ++shown;
            }
        }
        const double own = thread_cpu_seconds(RUSAGE_THREAD) - own_before;
        // What remains after taking off this thread's share is the CPU time of all other threads
        // in the process, summed over the tracks.
        const double decoding = thread_cpu_seconds(RUSAGE_SELF) - process_before - own;
        state.counters["shown"] = static_cast<double>(shown);
        // Pictures that were neither shown nor dropped had not been decoded by the end (decoding
        // slower than real time shows pictures late rather than dropping them).
        state.counters["not_reached"] = static_cast<double>(300L * tracks - shown - dropped);
        state.counters["dropped"] = static_cast<double>(dropped);
        // The share is of the pictures reached, not of the 300 expected per track: 297 shown and 3
        // dropped give 1 %.
        state.counters["dropped_pct"] = 100.0 * static_cast<double>(dropped) / static_cast<double>(shown + dropped);
        state.counters["decoding_cpu_s"] = decoding;
    }
}

BENCHMARK(ffmpeg_alone)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(video_track_next_frame)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(plain_tex_sub_image)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(streamed_texture)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();
// One iteration is a full 10 s run. The counters are assigned, not summed, so with more iterations
// only the last would be reported. Wall time is used because the calling thread mostly sleeps.
BENCHMARK(playback)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Looks times up by the registered benchmark names, so renaming a benchmark function means
// changing the strings here too.
class ratio_reporter : public vnt::bench::ratio_reporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        const struct {
            const char* name;
            const char* floor;
            const char* goal;
        } pairs[] = {{"video_track_next_frame", "ffmpeg_alone", "1.2"},
                     {"streamed_texture", "plain_tex_sub_image", "1.1"}};
        std::printf("\nRatios to the floors of this run (medians):\n");
        for (const auto& pair : pairs) {
            const double time = time_of(pair.name), floor = time_of(pair.floor);
            // Skips a pair without two positive times, which also keeps the division below from a
            // zero floor.
            if (time <= 0 || floor <= 0) continue;
            std::printf("  %-24s / %-16s %5.3f (goal: at most %s)\n", pair.name, pair.floor, time / floor, pair.goal);
        }
    }
};

} // namespace

// The order of the locals matters: the clip must exist before a benchmark opens it, and the
// context before the GL functions are loaded. They are destroyed in reverse, so the folder goes
// last.
int main(int argc, char** argv) {
    media_folder folder;
    media = &folder;
    const vnt::test::gl_context gl(64, 64);
    vnt::gl::load_functions();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // As a global, uploaded would otherwise be destroyed only after main has returned, when gl and
    // folder are gone.
    uploaded.reset();
    return 0;
}
