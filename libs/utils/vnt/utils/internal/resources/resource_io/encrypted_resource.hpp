#pragma once
// The resource of an encrypted file (".vbin"): read_all authenticates, decrypts and inflates it
// into the bytes of the plain file. Only whole-file reading is possible.
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <memory>

#include "vnt/utils/internal/resources/resource_io/resource.hpp"

namespace vnt {

class encrypted_resource : public resource {
public:
    // `inner` reads the ".vbin" file itself; it must not be an encrypted resource.
    explicit encrypted_resource(std::shared_ptr<resource> inner);
    ~encrypted_resource() override;

    std::istream& reader() override;
    std::ostream& writer() override;
    std::string path() override { return m_inner->path(); }
    bool is_open() const override { return m_inner->is_open(); }
    void close() override { m_inner->close(); }
    // Fails when the content decrypts but is not a complete zlib stream, or inflates to more than
    // the kind's limit.
    using resource::read_all;
    std::vector<uint8_t> read_all(const read_bounds& bounds) override;

private:
    std::shared_ptr<resource> m_inner;
};

} // namespace vnt
