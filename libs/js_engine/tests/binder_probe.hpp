/*
 * Gives the binder tests native objects to call from script and a record of what arrived. A script
 * call goes through the binder's argument conversion into probe_impl, whose setters count the call
 * and store the value in the public member r; most getters hand those fields back to exercise the
 * result conversions. A test therefore presets r, evaluates a script in probe_context and compares
 * r or the script's result. The state in r belongs to one probe, whereas the text behind note() is
 * a static shared by all contexts. Functions are defined inline, since several test sources
 * include them.
 */
#pragma once
// Test fixture of the binder tests: a small bound class "Probe" (an interface whose implementation
// records what each call received), a second class "Other", the records "ProbeVec" and
// "ProbeInfo", the enumeration "ProbeMode" and the function "note", registered through the binder
// into a fresh context's "vnt" object.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vnt/js_engine/js_binder/js_binder.hpp"
#include "vnt/js_engine/js_engine.hpp"
#include "vnt/scene/interfaces/video.hpp"

namespace vnt::binder_test {

// The fixed int32_t base makes values without an enumerator, such as 99, valid to hold.
enum class probe_mode : int32_t { off = 0, on = 1, auto_ = 2 };

struct probe_vec {
    float x = 0.f;
    float y = 0.f;
    float z = 0.f;
};

// The fields stand in the order of the constructor registered below: mode, offset, flag, count.
struct probe_info {
    probe_mode mode = probe_mode::off;
    probe_vec offset;
    bool flag = false;
    int count = 0;
};

class other {
public:
    virtual ~other() = default;
    virtual int get_id() const { return 7; }
};

// What the last call received.
struct received {
    // Goes up on entry to each setter, load and the two failing members, but not in getters. A
    // refused call leaves it unchanged, which is how tests tell a conversion failure from a
    // failing member.
    int calls = 0;
    int i = -1;
    float f = -1.f;
    double d = -1.0;
    int64_t i64 = -1;
    bool b = false;
    std::string text = "<none>";
    probe_mode mode = probe_mode::off;
    std::vector<std::string> list{"<none>"};
    std::unordered_map<std::string, std::string> map;
    // Starts as an engaged list with a marker, so that a received nullopt differs from no call at
    // all.
    std::optional<std::vector<std::string>> optional_list{std::vector<std::string>{"<none>"}};
    probe_vec vec;
    // The elaborated class name declares probe ahead of its definition; a shared_ptr member is
    // fine with the incomplete type.
    std::shared_ptr<class probe> peer;
    std::shared_ptr<interfaces::video_loading_result_listener> listener;
};

// Scripts are bound to this interface alone; the recording sits in probe_impl, so bound calls
// reach it through virtual functions.
class probe {
public:
    virtual ~probe() = default;
    virtual void set_int(int i) = 0;
    virtual void set_float(float f) = 0;
    virtual void set_int64(int64_t i) = 0;
    virtual void set_bool(bool b) = 0;
    virtual void set_text(const std::string& text) = 0;
    virtual void set_mode(probe_mode mode) = 0;
    virtual void set_list(const std::vector<std::string>& list) = 0;
    virtual void set_map(const std::unordered_map<std::string, std::string>& map) = 0;
    virtual void set_optional(const std::optional<std::vector<std::string>>& list) = 0;
    virtual void set_vec(const probe_vec& vec) = 0;
    virtual void set_peer(const std::shared_ptr<probe>& peer) = 0;
    virtual void set_vecs(const std::vector<probe_vec>& vecs) = 0;
    // Two conversions that can fail: the later argument is converted first.
    virtual void set_pair(const probe_vec& vec, const std::shared_ptr<probe>& peer) = 0;
    // Called with one argument, it shows that the missing text arrives as "undefined".
    virtual void set_int_text(int i, const std::string& text) = 0;
    virtual void load(const std::string& path,
                      const std::shared_ptr<interfaces::video_loading_result_listener>& listener) = 0;

