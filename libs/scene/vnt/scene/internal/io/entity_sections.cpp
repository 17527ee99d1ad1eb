// The component and entity sections of the version-1 reader, with the inline faces and morphs of
// face trackers and the layer assignment of entities.
#include <string_view>

#include "vnt/scene/interfaces/face_morphing.hpp"
#include "vnt/scene/interfaces/mesh_instance.hpp"
#include "vnt/scene/interfaces/trackers.hpp"
#include "vnt/scene/internal/asset_manager/asset_manager.hpp"
#include "vnt/scene/internal/components/physics_simulator.hpp"
#include "vnt/scene/internal/entity.hpp"
#include "vnt/scene/internal/io/config_values.hpp"
#include "vnt/scene/internal/io/scene_json_deserializer_1.hpp"
#include "vnt/scene/internal/io/value_names.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {

using io::find_key;

namespace {

// Fails with the library's type error unless `value` is an object.
void require_object(const nlohmann::json& value) {
    // The conversion runs only for its exception, so the result is cast away. An object skips it,
    // which also spares a copy of all its members.
    if (!value.is_object()) (void)value.get<nlohmann::json::object_t>();
}

// The first three numbers of the array under `key` (required).
interfaces::vec3 vec3_at(const nlohmann::json& object, const char* key, const std::string& owner) {
    // A missing key already fails here, inside `at`. Numbers after the third are ignored, so [1,
    // 2, 3, 4] gives {1, 2, 3}, while [1, 2] throws with the owner's name in the message.
    const auto numbers = io::number_list<float>(object.at(key), key);
    if (numbers.size() < 3) VNT_THROW("`" + owner + "`: `" + key + "` needs 3 numbers");
    return {numbers[0], numbers[1], numbers[2]};
}

// Translates the "mode" text of a mesh instance's "animation" through the shared name table. A
// text outside the table ends the load instead of falling back to some default mode.
interfaces::animation_mode animation_mode(const std::string& text) {
    if (const auto mode = io::value_named(io::animation_mode_names, text)) return *mode;
    VNT_THROW("invalid animation mode: " + text);
}

// Copies the "physics" settings of a mesh instance into its simulator. Each setting is optional,
// and an absent one leaves the simulator's own value as it was.
void apply_physics(interfaces::physics_simulator& simulator, const nlohmann::json& physics) {
    // The member keys are the bone names and the values their inverse masses; the key is also
    // passed to the number conversion as the name of the value.
    if (const auto* bones = find_key(physics, "bones"))
        for (const auto& bone : bones->items())
            simulator.set_inv_mass(bone.key(), io::number<float>(bone.value(), bone.key()));
    // Only an array of exactly three elements counts. Any other shape is passed over without an
    // error, unlike the vectors read by `vec3_at`.
    if (const auto* gravity = find_key(physics, "gravity"); gravity && gravity->is_array() && gravity->size() == 3)
        simulator.set_gravity({io::number<float>((*gravity)[0], "gravity"), io::number<float>((*gravity)[1], "gravity"),
                               io::number<float>((*gravity)[2], "gravity")});
    if (const auto* damping = find_key(physics, "damping"))
        simulator.set_damping(io::number<float>(*damping, "damping"));
    if (const auto* spheres = find_key(physics, "spheres")) {
        // Colliders are numbered in iteration order, and the keys of "spheres" are not used. For
        // an array that is the written order; for an object the JSON library sorts by key, so
        // members "b" and "a" give "a" index 0 and "b" index 1.
        int32_t index = 0;
        for (const auto& element : spheres->items()) {
            const auto& sphere = element.value();
            require_object(sphere);
            const auto* radius = find_key(sphere, "radius");
            interfaces::vec3 center;
            // A missing coordinate, or a center that is not an object, leaves the affected parts
            // as `vec3` initialises them. A missing radius becomes 0, and the sphere still takes
            // up an index.
            if (const auto* c = find_key(sphere, "center"); c && c->is_object()) {
                if (const auto* x = find_key(*c, "x")) center.x = io::number<float>(*x, "x");
                if (const auto* y = find_key(*c, "y")) center.y = io::number<float>(*y, "y");
                if (const auto* z = find_key(*c, "z")) center.z = io::number<float>(*z, "z");
            }
            simulator.set_sphere_collider(index++, center, radius ? io::number<float>(*radius, "radius") : 0.f);
        }
    }
    if (const auto* constraints = find_key(physics, "constraints")) {
        for (const auto& element : constraints->items()) {
            const auto& constraint = element.value();
            require_object(constraint);
            const auto* from = find_key(constraint, "from");
            const auto* to = find_key(constraint, "to");
            const auto* length = find_key(constraint, "length");
            // An entry that lacks one of the three members is skipped and the rest are still
            // applied, whereas an entry that is not an object has already thrown above.
            if (from && to && length)
                simulator.set_constraint(from->get<std::string>(), to->get<std::string>(),
                                         io::number<float>(*length, "length"));
        }
    }
    if (const auto* in_mv = find_key(physics, "bones_in_mv_space")) simulator.set_bones_in_mv_space(in_mv->get<bool>());
    // Only "pose" changes the simulation type; other texts leave it alone. The field belongs to
    // the engine class and the cast is unchecked, so the simulator passed in has to be that class.
    if (const auto* sim_type = find_key(physics, "sim_type"))
        if (sim_type->get<std::string>() == "pose") static_cast<physics_simulator&>(simulator).sim_type = 1;
}

} // namespace

