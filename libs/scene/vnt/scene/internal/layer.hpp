#pragma once
// A named group of entities that render tasks draw; entities join and leave it through their own
// add_into_layer and remove_from_layer. The layer holds its entities with shared ownership, each at
// most once, in joining order. The morph handler is the render encoding's, stored and never read here.
// Used on the scene's thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vnt/scene/interfaces/entity.hpp"
#include "vnt/scene/interfaces/layer.hpp"

namespace vnt {

class entity;

class layer : public interfaces::layer {
public:
    explicit layer(std::string name);

    void set_name(const std::string& name) override;
    std::string get_name() const override;
    void set_active(bool active) override;
    bool is_active() const override;
    void enable_morphing(bool enable) override;
    bool is_morphing_enabled() const override;

    void add_entity(const std::shared_ptr<entity>& e);
    void remove_entity(const std::shared_ptr<entity>& e);
    std::vector<std::shared_ptr<entity>> get_entities() const { return m_entities; }
    // The list itself, for the per-frame encoders (no copy).
    const std::vector<std::shared_ptr<entity>>& get_entities_ref() const { return m_entities; }
    void set_morph_handler(uint64_t handler) { m_morph_handler = handler; }
    uint64_t get_morph_handler() const { return m_morph_handler; }

private:
    std::vector<std::shared_ptr<entity>> m_entities;
    std::string m_name;
    uint64_t m_morph_handler = 0;
    bool m_active = true;
    bool m_morphing = false;
};

} // namespace vnt
