/*
 * Turns an encrypted file into its plain content in one call: the wrapped resource supplies the
 * bytes, the decrypter authenticates and decrypts them, and zlib inflates the result. The streamed
 * calls throw.
 */
#include "vnt/utils/internal/resources/resource_io/encrypted_resource.hpp"

#include "vnt/utils/error.hpp"
#include "vnt/utils/internal/resources/resource_io/filesystem_decrypter.hpp"
#include "vnt/utils/internal/zlib/zlib_compressor.hpp"

namespace vnt {

encrypted_resource::encrypted_resource(std::shared_ptr<resource> inner) : m_inner(std::move(inner)) {
    VNT_CHECK(m_inner != nullptr);
    // The inner read must yield raw cipher bytes; a nested instance would hand over content
    // already decrypted and inflated.
    if (dynamic_cast<encrypted_resource*>(m_inner.get()) != nullptr)
        VNT_THROW_LOGIC("`encrypted_resource` could not wrap instances of the same class");
}

encrypted_resource::~encrypted_resource() = default;

std::istream& encrypted_resource::reader() {
    VNT_THROW_LOGIC("`encrypted_resource` don't support streamed reading, use `read_all`");
}

std::ostream& encrypted_resource::writer() { VNT_THROW_LOGIC("`encrypted_resource` do't support writing"); }

std::vector<uint8_t> encrypted_resource::read_all(const read_bounds& bounds) {
    const std::vector<uint8_t> compressed = filesystem_decrypter::decrypt(m_inner, bounds);
    zlib_decompressor decompressor;
    // The kind's limit applies twice: to the stored file inside decrypt, and here to the inflated
    // size, since a small file can inflate to a huge one.
    const std::size_t limit = engine_limits::current().max_file_bytes(bounds.kind);
    decompressor.set_output_limit(limit);
    std::vector<uint8_t> content;
    const bool whole = decompressor.process(compressed.data(), static_cast<uint32_t>(compressed.size()), content);
    if (!whole || content.size() > limit) {
        // Size is tested first, so that a stream stopped by the limit is not reported as an
        // incomplete one.
        if (decompressor.output_limit_reached() || content.size() > limit)
            VNT_THROW(engine_limits::too_large(bounds.kind, path() + " (inflated)", content.size(), limit));
        VNT_THROW("The encrypted resource does not hold a complete zlib stream: " + path());
    }
    return content;
}

} // namespace vnt