// Creates an entity in the scene and returns it as the engine class. The cast is not checked at
// run time, so it depends on `create_entity` producing that class. Entering the result in
// `m_entities` is left to the callers.
std::shared_ptr<entity> scene_json_deserializer_1::make_entity(const std::string& name) {
    return std::static_pointer_cast<entity>(m_scene->create_entity(name));
}

// Puts an entity into the layers named by its JSON object. Inline faces and morphs use it too,
// passing their own object, so their child entities do not take over the owner's layers from here.
void scene_json_deserializer_1::assign_layers(const std::shared_ptr<entity>& e, const json& object) {
    if (const json* layer = find_key(object, "layer")) {
        // A single "layer" wins: when both members are present, "layers" is not looked at. With
        // neither, the entity joins no layer here.
        e->add_into_layer(ensure_layer(layer->get<std::string>()));
    } else if (const json* layers = find_key(object, "layers")) {
        for (const auto& name : layers->get<std::vector<std::string>>()) e->add_into_layer(ensure_layer(name));
    }
}

// Builds a mesh instance whose "mesh" is a glTF file, a name in `m_meshes`, or else a mesh file to
// load now. A null result is not a failure: it tells `read_components` that there is nothing left
// to register or attach.
std::shared_ptr<interfaces::component>
scene_json_deserializer_1::read_mesh_instance(const std::string& key, const json& value,
                                              const std::shared_ptr<entity>& owner) {
    auto mesh_name = value.at("mesh").get<std::string>();
    if (io::is_model_file(mesh_name)) {
        // The model and its mesh instance were made by the glTF preload of the mesh section.
        if (owner) owner->add_component(io::lookup(m_components, owner->get_name() + "_mesh_mesh_instance"));
        // The component was attached above and is already in the table under its preload name, so
        // the caller must neither add it again nor enter it under `key`.
        return nullptr;
    }
    // A name missing from the table is taken as a file and loaded under a name made from the
    // owner: for entity "hat" the mesh becomes "hat_mesh". `mesh_name` is then switched to that
    // name, because the lookup below goes by table name and not by file.
    if (!io::contains(m_meshes, mesh_name)) {
        VNT_CHECK_TEXT(owner != nullptr, "No entity for mesh `" + mesh_name + "`");
        const std::string own_name = owner->get_name() + "_mesh";
        load_mesh_file(own_name, mesh_name, false);
        mesh_name = own_name;
    }
    const auto& mesh = io::lookup(m_meshes, mesh_name);
    const auto sub_geometries = mesh->get_sub_geometries();
    auto instance = interfaces::mesh_instance::create();
    instance->set_mesh(mesh);
    if (const json* materials = find_key(value, "materials")) {
        const auto names = materials->get<std::vector<std::string>>();
        // Materials match sub-geometries by position, up to the shorter of the two lists. An empty
        // name keeps its place but assigns nothing: ["skin", "", "eye"] gives the first and third
        // sub-geometry a material and leaves the second alone.
        for (std::size_t i = 0; i < sub_geometries.size() && i < names.size(); ++i)
            if (!names[i].empty())
                instance->set_sub_geometry_material(sub_geometries[i], io::lookup(m_materials, names[i]));
    } else {
        m_logger.warning("mesh instance %s doesn't have any attached material to mesh %s", key.c_str(),
                         mesh_name.c_str());
    }
    instance->set_visible(true);
    // The animation as a whole is optional, but once present it needs both "mode" and "name",
    // since `at` throws for a missing one.
    if (const json* animation = find_key(value, "animation")) {
        const auto mode = animation->at("mode").get<std::string>();
        const auto name = animation->at("name").get<std::string>();
        instance->animation_change(name, animation_mode(mode));
    }
    // "physics" is read only if the instance has a simulator; otherwise the settings are ignored
    // without a message.
    if (auto simulator = instance->get_physics_simulator())
        if (const json* physics = find_key(value, "physics")) apply_physics(*simulator, *physics);
    return instance->as_component();
}

