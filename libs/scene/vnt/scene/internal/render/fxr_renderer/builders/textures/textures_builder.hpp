#pragma once
// The textures builder: records every texture an image asset declares before the GPU device
// exists, one framework texture record per texture in a handler pool, with its filtering, wrapping
// and contents turned into a complete KTX 1 file (raw texels are converted, KTX files copied). At
// the build the records go to the resource description's texture list, where a texture's handler
// is its position (released slots stay there as default records).
//
// Handlers are reused, last released first. A texture created after the build is numbered past
// the built ones; it never reaches the device.
//
// Errors: update_texture accepts exactly the live handlers and release_texture refuses others, with
// the pool's std::logic_error texts ("handler < m_resources.size()" for one never issued or with
// upper bits set, "!m_resource_is_free_flags[handler]" for a released one). The KTX writer's
// refusals (face count, format, size) propagate; a refused creation or update changes nothing.
// Log tag "textures_builder". One thread: the render thread.
#include <cstdint>
#include <vector>

#include <fxr/resources.hpp>

#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"
#include "vnt/scene/internal/render/fxr_renderer/resources_pool.hpp"
#include "vnt/scene/internal/render/render_engine.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt {

class textures_builder : public logged_object {
public:
    // The manager is not kept.
    textures_builder(::fxr::resources* resources, fxr_resources_manager* manager);
    ~textures_builder() override;

    uint64_t create_texture(const texture_desc& desc);
    void update_texture(uint64_t texture_handler, const texture_desc& desc);
    // Does nothing once built.
    void release_texture(uint64_t texture_handler);
    // Moves the records into the resource description; once, during the render engine's build.
    void finalize();

    // Sets the record's data from the description: unchanged for empty data, a copy of a KTX
    // file, otherwise the KTX 1 file of the raw texels.
    virtual void convert_texture_data(const texture_desc& desc, ::fxr::texture_info& info);

    bool is_built() const { return m_built; }
    // The live texture handlers in creation order.
    const std::vector<uint32_t>& all_textures() const { return m_all_textures; }

private:
    void fill(const texture_desc& desc, ::fxr::texture_info& info);

    resources_pool<::fxr::texture_info> m_pool;
    ::fxr::resources* m_resources;
    std::vector<uint32_t> m_all_textures;
    bool m_built = false;
};

} // namespace vnt
