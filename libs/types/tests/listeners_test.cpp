/*
 * Tests that listeners held by shared pointer in an observable set receive what notify_call hands
 * them. The observable passes a reference to each subscribed listener into the caller's lambda,
 * and that lambda picks the method to call. One test wraps a function in a listener object, the
 * other derives from the host interface and logs its calls.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vnt/types/listeners.hpp"
#include "vnt/utils/observable.hpp"

namespace {

using vnt::interfaces::feature_id;
using vnt::interfaces::feature_parameter;

TEST(feature_params_listener, hands_every_published_map_to_its_function) {
    vnt::smart_ptr_observable<std::shared_ptr<vnt::feature_params_listener>> set;
    vnt::feature_params_map seen;
    int calls = 0;
    set.subscribe(std::make_shared<vnt::feature_params_listener>([&](const vnt::feature_params_map& params) {
        seen = params;
        ++calls;
    }));
    vnt::feature_params_map params{{feature_id::RULER, {feature_parameter(1.f, 2.f, 3.f, 4.f)}}, {feature_id::FRX, {}}};
    set.notify_call([&](vnt::feature_params_listener& l) { l.on_params_changed(params); });
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_EQ(seen.at(feature_id::RULER).size(), 1u);
    EXPECT_EQ(seen.at(feature_id::RULER)[0].w, 4.f);
}

struct recording_effect_event_listener : vnt::interfaces::effect_event_listener {
    void on_effect_event(const std::string& name, const std::unordered_map<std::string, std::string>& params) override {
        log += name + "(" + (params.count("k") ? params.at("k") : "") + ")";
    }
    std::string log;
};

TEST(listener_interfaces, a_set_of_host_listeners_calls_each_through_the_interface) {
    vnt::smart_ptr_observable<std::shared_ptr<vnt::interfaces::effect_event_listener>> set;
    auto host = std::make_shared<recording_effect_event_listener>();
    set.subscribe(host);
    // The set keeps a repeated pointer as a second entry, so one notify_call reaches the host
    // twice; dropping duplicates would break the expected string.
    set.subscribe(host);
    set.notify_call([](vnt::interfaces::effect_event_listener& l) { l.on_effect_event("tap", {{"k", "v"}}); });
    EXPECT_EQ(host->log, "tap(v)tap(v)");
}

} // namespace
