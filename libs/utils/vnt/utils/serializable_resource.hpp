#pragma once
// The mark of engine objects (assets, entities) that the scene writer stores back into an effect's
// configuration: the configuration readers set it on what they create. A plain flag, false at
// construction, for non-virtual inheritance; not synchronised.
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).

namespace vnt {

class serializable_resource {
public:
    void set_serializable(bool serializable) { m_serializable = serializable; }
    bool is_serializable() const { return m_serializable; }

private:
    bool m_serializable = false;
};

} // namespace vnt
