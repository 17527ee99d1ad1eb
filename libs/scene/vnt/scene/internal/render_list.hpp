#pragma once
// The scene's ordered list of render tasks: each names a layer, the render target it is drawn into,
// optionally a render target the result is blitted into and optionally the sub-geometries to draw.
// The render encoders walk get_tasks every frame in index order. Task indices stay until clear.
// Index errors are engine errors (std::logic_error) that change nothing. Used on the scene's thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vnt/scene/interfaces/layer.hpp"
#include "vnt/scene/internal/assets/render_target.hpp"
#include "vnt/scene/internal/layer.hpp"

namespace vnt {

class render_list : public interfaces::render_list {
public:
    struct task {
        std::shared_ptr<vnt::layer> layer;
        std::shared_ptr<vnt::assets::render_target> target;
        std::shared_ptr<vnt::assets::render_target> blit;
        std::optional<std::vector<std::string>> sub_geometries;
        bool serializable = false;
    };

    explicit render_list(std::string name);

    void set_name(const std::string& name) override;
    std::string get_name() const override;
    int64_t get_tasks_count() const override;
    int32_t add_task(const std::shared_ptr<interfaces::layer>& layer,
                     const std::shared_ptr<interfaces::render_target>& target,
                     const std::optional<std::vector<std::string>>& sub_geometries) override;
    void set_task_blit(const std::shared_ptr<interfaces::render_target>& blit, int32_t task_index) override;
    std::shared_ptr<interfaces::layer> get_task_layer(int32_t task_index) const override;
    std::vector<std::string> get_task_sub_geometries(int32_t task_index) const override;
    std::shared_ptr<interfaces::render_target> get_task_target(int32_t task_index) const override;
    void clear() override;

    std::vector<task>& get_tasks() { return m_tasks; }
    const std::vector<task>& get_tasks() const { return m_tasks; }
    void set_task_serializable(int32_t task_index, bool serializable);

private:
    std::vector<task> m_tasks;
    std::string m_name;
};

} // namespace vnt
