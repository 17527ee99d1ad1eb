// Animations: channels resampled at 30 samples per second, then the tree posed frame by frame and
// every joint's skinning matrix recorded.
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "vnt/renderer_common/internal/gltf/steps.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/logger.hpp"

namespace vnt::gltf {

namespace {

// Key times beyond an hour are refused: the baked frames would not fit in memory.
constexpr float max_key_time = 3600.f;
// Baked keys of one animation (frames x joints), 48 bytes each.
constexpr size_t max_baked_keys = size_t(1) << 22;

// The overload picks the blend for resample: vectors are mixed linearly, while rotations take
// glm's slerp, which follows the shorter arc and keeps the quaternion at unit length.
glm::vec3 mix_keys(const glm::vec3& a, const glm::vec3& b, float t) { return glm::mix(a, b, t); }
glm::quat mix_keys(const glm::quat& a, const glm::quat& b, float t) { return glm::slerp(a, b, t); }

// Walks time in steps of 1/30 s and appends one value per step to out, which is not cleared first.
// The end time itself is not sampled. With keys 0 and 3 at times 0 and 1 s, sample 15 lies at
// about t = 0.5 and comes out as about 1.5.
template <typename T>
void resample(std::vector<T>& out, const std::vector<T>& keys, const std::vector<float>& times, bool step) {
    // The key and time lists are indexed together below, so they must be equally long.
    VNT_CHECK(keys.size() == times.size());
    if (times.empty()) return;
    const float end = times.back();
    const float step_size = 1.f / float(frames_per_second);
    if (end > 0.f) out.reserve(out.size() + size_t(end / step_size) + 1);
    // Both ends start at the first key, so samples before the first key time hold its value
    // instead of extrapolating.
    float prev_t = 0.f, next_t = times[0];
    T prev_key = keys[0], next_key = keys[0];
    size_t next = 0;
    // When the first key sits at time 0 this division gives infinity, but r is not used in that
    // state: t = 0 already satisfies the loop condition below, which moves to the next key and
    // computes r again.
    float r = 1.f / (next_t - prev_t);
    // The last time is `end` and t stays below it, so `next` never passes the last key.
    for (float t = 0.f; t < end; t += step_size) {
        // A loop rather than a single test, because several keys may fall between two samples.
        // Keys that share one time are also stepped over here, so their infinite r does not reach
        // the blend.
        while (t >= next_t) {
            prev_t = next_t;
            prev_key = next_key;
            ++next;
            next_t = times[next];
            next_key = keys[next];
            r = 1.f / (next_t - prev_t);
        }
        // With step the value of the last key passed is held until the next key time is reached.
        // Otherwise (t - prev_t) * r is the position between the two keys, from 0 up to but not
        // including 1.
        out.push_back(step ? prev_key : mix_keys(prev_key, next_key, (t - prev_t) * r));
    }
}

} // namespace

void resample_keys(std::vector<glm::vec3>& out, const std::vector<glm::vec3>& keys, const std::vector<float>& times,
                   bool step) {
    resample(out, keys, times, step);
}

void resample_keys(std::vector<glm::quat>& out, const std::vector<glm::quat>& keys, const std::vector<float>& times,
                   bool step) {
    resample(out, keys, times, step);
}

namespace {

// The sampler's output values, one per key time: a cubic spline's keys hold (in-tangent, value,
// out-tangent), of which the value is kept.
template <typename T>
std::vector<T> key_values(const tinygltf::Model& model, const tinygltf::AnimationSampler& sampler, size_t key_count,
                          const std::string& where, const error_handler& on_error) {
    std::vector<T> values;
    read_accessor(values, resolve_accessor(model, sampler.output));
    // The tangents are dropped, so resample later joins the spline's values with the same linear
    // or slerp blend as ordinary keys.
    if (sampler.interpolation == "CUBICSPLINE") {
        if (values.size() != 3 * key_count)
            VNT_GLTF_FAIL(on_error, where + " holds " + std::to_string(values.size()) + " cubic-spline values for " +
                                        std::to_string(key_count) + " keys");
        // Compacting in place works because the source index 3k + 1 is always ahead of the target
        // k: key 2 is read from element 7, which no earlier round has overwritten.
        for (size_t k = 0; k < key_count; ++k) values[k] = values[3 * k + 1];
        values.resize(key_count);
    } else if (values.size() != key_count) {
        VNT_GLTF_FAIL(on_error, where + " holds " + std::to_string(values.size()) + " values for " +
                                    std::to_string(key_count) + " keys");
    }
    return values;
}

} // namespace

std::vector<animation> read_animations(const tinygltf::Model& model, const node_ptr& root,
                                       const error_handler& on_error) {
    static const logger log("gltf");
    std::vector<animation> animations;
    const auto tree = nodes_by_index(root, model.nodes.size());
    for (size_t ai = 0; ai < model.animations.size(); ++ai) {
        const auto& source = model.animations[ai];
        animation a;
        a.name = source.name;
        for (size_t ci = 0; ci < source.channels.size(); ++ci) {
            const auto& channel = source.channels[ci];
            const std::string where = "gltf: animation " + std::to_string(ai) + " channel " + std::to_string(ci);
            const std::string& path = channel.target_path;
            // This test comes before the path check because weights is a valid glTF path that is
            // merely unsupported: it costs the channel, not the whole import.
            if (path == "weights") {
                log.warning("animation %zu channel %zu: morph-target weights are not animated", ai, ci);
                continue;
            }
            if (path != "translation" && path != "rotation" && path != "scale")
                VNT_GLTF_FAIL(on_error, "invalid animation path.");
            // glTF lets a channel leave out its target node, and such a channel has nothing to
            // move.
            if (channel.target_node < 0) continue;
            // The bounds check has to precede the lookup in tree, which indexes without one.
            checked(model.nodes, channel.target_node, "node");
            const auto& node = tree[size_t(channel.target_node)];
            if (!node) continue; // a node outside the first scene
            const auto& sampler = checked(source.samplers, channel.sampler, "animation sampler");

            std::vector<float> times;
            read_accessor(times, resolve_accessor(model, sampler.input));
            // The condition is written as a negated range so that NaN, which fails both
            // comparisons, is refused too. The upper bound also limits how many samples resample
            // can produce for one channel, about 108000.
            for (float t : times)
                if (!(t >= 0.f && t <= max_key_time))
                    VNT_GLTF_FAIL(on_error, where + " has a key time outside 0 to 3600 s");
            const bool step = sampler.interpolation == "STEP";

            // Channels that move the same node share one track, so a node appears once in a.nodes.
            // The search is linear over the nodes found so far, and a new node extends both lists
            // together to keep tracks[i] paired with nodes[i].
            size_t track = 0;
            while (track < a.nodes.size() && a.nodes[track]->index() != channel.target_node) ++track;
            if (track == a.nodes.size()) {
                a.nodes.push_back(node);
                a.tracks.emplace_back();
            }
            auto& t = a.tracks[track];
            if (path == "rotation") {
                resample_keys(t.rotations, key_values<glm::quat>(model, sampler, times.size(), where, on_error), times,
                              step);
            } else {
                auto& destination = path == "translation" ? t.translations : t.scales;
                resample_keys(destination, key_values<glm::vec3>(model, sampler, times.size(), where, on_error), times,
                              step);
            }
        }
        // An animation whose channels were all skipped is dropped, so a position in the result
        // need not equal the glTF animation index.
        if (!a.tracks.empty()) animations.push_back(std::move(a));
    }
    return animations;
}

// glm indexes by column first, while the key is three rows of four, so the loop transposes. The
// translation m[3] lands in elements 3, 7 and 11. The fourth row is dropped, as it is 0, 0, 0, 1
// for an affine matrix.
skm::bone_key to_bone_key(const glm::mat4& m) {
    skm::bone_key key;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) key[size_t(4 * r + c)] = m[c][r];
    return key;
}

