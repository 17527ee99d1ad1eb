#pragma once
// Render target assets as far as the scene graph needs them: a named target that render tasks draw
// into, with its attachments in slot order. Its render pass comes with the render engine's builders.
#include <memory>
#include <string>
#include <vector>

#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/internal/assets/image.hpp"

namespace vnt::assets {

class render_target : public interfaces::render_target, public std::enable_shared_from_this<render_target> {
public:
    explicit render_target(std::string name) : m_name(std::move(name)) {}

    std::string get_name() const override { return m_name; }
    void add_attachment(const std::shared_ptr<image>& attachment) { m_attachments.push_back(attachment); }
    const std::vector<std::shared_ptr<image>>& get_attachments() const { return m_attachments; }

private:
    std::string m_name;
    std::vector<std::shared_ptr<image>> m_attachments;
};

} // namespace vnt::assets