// Builds a face tracker whose "face" is either the name of an entry in `m_faces` or an object
// describing the face in place. The inline forms derive their names from the owning entity and add
// children to it, which is why they are refused when `owner` is null.
std::shared_ptr<interfaces::component>
scene_json_deserializer_1::read_face_tracker(const std::string& key, const json& value,
                                             const std::shared_ptr<entity>& owner) {
    auto tracker = interfaces::face_tracker::create();
    const json* face = find_key(value, "face");
    VNT_CHECK_TEXT(face != nullptr, "Unspecified face in face_tracker " + key + ": face_it != component.value().end()");
    if (face->is_string()) {
        tracker->set_face(io::lookup(m_faces, face->get<std::string>()));
    } else {
        require_object(*face);
        if (!owner) VNT_THROW("Inline faces and morphs need an owning entity: `" + key + "`");
        tracker->set_face(read_inline_face(owner, *face));
    }
    if (const json* morph = find_key(value, "face_morphing")) {
        require_object(*morph);
        if (!owner) VNT_THROW("Inline faces and morphs need an owning entity: `" + key + "`");
        // The returned morph can be dropped: `read_inline_morph` has already put it in `m_morphs`
        // and hung a child entity with the morphing component on the owner.
        read_inline_morph(owner, *morph);
    }
    // Counted last, so a tracker whose face or morph failed to read does not raise the number.
    ++m_face_tracker_count;
    return tracker->as_component();
}

// Builds a morphing component for a morph that is already in `m_morphs`, so the morphs must be
// read before the components that refer to them.
std::shared_ptr<interfaces::component> scene_json_deserializer_1::read_face_morphing(const std::string& key,
                                                                                     const json& value) {
    const json* morph_name = find_key(value, "morph");
    VNT_CHECK_TEXT(morph_name != nullptr,
                   "Unspecified morph in face morphing " + key + ": morph_it != component.value().end()");
    const auto& morph = io::lookup(m_morphs, morph_name->get<std::string>());
    // The type comes from the morph and not from the JSON, which keeps the component and its morph
    // of one kind and makes the beauty conversion below apply to beauty morphings alone.
    auto morphing = interfaces::face_morphing::create(morph->get_morphing_type());
    if (morph->get_morphing_type() == interfaces::morphing_type::BEAUTY) {
        const float eyes = io::number_at<float>(value, "eyes_weight");
        const float nose = io::number_at<float>(value, "nose_weight");
        const float face = io::number_at<float>(value, "face_weight");
        auto beauty = morphing->as_beauty_morphing();
        beauty->set_eyes_weight(eyes);
        beauty->set_nose_weight(nose);
        beauty->set_face_weight(face);
    }
    morphing->set_morphing(morph);
    if (const json* weight = find_key(value, "weight")) morphing->set_weight(io::number<float>(*weight, "weight"));
    return morphing->as_component();
}