void bake_animation(const animation& a, const std::vector<joint>& joints, const node_ptr& root, skm::animation& out) {
    size_t frames = 0;
    if (!a.tracks.empty()) {
        const auto& first = a.tracks.front();
        frames = std::max({first.translations.size(), first.scales.size(), first.rotations.size()});
    }
    // Dividing the limit avoids an overflow that frames * joints.size() could have. With 256
    // joints up to 16384 frames pass. The test must stay ahead of the reserve below.
    if (!joints.empty() && frames > max_baked_keys / joints.size())
        VNT_THROW("gltf: animation '" + a.name + "' has too many frames (" + std::to_string(frames) + ")");
    out.keys_.reserve(frames * joints.size());
    for (size_t f = 0; f < frames; ++f) {
        // A list shorter than the animation holds its last sample for the remaining frames. An
        // empty list leaves the node's current value alone.
        for (size_t i = 0; i < a.tracks.size(); ++i) {
            const auto& track = a.tracks[i];
            const auto& node = a.nodes[i];
            if (!track.translations.empty())
                node->set_translation(track.translations[std::min(f, track.translations.size() - 1)]);
            if (!track.rotations.empty()) node->set_rotation(track.rotations[std::min(f, track.rotations.size() - 1)]);
            if (!track.scales.empty()) node->set_scale(track.scales[std::min(f, track.scales.size() - 1)]);
        }
        // The setters change only local values, so the whole tree has to be updated before the
        // joints' world matrices are read.
        root->update_world();
        // Keys are stored frame by frame in joint order, so joint j of frame f is at f *
        // joints.size() + j. The inverse bind matrix is applied first and takes a vertex from bind
        // space into the joint's space, from where the world matrix poses it.
        for (const auto& j : joints) out.keys_.push_back(to_bone_key(j.node->world_matrix() * j.inverse_bind_matrix));
    }
    out.frames_size_ = uint32_t(frames);
}

