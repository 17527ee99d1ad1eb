// The subscription checks are programming errors that must stop the program in every build.
#undef NDEBUG
#include "vnt/utils/event_manager.hpp"

#include <algorithm>
#include <cassert>
#include <chrono>

namespace vnt {

// Atomic because collectors read it while holding only their own mailbox's lock, which does not
// guard it against a stop from another thread.
std::atomic<bool> event_manager::program_stopped{false};

// synced_event_map

event_manager::synced_event_map::synced_event_map() = default;

// A type must be added once only: push_event counts each type a single time, so a duplicate would
// keep the mailbox from ever becoming ready. The subscription assert ensures this.
void event_manager::synced_event_map::add_required(unsigned int type_id) { required_types.push_back(type_id); }

void event_manager::synced_event_map::push_event(const event& e, unsigned int type_id) {
    // The required list is fixed before events flow, so it is read without the lock.
    const bool required = std::find(required_types.begin(), required_types.end(), type_id) != required_types.end();
    std::lock_guard lock(mutex);
    auto& list = events_by_type[type_id];
    // Only the first event of a type since the last collection counts. With types 3 and 5
    // required, two events of type 3 leave the count at 1 and the first of type 5 makes it 2.
    if (required && list.empty()) ++required_arrived;
    list.push_back(e);
    if (is_ready()) condition.notify_one();
}

event_manager::event_map event_manager::synced_event_map::get_events() {
    using namespace std::chrono_literals;
    // The wait releases this lock so that publishers can push. It needs the timeout because
    // stopping the bus sets the flag without notifying the condition.
    std::unique_lock lock(mutex);
    while (!is_ready() && !program_stopped.load()) condition.wait_for(lock, 300ms);
    // The count and the map are reset under the same lock. An old count beside an empty map would
    // make the next collection look ready at once. After a stop, the batch may lack required
    // types.
    required_arrived = 0;
    event_map result;
    std::swap(result, events_by_type);
    return result;
}

// With no required types this is 0 == 0, so such a mailbox is collected without waiting, even when
// it is empty.
bool event_manager::synced_event_map::is_ready() const { return required_types.size() == required_arrived; }

// event_manager

event_manager::event_manager() { program_stopped.store(false); }

event_manager::~event_manager() { stop_event_manager(); }

void event_manager::register_callback_for_event(callback&& cb, unsigned int type_id) {
    callbacks_by_type[type_id].push_back(cb);
}

unsigned int event_manager::id_for_address(std::uintptr_t address) {
    auto [it, inserted] = handler_ids_by_address.try_emplace(address, 0u);
    // The size already includes the new entry, so ids run 1, 2, 3 and 0 stays free for no_handler.
    // Entries are not removed, so no id is given out twice.
    if (inserted) it->second = static_cast<unsigned int>(handler_ids_by_address.size());
    return it->second;
}

void event_manager::register_handler_for_event_impl(unsigned int h_id, subscription_request_t request) {
    auto& handlers = handler_ids_by_type[request.type_id];
    assert(std::find(handlers.begin(), handlers.end(), h_id) == handlers.end());
    assert(!program_stopped);
    handlers.push_back(h_id);
    // Creates the mailbox in place, as it can be neither copied nor moved. An optional
    // subscription needs it too, or its events would have nowhere to wait.
    auto& mailbox = event_maps_by_handler[h_id];
    if (request.required) mailbox.add_required(request.type_id);
}

void event_manager::register_handler_for_events_impl(unsigned int handler_id,
                                                     const std::vector<subscription_request_t>& requests) {
    for (const auto& request : requests) register_handler_for_event_impl(handler_id, request);
}

void event_manager::process_instantly(const event& e, unsigned int type_id) const {
    auto found = callbacks_by_type.find(type_id);
    if (found == callbacks_by_type.end()) return;
    for (const auto& cb : found->second) cb(e);
}

void event_manager::schedule_deferred_processing(const event& e, unsigned int type_id) {
    // Uses find rather than the index operator, so publishing never inserts into a map that other
    // threads read without a lock. An event that no handler subscribed to is dropped here.
    auto found = handler_ids_by_type.find(type_id);
    if (found == handler_ids_by_type.end()) return;
    for (unsigned int handler_id : found->second) {
        auto mailbox = event_maps_by_handler.find(handler_id);
        if (mailbox != event_maps_by_handler.end()) mailbox->second.push_event(e, type_id);
    }
}

event_manager::event_map event_manager::get_events_impl(unsigned int handler_id) {
    auto found = event_maps_by_handler.find(handler_id);
    // The id 0 of an unknown handler has no mailbox, so the call returns without waiting.
    if (found == event_maps_by_handler.end()) return {};
    return found->second.get_events();
}

void event_manager::stop_event_manager() { program_stopped.store(true); }

} // namespace vnt
