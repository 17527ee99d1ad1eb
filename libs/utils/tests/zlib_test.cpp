/*
 * Tests the zlib wrappers in both directions, including what is left in the output when a call
 * fails. Most inputs are generated text that compresses well, so the inflated size far exceeds the
 * input and forces the output vector to grow. Compression is checked by inflating the result and
 * comparing it with the original.
 */
#include <gtest/gtest.h>

#include <random>

#include "resource_test_support.hpp"
#include "vnt/utils/internal/zlib/zlib_compressor.hpp"

using vnt::test::bytes;

namespace {

bool inflate_into(const bytes& in, bytes& out) {
    vnt::zlib_decompressor d;
    return d.process(in.data(), static_cast<uint32_t>(in.size()), out);
}

// Draws from eight letters, so a byte carries about three bits of information. The fixed seed
// makes a shorter text a prefix of a longer one.
bytes text_of(std::size_t n) {
    std::mt19937 gen(7);
    bytes b(n);
    for (auto& c : b) c = static_cast<uint8_t>('a' + gen() % 8);
    return b;
}

} // namespace

TEST(zlib, inflating_the_stream_of_an_empty_text) {
    const bytes empty_stream = vnt::test::zlib_compress({});
    // Two bytes of header, two for an empty final block and four of checksum.
    ASSERT_EQ(empty_stream.size(), 8u);
    bytes out;
    EXPECT_TRUE(inflate_into(empty_stream, out));
    EXPECT_TRUE(out.empty());
}

TEST(zlib, inflating_grows_the_vector_by_doubling_to_the_exact_size) {
    const bytes plain = text_of(100000);
    bytes out;
    EXPECT_TRUE(inflate_into(vnt::test::zlib_compress(plain), out));
    EXPECT_EQ(out.size(), 100000u);
    EXPECT_EQ(out.capacity(), 131072u); // 16384 -> 32768 -> 65536 -> 131072
    EXPECT_EQ(out, plain);
}

TEST(zlib, damaged_or_cut_input_fails) {
    const bytes plain = text_of(100000);
    const bytes stream = vnt::test::zlib_compress(plain);

    bytes out;
    EXPECT_FALSE(inflate_into(bytes(stream.begin(), stream.begin() + 2), out)) << "cut after the header";
    EXPECT_TRUE(out.empty());

    out.clear();
    // clear() keeps the capacity, so this asks for the storage to be given back before the next
    // attempt.
    out.shrink_to_fit();
    EXPECT_FALSE(inflate_into(bytes(stream.begin(), stream.begin() + stream.size() / 2), out)) << "cut in the middle";
    EXPECT_FALSE(out.empty());
    // Output produced before the cut stays in the vector and must be a correct beginning of the
    // text.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin()));

    // The low four bits of the first byte name the method; here they are 5, while deflate is 8.
    bytes junk(100, 0x55);
    out = {};
    EXPECT_FALSE(inflate_into(junk, out)) << "no zlib header";
    EXPECT_TRUE(out.empty());

    out = {};
    EXPECT_FALSE(inflate_into({}, out)) << "nothing at all";
    EXPECT_TRUE(out.empty());
}

TEST(zlib, compressing_into_a_buffer_and_into_a_vector) {
    const bytes plain = text_of(50000);
    vnt::zlib_compressor c(9);

    // Far too small: 50000 letters at about three bits need over 18000 bytes.
    uint8_t small[64];
    uint32_t size = sizeof(small);
    EXPECT_FALSE(c.process(plain.data(), static_cast<uint32_t>(plain.size()), small, size));
    // A failed call leaves the size argument as it was, so it can't be read as a count of bytes
    // written.
    EXPECT_EQ(size, sizeof(small));

    bytes stream;
    EXPECT_TRUE(c.process(plain.data(), static_cast<uint32_t>(plain.size()), stream));
    bytes back;
    EXPECT_TRUE(inflate_into(stream, back));
    EXPECT_EQ(back, plain);

    // A buffer with no spare byte must be enough.
    bytes fits(stream.size());
    uint32_t fits_size = static_cast<uint32_t>(fits.size());
    EXPECT_TRUE(c.process(plain.data(), static_cast<uint32_t>(plain.size()), fits.data(), fits_size));
    EXPECT_EQ(fits_size, stream.size());
}

TEST(zlib, one_object_serves_independent_calls) {
    vnt::zlib_compressor c;
    vnt::zlib_decompressor d;
    const bytes first = text_of(30000), second = vnt::test::to_bytes("second");
    // The short text follows the long one, so state left over from the first round would spoil the
    // second.
    for (const bytes* plain : {&first, &second}) {
        bytes stream, back;
        ASSERT_TRUE(c.process(plain->data(), static_cast<uint32_t>(plain->size()), stream));
        ASSERT_TRUE(d.process(stream.data(), static_cast<uint32_t>(stream.size()), back));
        EXPECT_EQ(back, *plain);
    }
}