baked_animations bake_animations(const std::vector<animation>& animations, const std::vector<joint>& joints,
                                 const node_ptr& root, bool static_pose) {
    baked_animations baked;
    // This branch reads the world matrices as they stand and does not update the tree, so the
    // caller must have called update_world after its last change.
    if (static_pose || animations.empty()) {
        skm::animation a;
        a.duration_ = 0;
        a.frame_duration_ = frame_duration_ns;
        a.frames_size_ = 1;
        for (const auto& j : joints) {
            if (static_pose) {
                // The static pose holds plain joint transforms without the inverse bind matrix:
                // relative to the parent when that is a joint too, and in world space for a joint
                // at the top of a chain.
                const auto parent = j.node->parent();
                const bool parent_is_joint = parent && std::any_of(joints.begin(), joints.end(),
                                                                   [&](const joint& o) { return o.node == parent; });
                a.keys_.push_back(to_bone_key(parent_is_joint ? j.node->local_matrix() : j.node->world_matrix()));
            } else {
                a.keys_.push_back(to_bone_key(j.node->world_matrix() * j.inverse_bind_matrix));
            }
        }
        baked.emplace_back("static", std::move(a));
        return baked;
    }
    for (const auto& source : animations) {
        skm::animation a;
        bake_animation(source, joints, root, a);
        a.frame_duration_ = frame_duration_ns;
        // Multiplying before dividing keeps the rounding error under one nanosecond: 45 frames
        // give 1500000000 ns, whereas 45 times the rounded frame duration would give 1499999985.
        // The 64-bit cast keeps the product from overflowing.
        a.duration_ = uint64_t(a.frames_size_) * 1000000000ull / uint64_t(frames_per_second);
        baked.emplace_back(source.name, std::move(a));
    }
    return baked;
}

} // namespace vnt::gltf
