// The node tree of the first scene, its transforms, the skins and the merged joint list.
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include "vnt/renderer_common/internal/gltf/steps.hpp"
#include "vnt/utils/error.hpp"

namespace vnt::gltf {

// Builds the node tree of a glTF model's first scene and derives the skins and one merged joint
// list from it. build_hierarchy makes an extra root and make_node recurses below it, setting each
// world matrix on the way down; read_skins then finds nodes by their model index, and
// collect_joints merges the joints of those skins. Nodes hold their children by shared pointer and
// their parent by a weak one. World matrices are stored, so a transform changed later shows only
// after update_world has run on that node or above it.
glm::mat4 hierarchical_node::local_matrix() const {
    // The rightmost factor acts first: with scale 2 and translation 5 along x, a point at x = 1
    // lands at 1 * 2 + 5 = 7.
    return glm::translate(glm::mat4(1.f), m_translation) * glm::mat4_cast(m_rotation) *
           glm::scale(glm::mat4(1.f), m_scale);
}

// Uses the parent's stored matrix as it is, so the parent must be up to date before this call.
// Without a living parent the local matrix is the world matrix.
void hierarchical_node::update_world_matrix() {
    const auto parent = m_parent.lock();
    m_world_matrix = parent ? parent->m_world_matrix * local_matrix() : local_matrix();
}

void hierarchical_node::update_world() {
    // This node goes first because its children multiply by the matrix stored here.
    update_world_matrix();
    for (const auto& child : m_children) child->update_world();
}

node_ptr make_node(const tinygltf::Model& model, int node_index, const node_ptr& parent, std::vector<bool>& reached,
                   int depth) {
    const auto& source = checked(model.nodes, node_index, "node");
    // The flag is set before the children are visited, so a cycle ends here too: a node listing
    // itself as a child is refused on the second visit.
    if (reached[size_t(node_index)])
        VNT_THROW("gltf: node " + std::to_string(node_index) + " is reached twice (the nodes are no forest)");
    if (depth > max_node_depth)
        VNT_THROW("gltf: node " + std::to_string(node_index) + " lies deeper than " + std::to_string(max_node_depth) +
                  " levels");
    reached[size_t(node_index)] = true;

    glm::vec3 translation(0.f);
    glm::vec3 scale(1.f);
    glm::quat rotation(1.f, 0.f, 0.f, 0.f);
    // Nodes store only translation, rotation and scale, so a matrix is split into these, and skew
    // and perspective are dropped. If the split fails, the identity values above stay.
    if (source.matrix.size() == 16) {
        glm::mat4 m;
        // glTF stores matrices column by column: element 12 becomes m[3][0], the x translation.
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) m[c][r] = static_cast<float>(source.matrix[size_t(4 * c + r)]);
        glm::vec3 d_scale, d_translation, skew;
        glm::quat orientation;
        glm::vec4 perspective;
        if (glm::decompose(m, d_scale, orientation, d_translation, skew, perspective)) {
            translation = d_translation;
            rotation = orientation;
            scale = d_scale;
        }
    }
    // Separate parts, where given, replace those taken from the matrix, each on its own.
    if (source.translation.size() == 3)
        translation = glm::vec3(source.translation[0], source.translation[1], source.translation[2]);
    if (source.scale.size() == 3) scale = glm::vec3(source.scale[0], source.scale[1], source.scale[2]);
    // glTF orders a quaternion x, y, z, w while this constructor takes w first.
    if (source.rotation.size() == 4)
        rotation = glm::quat(static_cast<float>(source.rotation[3]), static_cast<float>(source.rotation[0]),
                             static_cast<float>(source.rotation[1]), static_cast<float>(source.rotation[2]));

    auto node = std::make_shared<hierarchical_node>();
    node->set_rotation(rotation);
    node->set_scale(scale);
    node->set_translation(translation);
    node->set_parent(parent);
    // Must come before the recursion, as the children read this matrix when they are made.
    node->update_world_matrix();
    node->set_name(source.name);
    node->set_index(node_index);
    for (int child_index : source.children) {
        auto child = make_node(model, child_index, node, reached, depth + 1);
        node->add_child(std::move(child));
    }
    return node;
}

node_ptr build_hierarchy(const tinygltf::Model& model) {
    auto root = std::make_shared<hierarchical_node>();
    const auto& scene = checked(model.scenes, 0, "scene");
    std::vector<bool> reached(model.nodes.size(), false);
    // One set of flags serves all top-level nodes, so a node shared by two of their subtrees is
    // refused as well.
    for (int index : scene.nodes) root->add_child(make_node(model, index, root, reached, 1));
    return root;
}

