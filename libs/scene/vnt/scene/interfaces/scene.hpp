#pragma once
// The exported interfaces of the scene (the root object of one loaded effect), its camera, its face
// triggers, and the static render information. Scenes are made by the engine only; hosts and scripts
// reach them through these interfaces. Used on the thread that updates and draws the scene.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vnt/scene/interfaces/asset_manager.hpp"
#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/interfaces/component.hpp"
#include "vnt/scene/interfaces/entity.hpp"
#include "vnt/scene/interfaces/layer.hpp"
#include "vnt/scene/interfaces/records.hpp"
#include "vnt/types/interfaces/feature_id.hpp"
#include "vnt/types/interfaces/frame_records.hpp"
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class VNT_EXPORT camera {
public:
    virtual ~camera() = default;
    virtual void set_parameters(const camera_parameters& parameters) = 0;
    virtual camera_parameters get_parameters() const = 0;
};

enum class trigger_type : int32_t {
    LEFT_EYE_STATUS = 0,
    RIGHT_EYE_STATUS = 1,
    SMILE_STATUS = 2,
    MOUTH_STATUS = 3,
    BROWS_RAISED_STATUS = 4,
    BROWS_SHIFTED_STATUS = 5,
    GLASSES_STATUS = 6,
};

enum class trigger_status_type : int32_t { OPENED = 0, CLOSED = 1, EXISTS = 2, DOESNT_EXIST = 3 };

class VNT_EXPORT scene {
public:
    virtual ~scene() = default;
    virtual void set_name(const std::string& name) = 0;
    virtual std::string get_name() const = 0;
    virtual std::shared_ptr<entity> get_root() const = 0;
    virtual std::shared_ptr<asset_manager> get_asset_manager() const = 0;
    // An empty pointer logs "Invalid layer pointer passed"; a layer already there logs a warning.
    virtual void add_layer(const std::shared_ptr<layer>& layer) = 0;
    virtual std::vector<std::shared_ptr<layer>> get_layers() const = 0;
    // Pre-order below the root (the root excluded); a kind outside 0..5 is an engine error.
    virtual std::vector<std::shared_ptr<component>> get_components(component_type type) const = 0;
    virtual std::shared_ptr<layer> get_layer(const std::string& name) const = 0;
    virtual void remove_layer(const std::shared_ptr<layer>& layer) = 0;
    virtual void set_render_list(const std::shared_ptr<render_list>& list) = 0;
    virtual std::shared_ptr<render_list> get_render_list() const = 0;
    virtual void clear_render_list() = 0;
    virtual std::shared_ptr<camera> get_camera() const = 0;
    virtual void enable_recognizer_feature(feature_id feature) = 0;
    virtual void disable_recognizer_feature(feature_id feature) = 0;
    virtual void add_feature_param(feature_id feature, const std::vector<feature_parameter>& params) = 0;
    virtual void add_effect_event(const std::string& name,
                                  const std::unordered_map<std::string, std::string>& params) = 0;
    // A value outside the seven trigger types throws std::out_of_range.
    virtual trigger_status_type get_trigger_status(trigger_type trigger) const = 0;
    virtual std::shared_ptr<entity> create_entity(const std::string& name) = 0;
    virtual int64_t get_gpu_native_handle() = 0;
    virtual int32_t get_surface_width() = 0;
    virtual int32_t get_surface_height() = 0;
    virtual std::shared_ptr<parameter> find_global_material_parameter(const std::string& name) = 0;
};

class VNT_EXPORT render_info {
public:
    virtual ~render_info() = default;
    static int32_t get_frx_version();  // 43
    static std::string get_platform(); // "win32"
    static std::string get_engine_version();
};

} // namespace vnt::interfaces
