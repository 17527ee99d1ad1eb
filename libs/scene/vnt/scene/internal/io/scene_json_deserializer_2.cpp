/*
 * Expands a configuration whose version starts with "2." into one that the version-1 reader can
 * take, by merging the config.json files of the prefabs it names. The "base" prefab goes first,
 * then those under the configuration's keys, and dependencies go ahead of the prefab that asks for
 * them. An instance fills its placeholders from the settings, and load_prefab folds the result
 * into one growing object while collecting script text that constructs the prefab objects.
 * Instances share cached prefab texts, a load counter and a size budget. Later setting changes can
 * skip the expansion: hot_reload evaluates new setPrefabSettings calls in the engine that
 * deserialize stored.
 */
#include "vnt/scene/internal/io/scene_json_deserializer_2.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>
#include <stdexcept>

#include "vnt/utils/engine_limits.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/resource_manager.hpp"
#include "vnt/utils/strings.hpp"

namespace vnt {

namespace {

using json = nlohmann::json;

// Array keys whose elements carry their index into the prefabs they name.
const std::map<std::string, std::string> indexed_arrays = {
    {"faces", "@face_idx"},
    {"sounds", "@sound_idx"},
    {"sprites", "@sprite_idx"},
};

// Keys of a version-2 configuration that name no prefab settings.
const std::set<std::string> keys_without_settings = {"scene", "script", "version"};

// Returns a pointer into the constant table, so it stays valid for the whole run; null means that
// elements under this key carry no index.
const std::string* index_placeholder(const std::string& key) {
    const auto found = indexed_arrays.find(key);
    return found == indexed_arrays.end() ? nullptr : &found->second;
}

// The URL of a file of the effect folder, as the effect context reads config.json.
std::string effect_file_url(const std::string& folder, const std::string& name) {
    const std::string url = resource_manager::combine_urls(folder, name);
    if (!url.empty() && url.front() == '/') return "file://" + url;
    return url;
}

// The base URL under which an effect folder's files are found (as the effect context registers it).
std::string folder_base_url(const std::string& folder) {
    if (folder.empty() || folder.find("://") != std::string::npos) return folder;
    if (folder.front() == '/') return "file://" + folder;
    return "file:///" + folder;
}

// A prefab name becomes part of a resource path and, unescaped, of a script variable and class
// name, so it has to pass here before either is built.
void check_prefab_name(const std::string& name) {
    if (!prefabs::is_prefab_name(name)) VNT_THROW("Prefab names must be identifiers: `" + name + "`");
}

// Appends `value` unless an element equals it; an object gives its member values, any other value
// counts as one element. Only an append needs an array (or null).
void append_unique(json& target, const json& value) {
    if (target.is_object() || target.is_array()) {
        for (const auto& element : target)
            if (element == value) return;
    } else if (target == value) {
        return;
    }
    // push_back takes an array or null and throws json's type_error for other types. A scalar or
    // object target therefore passes only when the value is already there; a null target becomes a
    // one-element array.
    target.push_back(value);
}

// A hash under which equal values (as operator== compares them, numbers by value) are equal.
std::size_t value_hash(const json& value) {
    // The result depends on the order of mixing. That works for objects because json keeps members
    // sorted by key, so equal objects are walked in the same order.
    const auto mix = [](std::size_t seed, std::size_t h) {
        return seed ^ (h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
    };
    switch (value.type()) {
    case json::value_t::object: {
        std::size_t seed = 1;
        for (const auto& [key, member] : value.items())
            seed = mix(seed, mix(std::hash<std::string>{}(key), value_hash(member)));
        return seed;
    }
    case json::value_t::array: {
        std::size_t seed = 2;
        for (const auto& element : value) seed = mix(seed, value_hash(element));
        return seed;
    }
    case json::value_t::string:
        return std::hash<std::string>{}(value.get_ref<const std::string&>());
    // The three number types hash through double because operator== treats 1 and 1.0 as equal.
    // Large integers that round to the same double merely collide, and append_all settles that
    // with a real comparison.
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        return std::hash<double>{}(value.get<double>());
    case json::value_t::boolean:
        return value.get<bool>() ? 3 : 4;
    default:
        return 5;
    }
}

// append_unique for each of `values` (an array's elements, an object's member values, or one
// value), in time linear in both: the elements already there are found by their hash.
void append_all(json& target, const json& values) {
    std::vector<const json*> given;
    if (values.is_array() || values.is_object()) {
        for (const auto& v : values) given.push_back(&v);
    } else if (!values.is_null()) {
        // A null adds nothing, so a name whose list is null in the prefab leaves the accumulated
        // list alone.
        given.push_back(&values);
    }
    std::unordered_multimap<std::size_t, std::size_t> held; // hash -> position among target's elements
    std::vector<const json*> members;                       // an object's values (never appended to)
    bool indexed = false;
    for (const json* value : given) {
        // A null target turns into an array at its first append, and the next value then takes the
        // indexed path below.
        if (!target.is_object() && !target.is_array()) {
            append_unique(target, *value);
            continue;
        }
        if (!indexed) {
            // Built once, at the first value that needs it; from then on the emplace after
            // push_back keeps it in step with the target.
            held.reserve(target.size() + given.size());
            std::size_t i = 0;
            for (const auto& element : target) {
                if (target.is_object()) members.push_back(&element);
                held.emplace(value_hash(element), i++);
            }
            indexed = true;
        }
        // The hash narrows the candidates and == decides. Appended values are indexed too, so
        // duplicates inside `values` are also dropped: [1, 2] with [2, 3, 3] gives [1, 2, 3].
        const std::size_t hash = value_hash(*value);
        bool found = false;
        for (auto [at, end] = held.equal_range(hash); at != end && !found; ++at)
            found = (target.is_array() ? target[at->second] : *members[at->second]) == *value;
        if (found) continue;
        target.push_back(*value);
        held.emplace(hash, target.size() - 1);
    }
}

// Moves the member `key` out of `object` (null when there is none).
json take_member(json& object, const std::string& key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    if (found == object.end()) return nullptr;
    json taken = std::move(*found);
    // Erasing the member keeps the later patch of the remaining configuration from applying this
    // section a second time.
    object.erase(found);
    return taken;
}

// The merged section `key` of the accumulated and the prefab configurations: lists under one name
// are the union of both, first seen first, without duplicates; members only the prefab has come in
// as a merge patch. Takes both members out of their objects (the result goes back to `accumulated`)
// so that no section is copied.
json merge_section(json& accumulated, json& prefab, const std::string& key) {
    json a = take_member(accumulated, key);
    if (a.is_null()) a = json::object();
    json p = take_member(prefab, key);
    if (a.empty()) {
        // Null tells load_prefab that neither side has the section, so it adds no key for it.
        if (p.is_null()) return nullptr;
        if (a.is_array()) return a;
        // Nothing accumulated: the prefab's member, patched onto an empty object.
        json merged = json::object();
        // Patching rather than moving drops members whose value is null, at every depth of nested
        // objects.
        if (p.is_object()) merged.merge_patch(p);
        return merged;
    }
    if (p.is_object()) {
        // Names that both sides have are combined here. Accumulated {"root": ["a", "b"]} with a
        // prefab's {"root": ["b", "c"], "cam": ["d"]} gives {"root": ["a", "b", "c"], "cam":
        // ["d"]}, where "cam" comes from the final patch.
        for (auto& [k, values] : a.items()) {
            const auto found = p.find(k);
            if (found == p.end()) continue;
            if (values.is_object() && found->is_object()) {
                // An object definition given again: what the prefab adds stays beside it.
                json merged = values;
                // The accumulated values are patched on last, so they win under a shared key:
                // {"x": 1, "y": 2} given {"x": 2} stays as it was.
                append_all(values, *found);
                merged.merge_patch(*found);
                merged.merge_patch(values);
                values = std::move(merged);
            } else {
                append_all(values, *found);
            }
            // A combined name must leave the patch, or merge_patch below would replace the union
            // with the prefab's own list.
            p.erase(found);
        }
    }
    // Only names new to `a` are left when the prefab's section is an object. A section of another
    // type replaces the accumulated one whole.
    if (!p.is_null()) a.merge_patch(p);
    return a;
}

// nlohmann-json's merge_patch, moving the patch's values instead of copying them.
void merge_patch_moving(json& target, json&& patch) {
    if (!patch.is_object()) {
        target = std::move(patch);
        return;
    }
    // Recursing into an empty object, instead of moving the patch in, makes null members vanish at
    // every level. For a new key, target[it.key()] first creates a null that becomes an object
    // here.
    if (!target.is_object()) target = json::object();
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (it->is_null())
            target.erase(it.key());
        else
            merge_patch_moving(target[it.key()], std::move(*it));
    }
}

// Gathers placeholder members under the nearest enclosing key plus their own: {"glow": {"@color":
// "red"}} yields "glow@color" with "red". Inside an array the enclosing key is the element's
// position. A placeholder's value is not searched further, and emplace keeps the first value found
// under a combined name.
void collect_placeholders(std::map<std::string, json>& found, const json& value, const std::string& prefix) {
    if (!value.is_object() && !value.is_array()) return;
    for (const auto& [key, member] : value.items()) {
        if (!key.empty() && key.front() == '@')
            found.emplace(prefix + key, member);
        else
            collect_placeholders(found, member, key);
    }
}

// Reduces a configuration to its prefab names so that two can be compared by structure. clear()
// empties a value but keeps its type: {"faces": [{"glow": {"x": 1}}], "blur": {"r": 2}} becomes
// {"faces": [{"glow": {}}], "blur": {}}. The indexed arrays keep their elements and member names
// because these decide which instances exist.
void strip_values(json& config) {
    if (!config.is_object()) return;
    for (auto& [key, value] : config.items()) {
        if (index_placeholder(key) && value.is_array()) {
            for (auto& element : value)
                if (element.is_object())
                    for (auto& [member, settings] : element.items()) settings.clear();
                else
                    element.clear();
        } else {
            value.clear();
        }
    }
}

} // namespace

namespace prefabs {

bool is_prefab_name(const std::string& name) {
    if (name.empty()) return false;
    const auto ident_start = [](unsigned char c) { return std::isalpha(c) != 0 || c == '_'; };
    if (!ident_start(static_cast<unsigned char>(name.front()))) return false;
    // This pass covers the first character as well, so the 0x80 bound also rejects a leading byte
    // that the current locale would class as a letter. "_x1" passes, "9x" and "a-b" do not.
    return std::all_of(name.begin(), name.end(), [&](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x80 && (std::isalnum(u) != 0 || u == '_');
    });
}

// Underscores are dropped and the character after each is capitalised, as is the first:
// "face_glow2" gives "FaceGlow2". The prefab's script has to export its class under this name,
// since construction_statement looks it up there.
std::string to_class_name(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    bool upper = true;
    for (const char c : name) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

// Makes text fit between single quotes in a script. Quotes and backslashes get a backslash and
// control characters become \x codes, so a newline turns into \x0a; other bytes pass unchanged,
// which keeps UTF-8 sequences whole.
std::string escape_single_quoted(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\'' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
            // U+2028 and U+2029 end a line in older script engines.
            out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// For "glow", index "0" and script "a.js" this gives: vnt_glow0 = new (require('a.js').Glow)(0);
// With an empty index the variable is vnt_glow and the constructor gets no argument.
std::string construction_statement(const std::string& name, const std::string& index_text, const std::string& script) {
    return "vnt_" + name + index_text + " = new (require('" + escape_single_quoted(script) + "')." +
           to_class_name(name) + ")(" + index_text + ");\n";
}

// The JSON text serves directly as a script literal. dump() throws json's type_error when a string
// in the settings is not valid UTF-8.
std::string settings_statement(const std::string& name, const std::string& index_text, const json& settings) {
    return "vnt_" + name + index_text + ".setPrefabSettings(" + settings.dump() + ");\n";
}

// Writes calls only for variables listed in `constructed`, because a call on one that was never
// assigned would stop the script. The others are reported through `skipped` when the caller passes
// it. Empty settings produce neither a call nor a report.
std::string make_settings_script(const json& config, const std::unordered_set<std::string>& constructed,
                                 std::set<std::string>* skipped) {
    std::string script;
    if (!config.is_object()) return script;
    const auto statement = [&](const std::string& name, const std::string& index_text, const json& settings) {
        if (constructed.count("vnt_" + name + index_text))
            script += settings_statement(name, index_text, settings);
        else if (skipped)
            skipped->insert(name + index_text);
    };
    for (const auto& [key, value] : config.items()) {
        if (keys_without_settings.count(key)) continue;
        if (index_placeholder(key) && value.is_array()) {
            // The index is the element's position, with null elements counted, to match the one
            // load_prefab_array gives its instances.
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (!value[i].is_object()) continue;
                for (const auto& [member, settings] : value[i].items())
                    if (!settings.empty()) statement(member, std::to_string(i), settings);
            }
        } else if (!value.empty()) {
            statement(key, "", value);
        }
    }
    return script;
}

prefab_parameter::prefab_parameter(std::string name, const std::string& effect_base_url) : m_name(std::move(name)) {
    std::vector<std::string> first;
    if (!effect_base_url.empty()) first.push_back(effect_base_url);
    // The text sits in a shared object so that make_instance can hand it to later instances of the
    // same prefab without reading the file again.
    m_source = std::make_shared<prefab_source>();
    m_source->text = resource_manager::instance().get_string_data_in(first, "vnt_prefabs/" + m_name + "/config.json",
                                                                     nullptr, file_kind::document);
}

// The count is added before the test and a total equal to the limit still passes. Callers count
// before they copy or parse, so an oversized expansion stops before that memory is taken.
void expansion_budget::add_bytes(const std::string& prefab, std::size_t count) {
    bytes += count;
    if (bytes > max_bytes)
        VNT_THROW("Prefab `" + prefab + "` makes the expanded configuration larger than the limit of " +
                  std::to_string(max_bytes) + " bytes (\"limits\": {\"max_config_mb\": ...} of vantor.config)");
}

void expansion_budget::add_entities(const std::string& prefab, std::size_t count) {
    entities += count;
    if (entities > max_entities)
        VNT_THROW("Prefab `" + prefab + "` makes the expanded configuration hold more than " +
                  std::to_string(max_entities) + " entities (\"limits\": {\"max_entities\": ...} of vantor.config)");
}

// An estimate for the budget, cheaper than dumping the value: escapes are ignored and numbers,
// booleans and null count as 8. {"a": [1, "xy"]} gives 16 for the array (2 + 9 + 5), then 2 + 1 +
// 4 + 16 = 23.
std::size_t text_size(const json& value) {
    switch (value.type()) {
    case json::value_t::object: {
        std::size_t size = 2;
        for (const auto& [key, member] : value.items()) size += key.size() + 4 + text_size(member);
        return size;
    }
    case json::value_t::array: {
        std::size_t size = 2;
        for (const auto& element : value) size += 1 + text_size(element);
        return size;
    }
    case json::value_t::string:
        return value.get_ref<const std::string&>().size() + 2;
    default:
        return 8;
    }
}

json prefab_parameter::get_config() {
    // get_apply_order leaves its result here. Handing it out once, by move, avoids a second parse
    // and a second charge to the budget.
    if (m_parsed) {
        json config = std::move(*m_parsed);
        m_parsed.reset();
        return config;
    }
    // Each instance adds about its prefab's text to the expansion, counted before it is made.
    const std::string& source = m_source->text;
    if (m_budget) m_budget->add_bytes(m_name, source.size());
    json config;
    try {
        // The index goes into the raw text before parsing, so it works inside keys and longer
        // strings: with index 1, "mask_@face_idx" becomes "mask_1". Such text differs per instance
        // and cannot use the shared parse.
        if (!m_index.first.empty() && source.find(m_index.first) != std::string::npos) {
            std::string text = source;
            replace_all(text, m_index.first, std::to_string(m_index.second));
            config = parse_effect_config(text);
        } else {
            // The same text for every instance: parsed once, copied for each.
            if (!m_source->parsed) m_source->parsed = parse_effect_config(source);
            config = *m_source->parsed;
        }
    } catch (const std::exception& e) {
        throw std::runtime_error(m_name + "/config.json: " + e.what());
    }
    // Placeholders are filled first because one of them may supply the entities or the apply_order
    // read below.
    apply_params(config);
    if (m_budget)
        if (const auto entities = config.find("entities"); entities != config.end() && entities->is_structured())
            m_budget->add_entities(m_name, entities->size());
    VNT_CHECK_MSG(config.contains("apply_order"), "`apply_order` key is mondatory in prefabs");
    const json& order = config.at("apply_order");
    // A number out of int's range (1e30, 2^31) has no int value: refused rather than converted.
    const bool in_range =
        !order.is_number() ||
        (order.is_number_unsigned() ? order.get<std::uint64_t>() <= std::uint64_t(INT32_MAX)
         : order.is_number_integer()
             ? order.get<std::int64_t>() >= INT32_MIN && order.get<std::int64_t>() <= INT32_MAX
             : order.get<double>() > double(INT32_MIN) - 1.0 && order.get<double>() < double(INT32_MAX) + 1.0);
    // Fractions are cut off by the conversion, so the open bounds let 2147483647.5 through as
    // 2147483647 and refuse 2147483648. A string skips this test and makes the get below throw
    // json's type_error.
    if (!in_range)
        VNT_THROW(m_name + "/config.json: \"apply_order\" " + order.dump() + " is out of the range " +
                  std::to_string(INT32_MIN) + " to " + std::to_string(INT32_MAX));
    m_apply_order = order.get<int32_t>();
    return config;
}

// Replaces each "@name" member by "name", holding the value from the settings or else the prefab's
// default. {"@color": "red"} becomes {"color": "blue"} when the settings hold "@color": "blue",
// and {"color": "red"} when they do not.
void prefab_parameter::apply_params(json& value) const {
    if (!value.is_object() && !value.is_array()) return;
    if (value.is_array()) {
        for (auto& element : value) apply_params(element);
        return;
    }
    std::vector<std::string> placeholders;
    // The live object: a member stored under a later key is met again by this loop.
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        if (!key.empty() && key.front() == '@') {
            const json* given = nullptr;
            if (m_params.is_object()) {
                const auto found = m_params.find(key);
                if (found != m_params.end()) given = &*found;
            }
            // Erasing here would invalidate the iterator, so names are collected and removed after
            // the loop. Inserting members meanwhile is fine, since json objects are maps whose
            // iterators survive insertion.
            placeholders.push_back(key);
            if (given) {
                // A copy of the settings' value per use: counted before it is made.
                if (m_budget) m_budget->add_bytes(m_name, text_size(*given));
                // '@' sorts before letters, so a name starting with a letter lands ahead of the
                // iterator and placeholders nested in the given value are filled too.
                value[key.substr(1)] = *given;
            } else {
                // The default moves to its key (its placeholder is erased below).
                value[key.substr(1)] = std::move(it.value());
            }
        } else if (it->is_object() || it->is_array()) {
            apply_params(*it);
        }
    }
    for (const auto& key : placeholders) value.erase(key);
}

// Finding the order takes the whole parse, so the configuration is kept for the next get_config
// call instead of being thrown away.
int32_t prefab_parameter::get_apply_order() {
    if (!m_apply_order) m_parsed = get_config();
    return *m_apply_order;
}

} // namespace prefabs

scene_json_deserializer_2::scene_json_deserializer_2(int32_t width, int32_t height,
                                                     std::shared_ptr<scripting::script_engine_factory> scripts)
    : scene_json_deserializer_1(width, height, std::move(scripts)) {
    m_logger = logger("scene_json_deserializer_2");
}

void scene_json_deserializer_2::deserialize(const std::string& effect_folder, const json& config,
                                            const std::shared_ptr<scene>& scene, activation_actions& first_actions,
                                            script_engine_holder& engine, activation_actions& second_actions) {
    std::lock_guard lock(m_lock);
    // Cleared before the version is known, so that after a version-1 configuration
    // hot_reload_possible answers false.
    m_stored_config.clear();
    bool version_2 = false;
    if (config.is_object()) {
        if (const auto version = config.find("version"); version != config.end())
            version_2 = version->get<std::string>().rfind("2.", 0) == 0;
    }
    if (version_2) {
        m_effect_base_url = folder_base_url(effect_folder);
        m_entry_script_present =
            !effect_folder.empty() && resource_manager::instance().exists(effect_file_url(effect_folder, "config.js"));
        m_stored_config = config;
        m_expanded = expand_config(config);
        scene_json_deserializer_1::deserialize(effect_folder, m_expanded, scene, first_actions, engine, second_actions);
    } else {
        scene_json_deserializer_1::deserialize(effect_folder, config, scene, first_actions, engine, second_actions);
    }
    // Read after the version-1 pass, since that pass receives the holder and its script section
    // may fill it.
    m_script_engine = engine.get();
}

prefabs::prefab_parameter scene_json_deserializer_2::make_instance(const std::string& name) {
    check_prefab_name(name);
    // Dependencies come through here as well, so the cap bounds the total work even where prefabs
    // fan out into many others.
    if (++m_prefab_loads > max_prefab_loads)
        VNT_THROW("Too many prefab instances (more than " + std::to_string(max_prefab_loads) + ")");
    const auto known = m_texts.find(name);
    if (known != m_texts.end()) return prefabs::prefab_parameter(name, known->second, &m_budget);
    prefabs::prefab_parameter made(name, m_effect_base_url);
    made.set_budget(&m_budget);
    m_texts.emplace(name, made.source());
    return made;
}

nlohmann::json scene_json_deserializer_2::expand(const std::string& effect_folder, const json& config) {
    // expand_config reads both of these members, so they are set here just as deserialize does
    // before calling it.
    m_effect_base_url = folder_base_url(effect_folder);
    m_entry_script_present =
        !effect_folder.empty() && resource_manager::instance().exists(effect_file_url(effect_folder, "config.js"));
    return expand_config(config);
}

nlohmann::json scene_json_deserializer_2::expand_config(const json& config) {
    json expanded;
    const engine_limits limits = engine_limits::current();
    m_budget = {limits.max_config_bytes, limits.max_entities, 0, 0};
    // Names are checked up front, so a bad key fails before any prefab file is read.
    for (const auto& [key, value] : config.items()) check_prefab_name(key);
    auto base = make_instance("base");
    load_prefab(base, expanded, true);
    // json walks its keys in sorted order, not in the order of the file. That order decides which
    // prefab's value wins when two set the same member.
    for (const auto& [key, value] : config.items()) {
        if (value.is_string()) continue;
        if (value.is_array())
            load_prefab_array(expanded, value, key);
        else
            load_prefab_object(expanded, value, key);
    }
    // Follows the construction statements that the loads above appended, since setPrefabSettings
    // is called on the objects they create.
    m_prefab_script += settings_script(config);
    if (const auto scene = config.find("scene"); scene != config.end()) expanded["scene"] = *scene;
    // The merge leaves some prefab's own "script" path under this key; it is replaced by the
    // section that describes the effect's script.
    expanded["script"] = json{{"type", "latest"}};
    if (m_entry_script_present) expanded["script"]["entry_point"] = "config.js";
    return expanded;
}

std::string scene_json_deserializer_2::settings_script(const json& config) {
    std::set<std::string> skipped;
    std::string script = prefabs::make_settings_script(config, m_constructed, &skipped);
    for (const auto& name : skipped) m_logger.warning("prefab `%s` has settings but no script object", name.c_str());
    return script;
}

void scene_json_deserializer_2::load_prefab_object(json& expanded, const json& settings, const std::string& name) {
    auto instance = make_instance(name);
    instance.set_value(settings);
    load_prefab(instance, expanded, true);
}

// The members of one element form a group that is ordered by apply_order, while the elements
// themselves load in array order. A null element is skipped but keeps its position: in "faces":
// [null, {"glow": {}}] the glow instance gets index 1. Arrays under keys without a placeholder
// load with no index.
void scene_json_deserializer_2::load_prefab_array(json& expanded, const json& array, const std::string& key) {
    const std::string* placeholder = index_placeholder(key);
    for (std::size_t i = 0; i < array.size(); ++i) {
        const json& element = array[i];
        std::vector<prefabs::prefab_parameter> group;
        if (element.is_null()) continue;
        if (!element.is_object()) VNT_THROW("Elements of the prefab array `" + key + "` must be objects");
        for (const auto& [member, settings] : element.items()) {
            auto instance = make_instance(member);
            if (placeholder) instance.set_target(*placeholder, static_cast<int32_t>(i));
            instance.set_value(settings);
            group.push_back(std::move(instance));
        }
        load_prefab_group(group, expanded);
    }
}

void scene_json_deserializer_2::load_prefab_group(std::vector<prefabs::prefab_parameter>& group, json& expanded) {
    // The comparison reads known_apply_order, which has a value only after this call, so the loop
    // must come before the sort.
    for (auto& instance : group) instance.get_apply_order();
    // Stable, so equal orders keep their key order: a, b, c with orders 2, 1, 2 load as b, a, c.
    std::stable_sort(group.begin(), group.end(),
                     [](const prefabs::prefab_parameter& a, const prefabs::prefab_parameter& b) {
                         return a.known_apply_order() < b.known_apply_order();
                     });
    for (auto& instance : group) load_prefab(instance, expanded, true);
}

// Merges one instance, its dependencies first, so that its own values override theirs. With
// `force` it loads even if the name was loaded before, as repeated instances need. Without it, a
// name that had a forced load is skipped; an unforced load is not recorded, so a prefab known only
// as a dependency is merged again for the next one that asks.
void scene_json_deserializer_2::load_prefab(prefabs::prefab_parameter& instance, json& expanded, bool force) {
    const std::string& name = instance.name();
    if (!force && m_loaded_prefabs.count(name)) return;
    json config = instance.get_config();
    m_chain.push_back(name);
    // The destructor removes the name on return and on a throw alike, so the chain holds just the
    // prefabs now being loaded.
    struct pop_chain {
        std::vector<std::string>& chain;
        ~pop_chain() { chain.pop_back(); }
    } pop{m_chain};
    if (const auto depends = config.find("depends"); depends != config.end()) {
        for (const auto& element : depends->get<std::vector<std::string>>()) {
            check_prefab_name(element);
            // A prefab that is still loading cannot be its own dependency. With chain a, b and
            // element a the message reads "a -> b -> a".
            if (std::find(m_chain.begin(), m_chain.end(), element) != m_chain.end()) {
                std::string cycle;
                for (auto at = std::find(m_chain.begin(), m_chain.end(), element); at != m_chain.end(); ++at)
                    cycle += *at + " -> ";
                VNT_THROW("Prefab dependency cycle: " + cycle + element);
            }
            auto dependency = make_instance(element);
            dependency.inherit_params(instance);
            load_prefab(dependency, expanded, false);
        }
    }
    if (force) m_loaded_prefabs.insert(name);
    if (const auto script = config.find("script"); script != config.end()) {
        const std::string index_text = instance.index_text();
        m_prefab_script += prefabs::construction_statement(name, index_text, script->get<std::string>());
        // Recorded with its index, in the form in which make_settings_script looks it up.
        m_constructed.insert("vnt_" + name + index_text);
    }
    // These sections must add up over prefabs, but a merge patch replaces arrays whole. They are
    // therefore taken out of both objects, combined, and put back after the patch.
    json render_list = merge_section(expanded, config, "render_list");
    json render_targets = merge_section(expanded, config, "render_targets");
    json hierarchy = merge_section(expanded, config, "hierarchy");
    merge_patch_moving(expanded, std::move(config));
    if (!render_list.is_null()) expanded["render_list"] = std::move(render_list);
    if (!render_targets.is_null()) expanded["render_targets"] = std::move(render_targets);
    if (!hierarchy.is_null()) expanded["hierarchy"] = std::move(hierarchy);
}

// True when the new configuration names the same prefabs in the same positions and differs only in
// ordinary settings, which hot_reload can send to the script. Changing blur's {"r": 2} to {"r": 3}
// qualifies; adding a prefab or changing an "@" value does not, because those shape the expanded
// scene. A text that fails to parse throws here.
bool scene_json_deserializer_2::hot_reload_possible(const std::string& new_config) {
    std::lock_guard lock(m_lock);
    if (m_stored_config.empty()) return false;
    json old_config = m_stored_config;
    json next = parse_effect_config(new_config);
    std::map<std::string, json> old_placeholders;
    std::map<std::string, json> new_placeholders;
    // Has to run before strip_values, which clears the settings that hold the placeholders.
    collect_placeholders(old_placeholders, old_config, "");
    collect_placeholders(new_placeholders, next, "");
    strip_values(old_config);
    strip_values(next);
    for (json* config : {&old_config, &next}) {
        config->erase("script");
        config->erase("scene");
    }
    return old_config == next && old_placeholders == new_placeholders;
}

// Sends the settings to the prefab objects already constructed; the scene is not read again. The
// stored configuration stays the one that was loaded, so hot_reload_possible keeps comparing
// against that. A parse error is logged and the running script is left untouched.
void scene_json_deserializer_2::hot_reload(const std::string& new_config) {
    json next;
    try {
        next = parse_effect_config(new_config);
    } catch (const std::exception& e) {
        m_logger.error("%s", e.what());
        return;
    }
    if (!m_script_engine) {
        m_logger.error("script_engine is null");
        return;
    }
    m_script_engine->eval_to_text(settings_script(next));
}

} // namespace vnt
