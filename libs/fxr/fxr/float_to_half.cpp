#include <fxr/float_to_half.hpp>

#include <bit>

namespace vnt {
namespace {

// Without branches, so that loops over it vectorise. All integer compares are between values
// below 2^31 once the sign is removed.
inline uint16_t half_bits(float value) {
    constexpr uint32_t infinity = 255u << 23;
    constexpr uint32_t half_overflow = (127u + 16u) << 23; // 65536: infinity or NaN from here on
    constexpr uint32_t smallest_normal = 113u << 23;       // 2^-14
    constexpr uint32_t denormal_magic = ((127u - 15u) + (23u - 10u) + 1u) << 23;

    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint32_t sign = bits & 0x80000000u;
    const uint32_t magnitude = bits ^ sign;

    // NaN keeps a mantissa bit, infinity none.
    const uint32_t special = 0x7C00u | (uint32_t(magnitude > infinity) << 9);
    // Subnormal halves: adding the magic number aligns the ten mantissa bits at the bottom and the
    // float addition rounds them to nearest even.
    const uint32_t subnormal =
        std::bit_cast<uint32_t>(std::bit_cast<float>(magnitude) + std::bit_cast<float>(denormal_magic)) -
        denormal_magic;
    // Normal halves: rebias the exponent and round to nearest even on the dropped 13 bits (the
    // sum wraps harmlessly for the values this result is not chosen for).
    const uint32_t normal = (magnitude + 0xC8000FFFu + ((magnitude >> 13) & 1u)) >> 13;

    // The choice as masks: a conditional would keep the loop from vectorising.
    const uint32_t is_special = 0u - uint32_t(magnitude >= half_overflow);
    const uint32_t is_subnormal = 0u - uint32_t(magnitude < smallest_normal);
    const uint32_t finite = (subnormal & is_subnormal) | (normal & ~is_subnormal);
    const uint32_t result = (special & is_special) | (finite & ~is_special);
    return static_cast<uint16_t>(result | (sign >> 16));
}

} // namespace

uint16_t float_to_half(float value) { return half_bits(value); }

void float_to_half(const float* values, uint16_t* halves, std::size_t count) {
    // Blocks of a fixed length, which the compiler vectorises at every optimisation level.
    constexpr std::size_t block = 8;
    std::size_t i = 0;
    for (; i + block <= count; i += block)
        for (std::size_t j = 0; j < block; ++j) halves[i + j] = half_bits(values[i + j]);
    for (; i < count; ++i) halves[i] = half_bits(values[i]);
}

} // namespace vnt