// Reads the "components" object into `m_components` and, when `owner` is given, attaches each
// component to it. With a null owner the components are only entered in the table, from which
// `read_entities` can pick them by name.
void scene_json_deserializer_1::read_components(const json& object, const std::shared_ptr<entity>& owner) {
    const json* section = find_key(object, "components");
    if (!section) return;
    for (const auto& member : section->items()) {
        const std::string& key = member.key();
        const json& value = member.value();
        const json* type_value = find_key(value, "type");
        // Without a "type" the key itself names the type: "face_tracker": {...} and "left":
        // {"type": "face_tracker", ...} both make a face tracker, entered as "face_tracker" and
        // "left".
        const std::string type = type_value ? type_value->get<std::string>() : key;
        std::shared_ptr<interfaces::component> component;
        if (type == "mesh_instance") {
            component = read_mesh_instance(key, value, owner);
            if (!component) continue;
        } else if (type == "face_tracker") {
            component = read_face_tracker(key, value, owner);
        } else if (type == "face_morphing") {
            component = read_face_morphing(key, value);
        } else if (type == "transformation_3d") {
            auto transformation = interfaces::transformation_3d::create();
            // All three vectors are required, and they are read before the first setter runs. The
            // component's key is passed along so that the message for a short array tells which
            // component is meant.
            const auto rotation = vec3_at(value, "rotation", key);
            const auto scale = vec3_at(value, "scale", key);
            const auto translation = vec3_at(value, "translation", key);
            transformation->set_rotation(rotation);
            transformation->set_scale(scale);
            transformation->set_translation(translation);
            component = transformation->as_component();
        } else if (type == "hand_tracker") {
            auto tracker = interfaces::hand_tracker::create();
            const json* tracking = find_key(value, "tracking_type");
            VNT_CHECK_TEXT(tracking != nullptr, "Unspecified tracking_type in hand_tracker " + key +
                                                    ": tracker_type != component.value().end()");
            const auto text = tracking->get<std::string>();
            using interfaces::hand_tracker_type;
            // A text other than the three compared here selects HAND_SKELET and raises no error;
            // only a missing "tracking_type" does.
            tracker->set_type(text == "ring"        ? hand_tracker_type::RING
                              : text == "tex_nails" ? hand_tracker_type::TEX_NAILS
                              : text == "watch"     ? hand_tracker_type::WATCH
                                                    : hand_tracker_type::HAND_SKELET);
            const json* hand = find_key(value, "hand");
            VNT_CHECK_TEXT(hand != nullptr,
                           "Unspecified hand in hand_tracker " + key + ": hand_it != component.value().end()");
            tracker->set_hand(io::lookup(m_hands, hand->get<std::string>()));
            component = tracker->as_component();
        } else if (type == "body_tracker") {
            auto tracker = interfaces::body_tracker::create();
            const json* tracking = find_key(value, "tracking_type");
            VNT_CHECK_TEXT(tracking != nullptr, "Unspecified tracking_type in body_tracker " + key +
                                                    ": tracker_type != component.value().end()");
            const json* index = find_key(value, "body_index");
            VNT_CHECK_TEXT(index != nullptr,
                           "Unspecified index in body_tracker " + key + ": index_it != component.value().end()");
            // "tracking_type" must be present, but only "landmarks" sets a type; with another text
            // the tracker keeps the type it was created with.
            if (tracking->get<std::string>() == "landmarks") tracker->set_type(0);
            tracker->set_index(io::number<int32_t>(*index, "body_index"));
            component = tracker->as_component();
        } else {
            VNT_THROW("invalid component type: " + type);
        }
        // `emplace` keeps an existing entry. If two entities both have an inline "face_tracker",
        // the table holds the first one, while each entity still gets its own component on the
        // next line.
        m_components.emplace(key, component);
        if (owner) owner->add_component(component);
    }
}