    virtual int get_int() const = 0;
    virtual float get_float() const = 0;
    virtual int64_t get_int64() const = 0;
    virtual std::string get_text() const = 0;
    virtual probe_mode get_mode() const = 0;
    virtual probe_vec get_vec() const = 0;
    virtual std::shared_ptr<probe> get_peer() const = 0;
    virtual std::vector<std::shared_ptr<probe>> get_peers() const = 0;
    virtual std::vector<std::string> get_list() const = 0;
    virtual std::unordered_map<std::string, std::string> get_map() const = 0;
    virtual std::vector<float> get_floats() const = 0;
    virtual std::pair<bool, bool> get_pair() const = 0;
    virtual std::vector<probe_vec> get_vecs() const = 0;

    virtual void fail() = 0;
    virtual void fail_unknown() = 0;

    static std::shared_ptr<probe> create(const std::string& name);
    static int version() { return 43; }
};

class probe_impl : public probe {
public:
    received r;

    void set_int(int i) override { ++r.calls, r.i = i; }
    void set_float(float f) override { ++r.calls, r.f = f; }
    void set_int64(int64_t i) override { ++r.calls, r.i64 = i; }
    void set_bool(bool b) override { ++r.calls, r.b = b; }
    void set_text(const std::string& text) override { ++r.calls, r.text = text; }
    void set_mode(probe_mode mode) override { ++r.calls, r.mode = mode; }
    void set_list(const std::vector<std::string>& list) override { ++r.calls, r.list = list; }
    void set_map(const std::unordered_map<std::string, std::string>& map) override { ++r.calls, r.map = map; }
    void set_optional(const std::optional<std::vector<std::string>>& list) override {
        ++r.calls, r.optional_list = list;
    }
    void set_vec(const probe_vec& vec) override { ++r.calls, r.vec = vec; }
    void set_peer(const std::shared_ptr<probe>& peer) override { ++r.calls, r.peer = peer; }
    // Reduces the list to what the record can hold: the last element and, in i, the count. Two
    // vectors starting with 1 and 4 leave i = 2 and vec.x = 4; an empty list leaves 0 and a zero
    // vector, as back() needs an element.
    void set_vecs(const std::vector<probe_vec>& vecs) override {
        ++r.calls;
        r.vec = vecs.empty() ? probe_vec{} : vecs.back();
        r.i = static_cast<int>(vecs.size());
    }
    void set_pair(const probe_vec& vec, const std::shared_ptr<probe>& peer) override {
        ++r.calls, r.vec = vec, r.peer = peer;
    }
    void set_int_text(int i, const std::string& text) override { ++r.calls, r.i = i, r.text = text; }
    // Keeps the listener and reports nothing; a test calls it later, at the moment it chooses.
    void load(const std::string& path,
              const std::shared_ptr<interfaces::video_loading_result_listener>& listener) override {
        ++r.calls, r.text = path, r.listener = listener;
    }

    int get_int() const override { return r.i; }
    float get_float() const override { return r.f; }
    int64_t get_int64() const override { return r.i64; }
    std::string get_text() const override { return r.text; }
    probe_mode get_mode() const override { return r.mode; }
    probe_vec get_vec() const override { return r.vec; }
    std::shared_ptr<probe> get_peer() const override { return r.peer; }
    // A null between two equal pointers covers null elements and repeated objects in one list.
    std::vector<std::shared_ptr<probe>> get_peers() const override { return {r.peer, nullptr, r.peer}; }
    std::vector<std::string> get_list() const override { return r.list; }
    std::unordered_map<std::string, std::string> get_map() const override { return r.map; }
    std::vector<float> get_floats() const override { return {0.5f, 2.f}; }
    std::pair<bool, bool> get_pair() const override { return {true, false}; }
    std::vector<probe_vec> get_vecs() const override { return {r.vec, r.vec}; }

