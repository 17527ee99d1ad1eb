#pragma once
// Whole-buffer compression and inflation in the zlib format (RFC 1950), into a caller's buffer or
// into a vector that doubles from 16 KiB (or from its capacity) until the stream ends. One object
// serves any number of calls, one after the other; each call starts a fresh stream.
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <cstddef>
#include <cstdint>
#include <vector>

#include <zlib.h>

namespace vnt {

class compressor_base {
public:
    virtual ~compressor_base() = default;
    // True when the whole input was processed to the end of the stream; the vector then holds exactly
    // the bytes produced. On failure it holds what was produced before the failure.
    virtual bool process(const uint8_t* input, uint32_t input_size, std::vector<uint8_t>& output) = 0;
    // True when the stream ended within `output_size` bytes; `output_size` is set to the bytes
    // produced (the bytes that fitted when the buffer was too small).
    virtual bool process(const uint8_t* input, uint32_t input_size, uint8_t* output, uint32_t& output_size) = 0;
};

struct zlib_base {
    z_stream m_stream{};
};

// The shared step and growth logic of both directions.
class zlib_stream_processor : public compressor_base, protected zlib_base {
public:
    bool process(const uint8_t* input, uint32_t input_size, std::vector<uint8_t>& output) override;
    bool process(const uint8_t* input, uint32_t input_size, uint8_t* output, uint32_t& output_size) override;

    // The vector form stops (and fails) once its output would pass `bytes`; it then holds at most
    // twice that. No limit by default.
    void set_output_limit(std::size_t bytes) { m_output_limit = bytes; }
    // Whether the last vector call stopped at the limit.
    bool output_limit_reached() const { return m_limit_reached; }

protected:
    int step(const uint8_t* input, uint32_t input_size, uint8_t* output, uint32_t& output_size, bool restart);
    virtual int reset_stream() = 0;
    virtual int run_stream() = 0;

private:
    std::size_t m_output_limit = SIZE_MAX;
    bool m_limit_reached = false;
};

class zlib_compressor : public zlib_stream_processor {
public:
    // level: 0 to 9, or -1 (Z_DEFAULT_COMPRESSION).
    explicit zlib_compressor(int level = Z_DEFAULT_COMPRESSION);
    ~zlib_compressor() override;
    zlib_compressor(const zlib_compressor&) = delete;
    zlib_compressor& operator=(const zlib_compressor&) = delete;

protected:
    int reset_stream() override;
    int run_stream() override;
};

class zlib_decompressor : public zlib_stream_processor {
public:
    zlib_decompressor();
    ~zlib_decompressor() override;
    zlib_decompressor(const zlib_decompressor&) = delete;
    zlib_decompressor& operator=(const zlib_decompressor&) = delete;

protected:
    int reset_stream() override;
    int run_stream() override;
};

} // namespace vnt