// Makes a face named after the owner, such as "head_face" for "head". If the object has a mesh, it
// also makes a child entity that draws it, so one JSON object yields a face, a mesh instance and
// an entity.
std::shared_ptr<interfaces::face> scene_json_deserializer_1::read_inline_face(const std::shared_ptr<entity>& owner,
                                                                              const json& object) {
    const std::string name = owner->get_name() + "_face";
    const json* index = find_key(object, "index");
    const json* mesh_file = find_key(object, "mesh");
    VNT_CHECK_TEXT(index != nullptr, "Unspecified index in face " + name + ": index_it != face.end()");
    // A "mesh" of null counts as absent. The face then comes from `create_empty_face`, and neither
    // a child entity nor "entity_name" is needed.
    const bool with_mesh = mesh_file && !mesh_file->is_null();
    auto& manager = assets();
    auto face = with_mesh ? manager.create_face(name) : manager.create_empty_face(name);
    face->set_index(io::number<int32_t>(*index, "index"));
    if (with_mesh) {
        const auto file = mesh_file->get<std::string>();
        // The table key is built from the file and not from the owner: "face.obj" becomes
        // "face.obj_mesh". Faces that name the same file therefore share one loaded mesh.
        const std::string mesh_name = file + "_mesh";
        const json* entity_name = find_key(object, "entity_name");
        VNT_CHECK_TEXT(entity_name != nullptr,
                       "Unspecified entity_name in face " + name + ": entity_name_it != face.end()");
        const auto child_name = entity_name->get<std::string>();
        if (!io::contains(m_meshes, mesh_name)) load_mesh_file(mesh_name, file, false);
        const auto& mesh = io::lookup(m_meshes, mesh_name);
        auto child = make_entity(child_name);
        auto instance = interfaces::mesh_instance::create();
        // The face and the child's mesh instance are given the same mesh object, so what the child
        // draws is the mesh the face refers to.
        face->set_face_mesh(mesh);
        instance->set_mesh(mesh);
        instance->set_visible(true);
        child->add_component(instance->as_component());
        owner->add_child(child);
        // Same pairing by position as in `read_mesh_instance`, but missing materials are accepted
        // here without a warning.
        if (const json* materials = find_key(object, "materials")) {
            const auto names = materials->get<std::vector<std::string>>();
            const auto sub_geometries = mesh->get_sub_geometries();
            for (std::size_t i = 0; i < sub_geometries.size() && i < names.size(); ++i)
                if (!names[i].empty())
                    instance->set_sub_geometry_material(sub_geometries[i], io::lookup(m_materials, names[i]));
        }
        assign_layers(child, object);
        m_entities.emplace(child_name, child);
    }
    m_faces.emplace(name, face);
    return face;
}