    // Counts before throwing, so the change stays visible although the script gets undefined.
    void fail() override {
        ++r.calls;
        throw std::runtime_error("probe check failed");
    }
    // An int is not a std::exception, so a handler for that type does not see it.
    void fail_unknown() override {
        ++r.calls;
        throw 42;
    }
};

// Defined here because make_shared needs probe_impl complete. The name ends up in text and is read
// back by getText.
inline std::shared_ptr<probe> probe::create(const std::string& name) {
    auto made = std::make_shared<probe_impl>();
    made->r.text = name;
    return made;
}

// A free function bound on the module.
inline std::string& noted() {
    // One string for the whole program, as a static in an inline function is shared by all sources
    // including it. It outlives each context, so clear it before relying on it.
    static std::string text;
    return text;
}
inline void note(const std::string& text) { noted() = text; }

// The script names given here are the ones the test scripts spell out; renaming one breaks them at
// run time, not at compile time.
inline void register_probe_api(js::bind::module& m) {
    m.add_enum<probe_mode>("ProbeMode")
        .value<probe_mode::off>("OFF")
        .value<probe_mode::on>("ON")
        .value<probe_mode::auto_>("AUTO");
    m.add_class<probe>("Probe")
        .method<&probe::create>("create")
        .method<&probe::version>("version")
        .method<&probe::set_int>("setInt")
        .method<&probe::set_float>("setFloat")
        .method<&probe::set_int64>("setInt64")
        .method<&probe::set_bool>("setBool")
        .method<&probe::set_text>("setText")
        .method<&probe::set_mode>("setMode")
        .method<&probe::set_list>("setList")
        .method<&probe::set_map>("setMap")
        .method<&probe::set_optional>("setOptional")
        .method<&probe::set_vec>("setVec")
        .method<&probe::set_peer>("setPeer")
        .method<&probe::set_vecs>("setVecs")
        .method<&probe::set_pair>("setPair")
        .method<&probe::set_int_text>("setIntText")
        .method<&probe::load>("load")
        .method<&probe::get_int>("getInt")
        .method<&probe::get_float>("getFloat")
        .method<&probe::get_int64>("getInt64")
        .method<&probe::get_text>("getText")
        .method<&probe::get_mode>("getMode")
        .method<&probe::get_vec>("getVec")
        .method<&probe::get_peer>("getPeer")
        .method<&probe::get_peers>("getPeers")
        .method<&probe::get_list>("getList")
        .method<&probe::get_map>("getMap")
        .method<&probe::get_floats>("getFloats")
        .method<&probe::get_pair>("getPair")
        .method<&probe::get_vecs>("getVecs")
        .method<&probe::fail>("fail")
        .method<&probe::fail_unknown>("failUnknown");
    m.add_class<other>("Other").method<&other::get_id>("getId");
    m.add_class<probe_vec>("ProbeVec")
        .constructor<float, float, float>()
        .property<&probe_vec::x>("x")
        .property<&probe_vec::y>("y")
        .property<&probe_vec::z>("z");
    m.add_class<probe_info>("ProbeInfo")
        .constructor<probe_mode, probe_vec, bool, int>()
        .property<&probe_info::mode>("mode")
        .property<&probe_info::offset>("offset")
        .property<&probe_info::flag>("flag")
        .property<&probe_info::count>("count");
    m.add_function<&note>("note");
}

// A context with the probe API, a probe at `vnt.probe` and a peer at `vnt.peer` (both also held
// by the test), and an "Other" at `vnt.other`.
struct probe_context {
    // Must stay ahead of module: members are built in declaration order and destroyed in reverse,
    // so the module is made from a live context and goes before it.
    js::context ctx;
    js::bind::module module{ctx, "vnt"};
    // Held as probe_impl so tests can reach r. The member hides the class name probe in this
    // struct, hence binder_test::probe in the constructor.
    std::shared_ptr<probe_impl> probe = std::make_shared<probe_impl>();
    std::shared_ptr<probe_impl> peer = std::make_shared<probe_impl>();

    probe_context() {
        register_probe_api(module);
        // Converted as a pointer to the interface, since "Probe" is registered for probe and not
        // for probe_impl.
        module.get_object().set_property("probe",
                                         js::bind::js_traits<std::shared_ptr<binder_test::probe>>::to_js(ctx, probe));
        module.get_object().set_property("peer",
                                         js::bind::js_traits<std::shared_ptr<binder_test::probe>>::to_js(ctx, peer));
        module.get_object().set_property(
            "other", js::bind::js_traits<std::shared_ptr<binder_test::other>>::to_js(ctx, std::make_shared<other>()));
    }

    // Runs in the one context, so globals such as var seen last from one call to the next.
    js::value eval(const std::string& code) { return ctx.eval(code); }
};

} // namespace vnt::binder_test
