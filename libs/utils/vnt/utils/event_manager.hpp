#pragma once
// The engine's in-process event bus, one per effect player.
//
// Modules that do not know one another exchange event objects through it in two ways:
// - instant delivery: callbacks registered per event type id run at once, on the publishing thread,
//   in registration order;
// - deferred delivery: a handler object subscribes to type ids; published events wait in the
//   handler's own mailbox until it collects them, and a collection can be made to wait until an
//   event of each required type has arrived.
// Publishing runs the whole instant phase before any mailbox receives the event. One published
// object is shared, read-only, by every callback and mailbox that receives it.
//
// Callbacks and handlers are registered while the owners are being built, before any event flows;
// afterwards the maps are only read, without a lock. Each mailbox has its own lock.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "vnt/utils/event.hpp"
#include "vnt/utils/type_id.hpp"

namespace vnt {

struct subscription_request_t {
    subscription_request_t(unsigned int type_id, bool required) : type_id(type_id), required(required) {}

    unsigned int type_id;
    // The handler's collection waits until at least one event of this type has arrived.
    bool required;
};

class event_manager {
public:
    using event = std::shared_ptr<const base_event_iface>;
    using event_list = std::vector<event>;
    using event_map = std::unordered_map<unsigned int, event_list, no_hash>;
    using callback = std::function<void(const event&)>;

    // The mailbox of one handler.
    class synced_event_map {
    public:
        synced_event_map();
        synced_event_map(const synced_event_map&) = delete;
        synced_event_map& operator=(const synced_event_map&) = delete;

        void add_required(unsigned int type_id);
        void push_event(const event& e, unsigned int type_id);
        // Everything that arrived since the previous collection. While required types are missing
        // and the bus is not stopped, waits in steps of 300 ms.
        event_map get_events();

    private:
        bool is_ready() const;

        event_map events_by_type;
        std::vector<unsigned int> required_types;
        unsigned int required_arrived = 0;
        std::mutex mutex;
        std::condition_variable condition;
    };

    event_manager();
    ~event_manager();
    event_manager(const event_manager&) = delete;
    event_manager& operator=(const event_manager&) = delete;

    // The same callback registered twice is called twice.
    void register_callback_for_event(callback&& cb, unsigned int type_id);

    // A handler is identified by its address. Subscribing one handler twice to a type, or after the
    // bus was stopped, is a programming error and stops the program.
    template <typename H>
    void register_handler_for_event(const H& handler, subscription_request_t request) {
        register_handler_for_event_impl(get_handler_id(handler), request);
    }
    template <typename H>
    void register_handler_for_events(const H& handler, const std::vector<subscription_request_t>& requests) {
        register_handler_for_events_impl(get_handler_id(handler), requests);
    }

    // Publishes under the type id of the static type T. An exception from an instant callback
    // reaches the publisher; the later callbacks and the mailboxes then do not get the event.
    template <typename T>
    void add_event(const std::shared_ptr<T>& e) {
        const unsigned int type_id = identified_class<unsigned int, std::remove_cv_t<T>>::get_id();
        const event shared = e;
        process_instantly(shared, type_id);
        schedule_deferred_processing(shared, type_id);
    }

    // Takes everything pending in the handler's mailbox (empty at once for a handler that never
    // subscribed).
    template <typename H>
    event_map get_event_map(const H& handler) {
        return get_events_impl(find_handler_id(handler));
    }

    // Takes the whole mailbox as get_event_map does and returns the events of one type; the events of
    // every other type in it are dropped.
    template <typename H>
    event_list get_events(const H& handler, unsigned int type_id) {
        event_map all = get_event_map(handler);
        auto found = all.find(type_id);
        if (found == all.end()) return {};
        return std::move(found->second);
    }

    // Sets the stop flag that every event manager of the process shares. Waiting collectors notice
    // it at their next wait step; collections no longer wait and subscriptions are refused.
    void stop_event_manager();

private:
    static constexpr unsigned int no_handler = 0;

    template <typename H>
    static std::uintptr_t handler_address(const H& handler) {
        return reinterpret_cast<std::uintptr_t>(static_cast<const void*>(std::addressof(handler)));
    }
    // Addresses are wider than the id, so each subscribed address gets its own small id: two live
    // handlers never share one.
    template <typename H>
    unsigned int get_handler_id(const H& handler) {
        return id_for_address(handler_address(handler));
    }
    template <typename H>
    unsigned int find_handler_id(const H& handler) const {
        auto found = handler_ids_by_address.find(handler_address(handler));
        return found == handler_ids_by_address.end() ? no_handler : found->second;
    }
    unsigned int id_for_address(std::uintptr_t address);

    void register_handler_for_event_impl(unsigned int handler_id, subscription_request_t request);
    void register_handler_for_events_impl(unsigned int handler_id, const std::vector<subscription_request_t>& requests);
    void process_instantly(const event& e, unsigned int type_id) const;
    void schedule_deferred_processing(const event& e, unsigned int type_id);
    event_map get_events_impl(unsigned int handler_id);

    // Declared so that destruction frees the callbacks first, then the mailboxes, then the handler
    // lists.
    std::unordered_map<unsigned int, std::vector<unsigned int>, no_hash> handler_ids_by_type;
    std::unordered_map<unsigned int, synced_event_map, no_hash> event_maps_by_handler;
    std::unordered_map<unsigned int, std::vector<callback>> callbacks_by_type;
    std::unordered_map<std::uintptr_t, unsigned int> handler_ids_by_address;

    static std::atomic<bool> program_stopped;
};

} // namespace vnt