// Makes a morph and a face morphing component for it, and places the component on a new child of
// the owner. The morph is returned as well as being stored in `m_morphs`.
std::shared_ptr<interfaces::morphing> scene_json_deserializer_1::read_inline_morph(const std::shared_ptr<entity>& owner,
                                                                                   const json& object) {
    using interfaces::morphing_type;
    morphing_type type;
    // The type follows from which member exists, tested in this order. An object with both
    // "beauty" and "mesh" is a beauty morph, and its mesh is never loaded.
    if (find_key(object, "beauty"))
        type = morphing_type::BEAUTY;
    else if (find_key(object, "mesh"))
        type = morphing_type::MESH;
    else if (find_key(object, "lips"))
        type = morphing_type::LIPS;
    else
        VNT_THROW("invalid morph type in morph ");
    const std::string owner_name = owner->get_name();
    std::shared_ptr<interfaces::mesh> warp;
    if (type == morphing_type::MESH) {
        const auto file = find_key(object, "mesh")->get<std::string>();
        // The text is first tried as a table name, so it may name a mesh read earlier. A freshly
        // loaded mesh is entered under the file text too, which lets a later morph with the same
        // file find it instead of loading it again.
        if (auto found = m_meshes.find(file); found != m_meshes.end()) {
            warp = found->second;
        } else {
            warp = load_mesh_file(owner_name + "_mesh_morph", file, false);
            m_meshes.emplace(file, warp);
        }
    }
    const std::string name = owner_name + "_morph";
    auto morph = assets().create_morph(name, type);
    // Only the MESH type fills `warp`; for beauty and lips morphs it is still null and the call is
    // left out.
    if (warp) morph->set_warp_mesh(warp);
    // Assignment replaces an earlier morph of the same name, whereas the faces and entities of
    // this reader are entered with `emplace`, which keeps the earlier one.
    m_morphs[name] = morph;
    auto morphing = interfaces::face_morphing::create(type);
    if (type == morphing_type::BEAUTY) {
        auto beauty = morphing->as_beauty_morphing();
        // Each weight is optional, and an absent one leaves the value the morphing was created
        // with.
        if (const json* w = find_key(object, "eyes_weight"))
            beauty->set_eyes_weight(io::number<float>(*w, "eyes_weight"));
        if (const json* w = find_key(object, "nose_weight"))
            beauty->set_nose_weight(io::number<float>(*w, "nose_weight"));
        if (const json* w = find_key(object, "face_weight"))
            beauty->set_face_weight(io::number<float>(*w, "face_weight"));
    }
    // The child entity has the same name as the morph, for example "head_morph" for both. They do
    // not collide, because entities and morphs are kept in separate tables.
    auto child = make_entity(name);
    morphing->set_morphing(morph);
    child->add_component(morphing->as_component());
    owner->add_child(child);
    assign_layers(child, object);
    m_entities.emplace(name, child);
    return morph;
}

// Creates the configured entities, then one further entity per on-face material. It draws on the
// component, material and layer tables, so those must be filled first. Without an "entities"
// section it returns before either step.
void scene_json_deserializer_1::read_entities(const json& root) {
    const json* section = find_key(root, "entities");
    if (!section) return;
    for (const auto& member : section->items()) {
        const std::string& name = member.key();
        const json& value = member.value();
        auto e = make_entity(name);
        require_object(value);
        if (const json* components = find_key(value, "components")) {
            // In the list form the values are names of components in `m_components`. A lone string
            // works in the same loop, because the JSON library iterates a plain value as one
            // element: "components": "hat" attaches the component "hat".
            if (components->is_array() || components->is_string()) {
                for (const auto& listed : components->items())
                    e->add_component(io::lookup(m_components, listed.value().get<std::string>()));
            } else {
                // In the object form the components are defined in place. The whole entity object
                // is passed, since `read_components` looks up "components" itself.
                read_components(value, e);
            }
        }
        assign_layers(e, value);
        if (const json* active = find_key(value, "active")) e->set_active(active->get<bool>());
        if (const json* legacy = find_key(value, "add_to_legacy_entities_list"); legacy && legacy->get<bool>())
            m_legacy_entities.push_back(e);
        e->set_serializable(true);
        m_entities.emplace(name, e);
    }
    for (const auto& material : m_on_face_materials) {
        const std::string name = material->get_name();
        // A material with "retouch" anywhere in its name gets no entity from this loop.
        if (name.find("retouch") != std::string::npos) continue;
        const auto marker = name.find("shaders/");
        // The layer name is what follows the first "shaders/", which is 8 characters long:
        // "fx/shaders/glow" gives "glow". A name without that part is used whole.
        const std::string layer_name = marker == std::string::npos ? name : name.substr(marker + 8);
        auto e = make_entity(name);
        // The entity carries the full material name but joins the layer of the shortened one. That
        // layer is looked up and not made through `ensure_layer`, so it has to be in `m_layers` by
        // now.
        e->add_into_layer(io::lookup(m_layers, layer_name));
        m_entities.emplace(name, e);
        m_on_face_entities.push_back(e);
    }
}

} // namespace vnt
