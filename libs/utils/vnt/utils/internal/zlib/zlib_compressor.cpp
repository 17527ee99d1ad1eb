/*
 * Runs a whole buffer through zlib, deflating or inflating according to the derived class. Both
 * process() forms go through step(), which calls the virtual reset_stream() and run_stream(). The
 * stream state lives in the object between steps, so calls on one object must not overlap.
 */
#include "vnt/utils/internal/zlib/zlib_compressor.hpp"

#include "vnt/utils/error.hpp"

namespace vnt {
namespace {
constexpr uint32_t initial_space = 16384;
constexpr int refused = -3;
} // namespace

int zlib_stream_processor::step(const uint8_t* input, uint32_t input_size, uint8_t* output, uint32_t& output_size,
                                bool restart) {
    if (input == nullptr || input_size == 0 || output == nullptr || output_size == 0) return refused;
    if (restart) {
        reset_stream();
        m_stream.next_in = const_cast<Bytef*>(input);
        m_stream.avail_in = input_size;
    }
    // Without a restart, next_in and avail_in stay where the previous step left them, so only the
    // output window is renewed.
    m_stream.next_out = output;
    m_stream.avail_out = output_size;
    int result = run_stream();
    // total_out counts from the last reset, so after a continued step this is the size of the
    // whole output, not of the new part.
    output_size = static_cast<uint32_t>(m_stream.total_out);
    return result;
}

bool zlib_stream_processor::process(const uint8_t* input, uint32_t input_size, uint8_t* output, uint32_t& output_size) {
    return step(input, input_size, output, output_size, true) == Z_STREAM_END;
}

bool zlib_stream_processor::process(const uint8_t* input, uint32_t input_size, std::vector<uint8_t>& output) {
    m_limit_reached = false;
    uint32_t total = static_cast<uint32_t>(output.capacity());
    if (total == 0) total = initial_space;
    output.resize(total);
    int result = step(input, input_size, output.data(), total, true);
    if (result == refused) total = 0; // nothing to inflate or deflate: nothing produced
    // Example: 16384 bytes fill up, the vector grows to 32768, the next step reports 20000 in
    // total and the stream ends, so the vector is cut to 20000. Truncated input makes no progress
    // and leaves the loop.
    while (result == Z_OK || result == Z_BUF_ERROR) {
        // zlib wants more room: offer a second half as large as what has been produced.
        const uint32_t produced = total;
        if (produced > m_output_limit) {
            m_limit_reached = true;
            break;
        }
        output.resize(std::size_t(produced) * 2);
        uint32_t space = produced;
        result = step(input, input_size, output.data() + produced, space, false);
        if (result == refused || space <= produced) break; // no room to offer, or no progress
        total = space;
    }
    output.resize(total);
    return result == Z_STREAM_END;
}

zlib_compressor::zlib_compressor(int level) {
    // A throw here skips the destructor, so deflateEnd runs only on an initialised stream.
    if (deflateInit(&m_stream, level) != Z_OK) VNT_THROW("ERROR: could not initialize zlib stream.");
}

zlib_compressor::~zlib_compressor() { deflateEnd(&m_stream); }

int zlib_compressor::reset_stream() { return deflateReset(&m_stream); }

int zlib_compressor::run_stream() { return deflate(&m_stream, Z_FINISH); }

zlib_decompressor::zlib_decompressor() {
    if (inflateInit(&m_stream) != Z_OK) VNT_THROW("ERROR: could not initialize zlib stream.");
}

zlib_decompressor::~zlib_decompressor() { inflateEnd(&m_stream); }

int zlib_decompressor::reset_stream() { return inflateReset(&m_stream); }

int zlib_decompressor::run_stream() { return inflate(&m_stream, Z_FINISH); }

} // namespace vnt
