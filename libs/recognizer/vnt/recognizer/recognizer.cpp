// The recognizer's facade: the public class over its implementation (internal/recognizer_impl.hpp),
// made with the built-in registry that the feature packages assemble (builtin_features.hpp).
#include "vnt/recognizer/recognizer.hpp"

#include <utility>

#include "vnt/recognizer/internal/features/builtin_features.hpp"
#include "vnt/recognizer/internal/features/feature_classes.hpp"
#include "vnt/recognizer/internal/recognizer_impl.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/type_id.hpp"

namespace vnt {

namespace {

// A null pointer fails the cast as well and takes the same error path. The reference returned is
// valid only while the caller's pointer keeps the frame alive.
frame_data& checked_frame(const std::shared_ptr<interfaces::frame_data>& frame) {
    auto* own = dynamic_cast<frame_data*>(frame.get());
    if (!own) VNT_THROW_ARGUMENT("recognizer: the frame data must be one made by frame_data::create");
    return *own;
}

} // namespace

// The registry and the id mapping are handed in, so the implementation gets the means to translate
// public ids itself.
recognizer::recognizer(interfaces::recognizer_mode mode)
    : m_impl(std::make_unique<impl>(mode, features::builtin_registry(), &interfaces::recognizer::get_feature_id)) {}

// Defaulted here, where the implementation's header is included, because deleting it needs the
// complete type.
recognizer::~recognizer() = default;

std::shared_ptr<interfaces::feature> recognizer::get_feature(interfaces::feature_id id) {
    return m_impl->get_feature(static_cast<unsigned int>(get_feature_id(id)));
}

// Translates public ids to internal ones and passes them to the same implementation call as the
// overload for internal ids. Ids that map to the same number collapse in the set. The companions
// listed in internal_feature_ids are not added here.
void recognizer::set_features(const std::unordered_set<interfaces::feature_id>& features) {
    std::set<unsigned int> ids;
    for (const auto id : features) ids.insert(static_cast<unsigned int>(get_feature_id(id)));
    m_impl->set_features(ids);
}

void recognizer::add_feature(const std::shared_ptr<interfaces::feature>& feature,
                             const std::unordered_set<interfaces::feature_id>& dependencies) {
    m_impl->add_feature(feature, dependencies);
}

void recognizer::remove_feature(const std::shared_ptr<interfaces::feature>& feature) {
    m_impl->remove_feature(feature);
}

void recognizer::set_max_faces(int32_t faces) { m_impl->set_max_faces(faces); }
// These three switches write straight into the options that get_options also exposes, without
// passing through a method of the implementation.
void recognizer::set_offline_mode(bool offline) { m_impl->m_options.use_offline_mode = offline; }
void recognizer::set_use_future_filter(bool use) { m_impl->m_options.use_future_filter = use; }
void recognizer::set_use_future_interpolate(bool use) { m_impl->m_options.use_future_interpolate = use; }

// The interface overloads of process, push and pop check the frame's type first, then make the
// same call as the overloads taking frame_data directly. Only a reference is passed on, not a
// share in ownership.
bool recognizer::process(const std::shared_ptr<interfaces::frame_data>& frame) {
    return m_impl->process(checked_frame(frame));
}
void recognizer::push(const std::shared_ptr<interfaces::frame_data>& frame) { m_impl->push(checked_frame(frame)); }
bool recognizer::pop(const std::shared_ptr<interfaces::frame_data>& frame) { return m_impl->pop(checked_frame(frame)); }

void recognizer::start() { m_impl->start(); }
void recognizer::pause() { m_impl->pause(); }
void recognizer::stop() { m_impl->stop(); }
void recognizer::clear() { m_impl->clear(); }

void recognizer::set_mode(interfaces::recognizer_mode mode) { m_impl->set_mode(mode); }
void recognizer::set_features(const std::set<unsigned int>& ids) { m_impl->set_features(ids); }
// A weak pointer does not keep the function alive, so the caller has to hold a shared pointer for
// as long as callbacks are wanted.
void recognizer::set_on_data_processed_callback(const std::weak_ptr<std::function<void(frame_data&)>>& callback) {
    m_impl->set_on_data_processed_callback(callback);
}

std::set<unsigned int> recognizer::get_features() const { return m_impl->get_features(); }
void recognizer::push(frame_data& frame) { m_impl->push(frame); }
bool recognizer::pop(frame_data& frame) { return m_impl->pop(frame); }
bool recognizer::process(frame_data& frame) { return m_impl->process(frame); }
// Both surface calls do nothing and ignore their arguments.
void recognizer::surface_created(int32_t, int32_t, int32_t) {}
void recognizer::surface_destroyed() {}
void recognizer::set_on_input_popped_callback(std::function<void()> callback) {
    m_impl->m_input.set_on_pop_callback(std::move(callback));
}
// Refers to the implementation's own options, so changes act on this recognizer and the reference
// must not outlive it.
features::options_storage& recognizer::get_options() { return m_impl->m_options; }

// Gives the internal ids that belong to one public id: its own and, for two of them, companions.
// FRX yields its own id plus five expression classes, PULSE its own plus frx_meta, and other ids
// in range just their own.
std::set<unsigned int> recognizer::internal_feature_ids(interfaces::feature_id id) {
    const auto index = static_cast<int32_t>(id);
    // Values below zero or past FACE_ATTRIBUTES give an empty set before any mapping is tried. A
    // feature id added after FACE_ATTRIBUTES needs this bound moved, or it will come back empty.
    if (index < 0 || index > static_cast<int32_t>(interfaces::feature_id::FACE_ATTRIBUTES)) return {};
    std::set<unsigned int> ids{static_cast<unsigned int>(get_feature_id(id))};
    if (id == interfaces::feature_id::FRX)
        ids.insert({class_unique_id<features::open_mouth>(), class_unique_id<features::smile>(),
                    class_unique_id<features::raised_brows>(), class_unique_id<features::shifted_brows>(),
                    class_unique_id<features::eyes_closed>()});
    if (id == interfaces::feature_id::PULSE) ids.insert(class_unique_id<features::frx_meta>());
    return ids;
}
bool recognizer::is_frame_processed() const { return m_impl->is_frame_processed(); }

} // namespace vnt
