// The built-in registry: every feature class the recognizer knows, in task order, with what it
// depends on. Entries of classes that this build does not contain have no factory.
#include <initializer_list>
#include <memory>
#include <vector>

#include "vnt/recognizer/internal/features/body/body_box.hpp"
#include "vnt/recognizer/internal/features/body/pose_estimation.hpp"
#include "vnt/recognizer/internal/features/face/actionunits.hpp"
#include "vnt/recognizer/internal/features/face/beauty_preproc.hpp"
#include "vnt/recognizer/internal/features/face/brows_segm.hpp"
#include "vnt/recognizer/internal/features/face/eye_segmentation.hpp"
#include "vnt/recognizer/internal/features/face/eyes.hpp"
#include "vnt/recognizer/internal/features/face/face_detector_nn.hpp"
#include "vnt/recognizer/internal/features/face/face_attributes.hpp"
#include "vnt/recognizer/internal/features/face/face_match.hpp"
#include "vnt/recognizer/internal/features/face/face_acne.hpp"
#include "vnt/recognizer/internal/features/face/face_masks.hpp"
#include "vnt/recognizer/internal/features/face/face_reconstruction.hpp"
#include "vnt/recognizer/internal/features/face/frx_prior_nn.hpp"
#include "vnt/recognizer/internal/features/face/landmark_detector_nn.hpp"
#include "vnt/recognizer/internal/features/face/lips_shine.hpp"
#include "vnt/recognizer/internal/features/face/pulse.hpp"
#include "vnt/recognizer/internal/features/face/ruler.hpp"
#include "vnt/recognizer/internal/features/feature_classes.hpp"
#include "vnt/recognizer/internal/features/feature_dep_injector.hpp"
#include "vnt/recognizer/internal/features/frx/frx_meta.hpp"
#include "vnt/recognizer/internal/features/hands/hand_detector.hpp"
#include "vnt/recognizer/internal/features/hands/hand_gestures.hpp"
#include "vnt/recognizer/internal/features/hands/hand_skelet.hpp"
#include "vnt/recognizer/internal/features/hands/ring.hpp"
#include "vnt/recognizer/internal/features/hands/watch.hpp"
#include "vnt/recognizer/internal/features/nails/nails.hpp"
#include "vnt/recognizer/internal/features/nails/textured_nails.hpp"
#include "vnt/recognizer/internal/features/other/acne_activators.hpp"
#include "vnt/recognizer/internal/features/other/activators.hpp"
#include "vnt/recognizer/internal/features/other/background.hpp"
#include "vnt/recognizer/internal/features/other/body_segmentation.hpp"
#include "vnt/recognizer/internal/features/other/glasses.hpp"
#include "vnt/recognizer/internal/features/other/hair_segmentation.hpp"
#include "vnt/recognizer/internal/features/other/hair_strand.hpp"
#include "vnt/recognizer/internal/features/other/light_correction.hpp"
#include "vnt/recognizer/internal/features/other/reconstruction_owners.hpp"
#include "vnt/recognizer/internal/features/other/skin_segm.hpp"
#include "vnt/recognizer/internal/features/other/triggers.hpp"
#include "vnt/recognizer/internal/registry.hpp"
#include "vnt/utils/type_id.hpp"

