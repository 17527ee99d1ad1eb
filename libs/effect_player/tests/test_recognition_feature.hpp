#pragma once
// A recognition feature of the effect player's tests, added to a player's recognizer as a host
// feature (it then runs in every recognition pass): it counts the passes, notes whether a given set
// of features was active in each, can mark a fitted face in the frame and can hold passes at a gate
// that the test opens; it notes the first FRX feature parameter each frame carries.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vnt/recognizer/interfaces/feature.hpp"
#include "vnt/recognizer/recognizer.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/utils/type_id.hpp"

namespace vnt::test {

class recognition_gate {
public:
    void pass() {
        std::unique_lock lock(m_mutex);
        ++m_arrivals;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_open; });
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    // Failure guard only: false when no pass arrived in time.
    bool wait_arrival() {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(20), [this] { return m_arrivals > 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
    int m_arrivals = 0;
};

class test_recognition_feature : public interfaces::feature {
public:
    struct pass {
        uint64_t frame_number;
        bool watched_active; // every watched feature was in the active set
        float parameter;     // x of the frame's first FRX feature parameter, 0 without one
    };

    // `recognizer` is read for the active set in each pass; `watched` are the ids to look for.
    test_recognition_feature(vnt::recognizer& recognizer, std::set<unsigned int> watched = {})
        : m_recognizer(recognizer), m_watched(std::move(watched)) {}

    uint64_t id() override { return class_unique_id<test_recognition_feature>(); }
    std::string name() override { return "test_recognition_feature"; }
    // On the recognizer's own scheduler: inside the push when the recognizer is synchronous.
    bool runs_on_recognizer_scheduler() override { return true; }
    void clean() override {}
    void process(const std::shared_ptr<frame_data>& frame) override {
        if (m_gate) m_gate->pass();
        const auto active = m_recognizer.get_features();
        bool watched = !m_watched.empty();
        for (const auto id : m_watched) watched = watched && active.count(id) != 0;
        {
            std::lock_guard lock(m_mutex);
            float parameter = 0;
            if (const auto* params = frame->try_get_data<feature_parameters>()) {
                const auto found = params->params.find(interfaces::feature_id::FRX);
                if (found != params->params.end() && !found->second.empty()) parameter = found->second.front().x;
            }
            m_passes.push_back({frame->frame_number, watched, parameter});
        }
        if (m_face) {
            frx_recognition_result result;
            result.faces.front().face_rect.valid = 1;
            frame->add_new_data<frx_recognition_result>(std::move(result));
        }
    }
    void postprocess(const std::shared_ptr<frame_data>&, const std::shared_ptr<frame_data>&) override {}

    void set_face(bool face) { m_face = face; }
    void set_gate(std::shared_ptr<recognition_gate> gate) { m_gate = std::move(gate); }
    std::vector<pass> passes() const {
        std::lock_guard lock(m_mutex);
        return m_passes;
    }
    void forget() {
        std::lock_guard lock(m_mutex);
        m_passes.clear();
    }

private:
    vnt::recognizer& m_recognizer;
    std::set<unsigned int> m_watched;
    std::shared_ptr<recognition_gate> m_gate;
    bool m_face = false;
    mutable std::mutex m_mutex;
    std::vector<pass> m_passes;
};

} // namespace vnt::test