// Depth-first search that includes the start node, which must not be null; gives null when no
// index matches.
node_ptr find_node(const node_ptr& node, int32_t index) {
    if (node->index() == index) return node;
    for (const auto& child : node->children())
        if (auto found = find_node(child, index)) return found;
    return nullptr;
}

std::vector<node_ptr> nodes_by_index(const node_ptr& root, size_t model_node_count) {
    // Slots of nodes outside the tree stay null, which read_skins relies on to tell them apart.
    std::vector<node_ptr> table(model_node_count);
    std::vector<const hierarchical_node*> pending{root.get()};
    while (!pending.empty()) {
        const auto* node = pending.back();
        pending.pop_back();
        for (const auto& child : node->children()) {
            if (child->index() >= 0 && size_t(child->index()) < table.size()) table[size_t(child->index())] = child;
            pending.push_back(child.get());
        }
    }
    return table;
}

// The model's own skins come first and in order, so result k is model skin k; one-joint skins for
// unskinned mesh nodes follow.
std::vector<skin> read_skins(const tinygltf::Model& model, const node_ptr& root) {
    const auto tree = nodes_by_index(root, model.nodes.size());
    std::vector<skin> skins;
    for (size_t k = 0; k < model.skins.size(); ++k) {
        const auto& source = model.skins[k];
        const std::string where = "gltf: skin " + std::to_string(k);
        if (source.joints.size() > max_joints)
            VNT_THROW(where + " has " + std::to_string(source.joints.size()) + " joints, more than " +
                      std::to_string(max_joints));
        skin s;
        if (source.inverseBindMatrices >= 0) {
            read_accessor(s.inverse_bind_matrices, resolve_accessor(model, source.inverseBindMatrices));
            // Matrices and joints are paired by position, and collect_joints indexes both with the
            // same i. Surplus matrices do no harm.
            if (s.inverse_bind_matrices.size() < source.joints.size())
                VNT_THROW(where + " has fewer inverse bind matrices than joints");
        } else {
            // glTF's default: every inverse bind matrix is the identity.
            s.inverse_bind_matrices.assign(source.joints.size(), glm::mat4(1.f));
        }
        for (int joint_index : source.joints) {
            checked(model.nodes, joint_index, "node");
            auto node = tree[size_t(joint_index)];
            if (!node) VNT_THROW(where + " joint " + std::to_string(joint_index) + " is not in the first scene");
            s.joints.push_back(std::move(node));
        }
        skins.push_back(std::move(s));
    }
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        const auto& node = model.nodes[i];
        // A mesh node without a skin becomes the single joint of its own skin, with an identity
        // bind matrix, and so moves by its world matrix.
        if (node.mesh < 0 || node.skin >= 0) continue;
        auto tree_node = tree[i];
        if (!tree_node) continue; // mesh nodes outside the first scene are not imported
        skin s;
        s.inverse_bind_matrices.emplace_back(1.f);
        s.joints.push_back(std::move(tree_node));
        s.node = int32_t(i);
        skins.push_back(std::move(s));
    }
    return skins;
}

std::vector<joint> collect_joints(const std::vector<skin>& skins) {
    std::vector<joint> joints;
    for (const auto& s : skins)
        for (size_t i = 0; i < s.joints.size(); ++i) {
            const bool known =
                std::any_of(joints.begin(), joints.end(), [&](const joint& j) { return j.node == s.joints[i]; });
            // A node listed by several skins is kept once, with the matrix of the first, and does
            // not count against the limit again.
            if (known) continue;
            if (joints.size() == max_joints)
                VNT_THROW("gltf: the skins hold more than " + std::to_string(max_joints) + " joints");
            joints.push_back({s.inverse_bind_matrices[i], s.joints[i]});
        }
    // Parents first: move each entry's parent (when it is a joint) in front of it.
    for (size_t j = 0; j < joints.size(); ++j)
        for (;;) {
            // If the parent is no joint, k stays j and the slot is settled.
            const auto parent = joints[j].node->parent();
            size_t k = j;
            for (size_t e = 0; e < joints.size(); ++e)
                if (joints[e].node == parent) {
                    k = e;
                    break;
                }
            // Only a parent further back is swapped in, so settled slots stay untouched. For a
            // chain A > B > C stored as C, B, A, slot 0 takes B, then A, leaving A, C, B; slot 1
            // then takes B.
            if (j >= k) break;
            std::swap(joints[j], joints[k]);
        }
    return joints;
}

} // namespace vnt::gltf
