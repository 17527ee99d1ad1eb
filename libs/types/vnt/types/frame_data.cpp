/*
 * Keeps a frame's events in one vector of type id and pointer, newest last, behind a shared mutex,
 * and translates them to and from the host's records. Most getters go through get_data, which
 * throws when the type is absent, so the event must be added before it is asked for. Most setters
 * build an event and append it through add_data, hiding older ones of its type. Lookups return
 * bare pointers that outlive the lock; taking or replacing the event, or destroying the container,
 * ends them.
 */
#include "vnt/types/frame_data.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

#include "vnt/types/not_owning_shared.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {

// The two index functions take no lock themselves: the caller holds the mutex, shared for the
// search and exclusive for the append, and keeps it while using the index.
struct frame_data::impl {
    using entry = std::pair<unsigned int, event_ptr>;

    // The index of the newest entry with the id, or the number of entries when there is none.
    std::size_t find_event_idx_r(unsigned int type_id) const {
        // Searching from the back makes the newest entry win: with ids 5, 7, 5 a search for 5
        // gives index 2, and one for 9 gives 3, the size. Testing i before subtracting keeps the
        // unsigned index from wrapping on an empty list.
        for (std::size_t i = events.size(); i > 0; --i)
            if (events[i - 1].first == type_id) return i - 1;
        return events.size();
    }

    // Appends an entry with the id and an empty pointer; returns its index.
    std::size_t find_event_idx_w(unsigned int type_id) {
        // An id that is already present gets a further entry; nothing is overwritten here.
        events.emplace_back(type_id, nullptr);
        return events.size() - 1;
    }

    // Mutable so that the const lookups can lock it.
    mutable std::shared_mutex mutex;
    std::vector<entry> events; // oldest first
};

frame_data::frame_data() : m_impl(std::make_unique<impl>()) {}

// Starting from a fresh container leaves `other` empty but usable, with an inner state of its own.
frame_data::frame_data(frame_data&& other) noexcept : frame_data() { swap(other); }

// The former events live on in `other`. When a temporary is assigned to reset a slot, they are
// released as that temporary dies.
frame_data& frame_data::operator=(frame_data&& other) noexcept {
    swap(other);
    return *this;
}

frame_data::~frame_data() = default;

// Only the entries change places, so each container keeps its own mutex. Neither mutex is locked,
// so no other thread may use either container meanwhile.
void frame_data::swap(frame_data& other) noexcept {
    m_impl->events.swap(other.m_impl->events);
    std::swap(frame_number, other.frame_number);
    std::swap(timestamp_us, other.timestamp_us);
    std::swap(recognition_start_ns, other.recognition_start_ns);
    std::swap(recognition_duration_ns, other.recognition_duration_ns);
}

void frame_data::add_data(event_ptr&& event) {
    if (!event) VNT_THROW("frame_data: cannot add an empty event");
    std::unique_lock lock(m_impl->mutex);
    // The id is read while `event` still holds the object. The entry is appended with an empty
    // pointer and filled under the same lock, so no reader meets it half done.
    const unsigned int id = event->get_type_id();
    m_impl->events[m_impl->find_event_idx_w(id)].second = std::move(event);
}

void frame_data::replace_data(event_ptr&& event) {
    if (!event) VNT_THROW("frame_data: cannot add an empty event");
    // Declared before the lock and therefore destroyed after it: the old events' release does not
    // run while the mutex is held.
    std::vector<impl::entry> removed; // released after the lock
    std::unique_lock lock(m_impl->mutex);
    const unsigned int id = event->get_type_id();
    auto& events = m_impl->events;
    // The partition must be stable because position decides which event of a type is newest.
    // Replacing id 5 in 5, 7, 5, 8 leaves 7, 8 and then appends the new 5.
    auto tail =
        std::stable_partition(events.begin(), events.end(), [id](const impl::entry& e) { return e.first != id; });
    // Moving the pointers out first leaves only empty ones for the erase to destroy.
    std::move(tail, events.end(), std::back_inserter(removed));
    events.erase(tail, events.end());
    events[m_impl->find_event_idx_w(id)].second = std::move(event);
}

// Only the newest entry goes. With two events of one type, the next lookup finds the older one, so
// a caller that wants none left has to repeat this until it gets null.
event_ptr frame_data::take_data(unsigned int type_id) {
    std::unique_lock lock(m_impl->mutex);
    auto& events = m_impl->events;
    const std::size_t i = m_impl->find_event_idx_r(type_id);
    if (i == events.size()) return nullptr;
    event_ptr out = std::move(events[i].second);
    events.erase(events.begin() + static_cast<std::ptrdiff_t>(i));
    return out;
}

// The lock covers the search, not the later use of the pointer. Adding further events does not
// disturb it, since the vector moves only the owning pointers and not the events.
const base_event_iface* frame_data::try_get_data(unsigned int type_id) const {
    std::shared_lock lock(m_impl->mutex);
    const std::size_t i = m_impl->find_event_idx_r(type_id);
    return i < m_impl->events.size() ? m_impl->events[i].second.get() : nullptr;
}