namespace vnt::features {

namespace {

using nn::dummy_runner;
using nn::tflite_runner;

template <typename T>
uint64_t id_of() {
    return identified_class<unsigned int, T>::get_id();
}

feature_entry entry(uint64_t id, const char* name, std::initializer_list<uint64_t> dependencies) {
    feature_entry e;
    e.id = id;
    e.name = name;
    std::size_t i = 0;
    for (const auto dependency : dependencies) e.dependencies.at(i++) = dependency;
    return e;
}

// A class of a later part of the engine: known by id, name and dependencies only.
template <typename T>
feature_entry declared(const char* name, std::initializer_list<uint64_t> dependencies = {}) {
    return entry(id_of<T>(), name, dependencies);
}

// A class built without arguments.
template <typename T>
feature_entry built(const char* name, std::initializer_list<uint64_t> dependencies = {}) {
    auto e = entry(id_of<T>(), name, dependencies);
    e.factory = [](options_storage&) -> std::shared_ptr<interfaces::feature> { return std::make_shared<T>(); };
    return e;
}

// A class built with the recognizer's options.
template <typename T>
feature_entry with_options(const char* name, std::initializer_list<uint64_t> dependencies = {}) {
    auto e = entry(id_of<T>(), name, dependencies);
    e.factory = [](options_storage& options) -> std::shared_ptr<interfaces::feature> {
        return std::make_shared<T>(options);
    };
    return e;
}

// Gives the registered entry of T the factory of `made` (built or with_options).
template <typename T>
void attach(std::vector<feature_entry>& registry, const feature_entry& made) {
    for (auto& e : registry)
        if (e.id == id_of<T>()) e.factory = made.factory;
}

} // namespace

void register_builtin_features(std::vector<feature_entry>& registry) {
    const auto frx = id_of<frx_meta>();
    const auto eyes_correction = id_of<eyes_correction_activator>();
    const auto lips_correction = id_of<lips_correction_activator>();
    const auto units = id_of<actionunits>();
    const auto skin = id_of<skin_segm<tflite_runner>>();
    const auto hands = id_of<hand_skelet<tflite_runner>>();

    registry.insert(
        registry.end(),
        {
            built<eyes_correction_activator>("eyes_correction_activator"),
            built<lips_correction_activator>("lips_correction_activator"),
            built<face_mesh_correction_activator>("face_mesh_correction_activator"),
            built<ears_correction_activator>("ears_correction_activator"),
            built<actionunits_antijitter_activator>("actionunits_antijitter_activator"),
            with_options<frx_meta>("frx_meta"),
            with_options<face_detector_nn<tflite_runner>>("face_detector_nn<tflite_runner>"),
            with_options<frx_prior_nn<tflite_runner>>("frx_prior_nn<tflite_runner>",
                                                      {id_of<face_detector_nn<tflite_runner>>()}),
            with_options<landmark_detector_nn<tflite_runner>>("landmark_detector_nn<tflite_runner>",
                                                              {id_of<frx_prior_nn<tflite_runner>>()}),
            built<background<tflite_runner>>("background<tflite_runner>"),
            built<hair_segmentation<tflite_runner>>("hair_segmentation<tflite_runner>"),
            built<face_skin_segm<tflite_runner>>("face_skin_segm<tflite_runner>", {frx}),
            built<skin_segm<tflite_runner>>("skin_segm<tflite_runner>", {id_of<face_skin_segm<tflite_runner>>()}),
            built<body_segmentation<tflite_runner>>("body_segmentation<tflite_runner>"),
            declared<actionunits>("actionunits", {frx, eyes_correction, lips_correction}),
            built<open_mouth>("open_mouth", {units}),
            built<smile>("smile", {units}),
            built<raised_brows>("raised_brows", {units}),
            built<shifted_brows>("shifted_brows", {units}),
            built<eyes_closed>("eyes_closed", {units}),
            built<hair_strand>("hair_strand", {id_of<hair_segmentation<tflite_runner>>()}),
            declared<eyes>("eyes", {frx}),
            declared<ruler>("ruler", {id_of<eyes>()}),
            declared<pulse>("pulse", {frx}),
            declared<acne_detector>("acne_detector", {frx}),
            declared<face_reconstruction<tflite_runner>>("face_reconstruction<tflite_runner>", {frx, skin}),
            declared<acne_feature_injector>("feature_dep_injector<face_reconstruction<tflite_runner>, acne_detector>",
                                            {frx, skin, id_of<acne_detector>()}),
            declared<occlusion<dummy_runner>>("occlusion<dummy_runner>", {frx}),
            built<eye_segmentation<tflite_runner>>("eye_segmentation<tflite_runner>", {frx}),
            built<lips_segm<tflite_runner>>("lips_segm<tflite_runner>", {frx}),
            built<face_segm<tflite_runner>>("face_segm<tflite_runner>", {frx}),
            built<brows_segm>("brows_segm", {frx}),
            declared<glasses>("glasses", {frx}),
            declared<eyebags<dummy_runner>>("eyebags<dummy_runner>", {frx}),
            declared<eyebags_inpaint>("eyebags_inpaint", {id_of<eyebags<dummy_runner>>(), frx}),
            declared<face_acne<tflite_runner>>("face_acne<tflite_runner>", {frx}),
            declared<face_acne_inpaint>("face_acne_inpaint", {id_of<face_acne<tflite_runner>>(), frx}),
            declared<acne_eyebags>("acne_eyebags",
                                   {id_of<eyebags<dummy_runner>>(), id_of<face_acne<tflite_runner>>(), frx}),
            built<body_box<tflite_runner>>("body_box<tflite_runner>"),
            built<pose_estimation<tflite_runner>>("pose_estimation<tflite_runner>"),
            built<hand_detector<tflite_runner>>("hand_detector<tflite_runner>"),
            with_options<hand_skelet<tflite_runner>>("hand_skelet<tflite_runner>"),
            built<hand_gestures<tflite_runner>>("hand_gestures<tflite_runner>", {hands}),
            declared<nails<tflite_runner>>("nails<tflite_runner>"),
            declared<lips_shine>("lips_shine", {id_of<lips_segm<tflite_runner>>()}),
            built<neck_segm<tflite_runner>>("neck_segm<tflite_runner>", {frx}),
            declared<beauty_preproc>("beauty_preproc",
                                     {id_of<eye_segmentation<tflite_runner>>(), id_of<face_segm<tflite_runner>>(),
                                      id_of<brows_segm>(), id_of<lips_segm<tflite_runner>>(),
                                      id_of<neck_segm<tflite_runner>>(), frx, eyes_correction, lips_correction}),
            declared<ring<tflite_runner>>("ring<tflite_runner>", {hands}),
            declared<textured_nails<tflite_runner>>("textured_nails<tflite_runner>",
                                                    {hands, id_of<nails<tflite_runner>>()}),
            declared<light_correction>("light_correction", {id_of<eye_segmentation<tflite_runner>>()}),
            declared<watch<tflite_runner>>("watch<tflite_runner>"),
            declared<face_match<tflite_runner>>("face_match<tflite_runner>", {frx}),
            declared<face_attributes<tflite_runner>>(
                "face_attributes<tflite_runner>",
                {frx, id_of<eye_segmentation<tflite_runner>>(), id_of<hair_segmentation<tflite_runner>>(),
                 id_of<face_skin_segm<tflite_runner>>(), id_of<brows_segm>(), id_of<lips_segm<tflite_runner>>(),
                 id_of<face_segm<tflite_runner>>()}),
        });

    // Face attributes.
    attach<eyes>(registry, built<eyes>("eyes"));
    attach<ruler>(registry, built<ruler>("ruler"));
    attach<light_correction>(registry, with_options<light_correction>("light_correction"));
    attach<occlusion<dummy_runner>>(registry, built<occlusion<dummy_runner>>("occlusion<dummy_runner>"));
    attach<glasses>(registry, with_options<glasses>("glasses"));
    attach<pulse>(registry, built<pulse>("pulse"));
    attach<actionunits>(registry, built<actionunits>("actionunits"));

    // Nails, rings and watches.
    attach<nails<tflite_runner>>(registry, built<nails<tflite_runner>>("nails<tflite_runner>"));
    attach<ring<tflite_runner>>(registry, built<ring<tflite_runner>>("ring<tflite_runner>"));
    attach<watch<tflite_runner>>(registry, built<watch<tflite_runner>>("watch<tflite_runner>"));
    attach<textured_nails<tflite_runner>>(registry,
                                          built<textured_nails<tflite_runner>>("textured_nails<tflite_runner>"));

    // Lips shine and the acne and eye-bag activators.
    attach<lips_shine>(registry, built<lips_shine>("lips_shine"));
    attach<acne_detector>(registry, built<acne_detector>("acne_detector"));
    attach<eyebags<dummy_runner>>(registry, built<eyebags<dummy_runner>>("eyebags<dummy_runner>"));

    // Beauty.
    attach<beauty_preproc>(registry, built<beauty_preproc>("beauty_preproc"));
    attach<face_reconstruction<tflite_runner>>(
        registry, built<face_reconstruction<tflite_runner>>("face_reconstruction<tflite_runner>"));
    attach<face_acne<tflite_runner>>(registry, built<face_acne<tflite_runner>>("face_acne<tflite_runner>"));
    attach<face_acne_inpaint>(registry, built<face_acne_inpaint>("face_acne_inpaint"));
    attach<eyebags_inpaint>(registry, built<eyebags_inpaint>("eyebags_inpaint"));
    attach<acne_eyebags>(registry, built<acne_eyebags>("acne_eyebags"));
    attach<acne_feature_injector>(
        registry,
        built<acne_feature_injector>("feature_dep_injector<face_reconstruction<tflite_runner>, acne_detector>"));

    // Face match and face attributes.
    attach<face_match<tflite_runner>>(registry, built<face_match<tflite_runner>>("face_match<tflite_runner>"));
    attach<face_attributes<tflite_runner>>(registry,
                                           built<face_attributes<tflite_runner>>("face_attributes<tflite_runner>"));
}

} // namespace vnt::features
