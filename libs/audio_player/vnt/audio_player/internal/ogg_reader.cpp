/*
 * Decodes Ogg Vorbis bytes in memory by handing libvorbisfile read, seek and tell callbacks that
 * share one cursor. decode_ogg opens the stream, takes channels and rate from its header, then
 * appends block after block of samples until the stream ends, another link begins or the limit
 * would be passed. The cursor and the library's handle both live on decode_ogg's stack, so nothing
 * outlasts the call.
 */
#include "vnt/audio_player/internal/ogg_reader.hpp"

#include <vorbis/vorbisfile.h>

#include <cstring>
#include <vector>

namespace vnt::internal {
namespace {

constexpr std::size_t block_bytes = 16384;

// The file's bytes as libvorbisfile's data source.
struct memory_source {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
};

// Follows fread: only whole items are copied, and 0 means the end. With 10 bytes left, size 4 and
// count 5 it copies 2 items, 8 bytes. The subtraction cannot wrap because seek_memory keeps the
// cursor within the data.
std::size_t read_memory(void* out, std::size_t size, std::size_t count, void* source) {
    auto* m = static_cast<memory_source*>(source);
    if (size == 0) return 0;
    const std::size_t items = std::min(count, (m->size - m->at) / size);
    std::memcpy(out, m->data + m->at, items * size);
    m->at += items * size;
    return items;
}

int seek_memory(void* source, ogg_int64_t offset, int whence) {
    auto* m = static_cast<memory_source*>(source);
    ogg_int64_t base = 0;
    if (whence == SEEK_CUR) base = ogg_int64_t(m->at);
    if (whence == SEEK_END) base = ogg_int64_t(m->size);
    const ogg_int64_t target = base + offset;
    if (target < 0 || target > ogg_int64_t(m->size)) return -1;
    m->at = std::size_t(target);
    return 0;
}

long tell_memory(void* source) { return long(static_cast<memory_source*>(source)->at); }

struct vorbis_file {
    OggVorbis_File file;
    bool open = false;
    // Runs on every return path; the flag keeps ov_clear away from a handle that failed to open.
    ~vorbis_file() {
        if (open) ov_clear(&file);
    }
};

} // namespace

ogg_result decode_ogg(const std::uint8_t* data, std::size_t size, std::uint64_t max_samples, audio_sample& out) {
    out = audio_sample{};
    if (size == 0) return ogg_result::undecodable;
    memory_source source{data, size, 0};
    const ov_callbacks callbacks{&read_memory, &seek_memory, nullptr, &tell_memory};
    vorbis_file vorbis;
    if (ov_open_callbacks(&source, &vorbis.file, nullptr, 0, callbacks) < 0) return ogg_result::undecodable;
    vorbis.open = true;
    const vorbis_info* info = ov_info(&vorbis.file, -1);
    if (!info || info->channels <= 0 || info->rate <= 0) return ogg_result::undecodable;
    out.channels = static_cast<std::uint32_t>(info->channels);
    out.sample_rate = static_cast<std::uint32_t>(info->rate);

    std::vector<char> block(block_bytes);
    int first_link = -1;
    while (true) {
        int link = 0;
        // Asks for little-endian, 2-byte, signed samples; the result is in bytes, hence the
        // halving below.
        const long got = ov_read(&vorbis.file, block.data(), int(block.size()), 0, 2, 1, &link);
        if (got == OV_HOLE) continue; // a gap in the data: decoding goes on after it
        if (got <= 0) break;          // the end, or data that cannot be decoded further
        // A chained file's further streams may differ in channels and rate: only the first plays.
        if (first_link < 0) first_link = link;
        if (link != first_link) break;
        const std::size_t count = std::size_t(got) / 2;
        // Checked before the buffer grows; exactly max_samples still passes.
        if (out.buffer.size() + count > max_samples) return ogg_result::too_long;
        const std::size_t at = out.buffer.size();
        out.buffer.resize(at + count);
        std::memcpy(out.buffer.data() + at, block.data(), count * 2);
    }
    out.buffer.resize(out.buffer.size() - out.buffer.size() % out.channels);
    return out.buffer.empty() ? ogg_result::undecodable : ogg_result::decoded;
}

} // namespace vnt::internal