// Turns the null of try_get_data into an exception, so the typed getters below can use the
// reference unchecked.
const base_event_iface& frame_data::get_data(unsigned int type_id) const {
    const base_event_iface* event = try_get_data(type_id);
    if (!event) throw std::runtime_error("No event with id \"" + std::to_string(type_id) + "\" in frame_data");
    return *event;
}

// Getters

namespace {

std::vector<float> values_of(const transformation& t) { return transformation_values(t); }

} // namespace

interfaces::full_image_format frame_data::get_full_img_format() {
    const image_format format = get_data<full_image_t>().get_format();
    // The orientation passes by its number, so both sides must number the rotations alike.
    return {static_cast<int32_t>(format.width), static_cast<int32_t>(format.height),
            static_cast<interfaces::rotation>(format.orientation)};
}

std::vector<float> frame_data::get_full_img_transform() { return values_of(get_data<full_image_t>().basis_transform); }

// A missing result gives null here instead of an exception. The pointer refers to the stored event
// without owning it, so changes made through it are seen by later readers of this frame.
std::shared_ptr<interfaces::frx_recognition_result> frame_data::get_frx_recognition_result() {
    const auto* result = try_get_data<frx_recognition_result>();
    if (!result) return nullptr;
    // Events are never made const; the container only stores them as const.
    return not_owning_shared<interfaces::frx_recognition_result>(const_cast<frx_recognition_result*>(result));
}

void frame_data::set_frx_recognition_result(const std::shared_ptr<interfaces::frx_recognition_result>& result) {
    if (!result) VNT_THROW("set_frx_recognition_result: empty result");
    const auto* own = dynamic_cast<const frx_recognition_result*>(result.get());
    if (!own)
        VNT_THROW("set_frx_recognition_result: the result was not made by the engine "
                  "(use frx_recognition_result::create)");
    // The event is a copy, so later changes to the caller's result do not reach the frame. An
    // earlier result stays in the list, hidden by this one.
    add_new_data<frx_recognition_result>(*own);
}

interfaces::action_units_data frame_data::get_action_units() {
    return interfaces::action_units_data(get_data<action_units_data>().units);
}

interfaces::acne_regions frame_data::get_acne_regions() {
    const auto& event = get_data<acne_regions_result>();
    std::vector<interfaces::pixel_rect> regions;
    regions.reserve(event.regions.size());
    for (const pixel_rect& r : event.regions) regions.push_back(r.get_iface());
    return {std::move(regions), values_of(event.basis_transform)};
}

interfaces::neuro_beauty_data frame_data::get_neuro_beauty_data() {
    const auto& e = get_data<neuro_beauty_data>();
    // Filled by position: the order here must follow the fields of the interface record.
    return {e.face_rect.get_iface(),
            e.eyes_rect.get_iface(),
            e.brows_rect.get_iface(),
            e.lips_rect.get_iface(),
            e.latents,
            to_interface(e.target_filtered),
            to_interface(e.skin_segmentation_mask),
            to_interface(e.face_mask),
            to_interface(e.spare_mask_a),
            to_interface(e.spare_mask_b),
            e.vertices,
            e.lash_points,
            e.mean_lightness};
}

// For this and the following flags and values, a missing event throws; false therefore means that
// a stored event says no, not that nothing was computed.
bool frame_data::get_is_smile() { return get_data<smile_event>().value; }
bool frame_data::get_is_mouth_open() { return get_data<mouth_open_event>().value; }
bool frame_data::get_is_brows_raised() { return get_data<brows_raised_event>().value; }
bool frame_data::get_is_brows_shifted() { return get_data<brows_shifted_event>().value; }
bool frame_data::get_is_wear_glasses() { return get_data<glasses_event>().value; }
float frame_data::get_ruler() { return get_data<ruler_event>().value; }
float frame_data::get_light_correction() { return get_data<light_correction_event>().value; }

interfaces::eyes_state frame_data::get_eyes_state() {
    const auto& event = get_data<eye_state>();
    return {event.left_open, event.right_open};
}

// The byte and texture forms of a mask are separate events under separate types. One can be
// present while the getter of the other throws.
interfaces::transformed_mask_byte frame_data::get_background() {
    return to_interface(get_data<background_mask_event>());
}
interfaces::transformed_mask_gpu frame_data::get_background_gpu() {
    return to_interface(get_data<background_texture_mask_event>());
}
interfaces::transformed_mask_byte frame_data::get_hair() { return to_interface(get_data<hair_mask_event>()); }
interfaces::transformed_mask_gpu frame_data::get_hair_gpu() {
    return to_interface(get_data<hair_texture_mask_event>());
}
interfaces::transformed_mask_byte frame_data::get_skin() { return to_interface(get_data<skin_mask_event>()); }
interfaces::transformed_mask_gpu frame_data::get_skin_gpu() {
    return to_interface(get_data<skin_texture_mask_event>());
}
interfaces::transformed_mask_byte frame_data::get_lips() { return to_interface(get_data<lips_mask_event>()); }
interfaces::transformed_mask_gpu frame_data::get_lips_gpu() {
    return to_interface(get_data<lips_texture_mask_event>());
}
interfaces::transformed_mask_byte frame_data::get_teeth() { return to_interface(get_data<teeth_mask_event>()); }
interfaces::transformed_mask_byte frame_data::get_occlusion() { return to_interface(get_data<occlusion_mask_event>()); }
interfaces::transformed_mask_byte frame_data::get_body() { return to_interface(get_data<body_mask_event>()); }
interfaces::transformed_mask_byte frame_data::get_face() { return to_interface(get_data<face_mask_event>()); }
interfaces::transformed_mask_byte frame_data::get_face_skin() { return to_interface(get_data<face_skin_mask_event>()); }

interfaces::lips_shine_mask frame_data::get_lips_shine() {
    const auto& event = get_data<lips_shine_mask>();
    return {to_interface(event), event.min_brightness, event.max_brightness};
}

interfaces::brows_mask frame_data::get_brows() {
    const auto& event = get_data<brows_mask>();
    return {to_interface(event.left), to_interface(event.right)};
}

// Needs all three events: if the iris, corneosclera or pupil mask is missing, the call throws and
// no partial record is returned.
interfaces::eyes_mask frame_data::get_eyes() {
    const auto& iris = get_data<eyes_iris_mask>();
    const auto& corneosclera = get_data<eyes_corneosclera_mask>();
    const auto& pupil = get_data<eyes_pupil_mask>();
    return {{to_interface(iris.left), to_interface(iris.right)},
            {to_interface(corneosclera.left), to_interface(corneosclera.right)},
            {to_interface(pupil.left), to_interface(pupil.right)}};
}

// Absence is an ordinary answer here: no event gives an empty optional, while an event with empty
// text gives an empty string.
std::optional<std::string> frame_data::get_face_attributes() {
    const auto* event = try_get_data<face_attributes_result>();
    if (!event) return std::nullopt;
    return event->text;
}

// Setters

void frame_data::add_full_img(full_image_t image) { add_new_data<full_image_t>(std::move(image)); }

// Unlike add_full_img, this leaves no earlier image behind that take_data could bring back.
void frame_data::replace_full_img(full_image_t image) {
    replace_data(make_unique_event<full_image_t>(std::move(image)));
}

void frame_data::add_background(const interfaces::transformed_mask_byte& mask) {
    // The caller hands its bytes over: its record is left without data.
    auto& bytes = const_cast<std::vector<int8_t>&>(mask.data);
    // Each signed byte keeps its bits as an unsigned one: -1 becomes 255 and -128 becomes 128.
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    // Swapping with a temporary also frees the memory, which clear() need not do. It has to follow
    // the copy above; passing the same record a second time adds an empty mask.
    std::vector<int8_t>().swap(bytes);
    add_new_data<background_mask_event>(mask.mask, std::move(data));
}

void frame_data::add_external_face_data(interfaces::face_data_source source,
                                        const std::vector<interfaces::external_face_data>& faces) {
    external_faces_data event;
    event.source = source;
    event.faces = faces;
    add_new_data<external_faces_data>(std::move(event));
}

void frame_data::add_depth_map(const interfaces::depth_map& map) {
    depth_map event;
    event.data = map.data;
    event.height = map.height;
    event.width = map.width;
    add_new_data<depth_map>(std::move(event));
}

// Sets the field directly, without an event or the lock. A negative number wraps: -1 is stored as
// the largest 64-bit value.
void frame_data::add_frame_number(int64_t number) { frame_number = static_cast<uint64_t>(number); }

void frame_data::add_action_units_data(const interfaces::action_units_data& data) {
    action_units_data event;
    event.units = data.units;
    add_new_data<action_units_data>(std::move(event));
}

// The new map is not merged with an earlier one: readers get the newest event only, so it has to
// hold every parameter that should still apply.
void frame_data::add_feature_parameters(
    const std::unordered_map<interfaces::feature_id, std::vector<interfaces::feature_parameter>>& parameters) {
    feature_parameters event;
    event.params = parameters;
    add_new_data<feature_parameters>(std::move(event));
}

void frame_data::add_timestamp_us(double timestamp) {
    // Truncation toward zero; a value that is no number means "no time stamp", and values beyond
    // the 64-bit range saturate instead of overflowing.
    if (std::isnan(timestamp)) {
        // Tested first because comparisons with a NaN are false, which would send it to the
        // integer cast below, undefined for such a value.
        timestamp_us = -1;
    } else if (timestamp >= 9223372036854775808.0) {
        // The bound is 2^63, which a double holds exactly, while the largest int64_t, 2^63 - 1,
        // would round up to it. Hence >= here.
        timestamp_us = std::numeric_limits<int64_t>::max();
    } else if (timestamp < -9223372036854775808.0) {
        // Strictly less, because -2^63 itself fits and can take the plain cast.
        timestamp_us = std::numeric_limits<int64_t>::min();
    } else {
        // In range, so the cast is defined: 1234.9 gives 1234 and -0.5 gives 0.
        timestamp_us = static_cast<int64_t>(timestamp);
    }
}

std::shared_ptr<interfaces::frame_data> interfaces::frame_data::create() { return std::make_shared<vnt::frame_data>(); }

} // namespace vnt
