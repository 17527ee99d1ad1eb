// The face shape: the fields of FaceMorph.face/nose/eyes/eyebrows/lips (makeup.js keeps them) become
// the weights of the morphs below the face tracker entity "face0", drawn by the layer "shape" over
// the finished frame (each face its own copies):
//   shape_lips    the engine's lips morph: its weight moves the lips outwards from the mouth
//   shape_<name>  mesh morphs, each a warp mesh of one feature (shape/<name>.skm2, made by
//                 tools/makeup_data/make_makeup_data.py): at weight 1 the feature moves as its name
//                 says (about 2 to 9 mm, the README's table), at -1 the other way
// Each field is -1..1 (clamped; 0 leaves the face as it is) and adds its value times a factor to the
// drives FIELDS names; a drive is clamped to -1..1, and a morph whose drives are all 0 is switched
// off, so with every field 0 the layer draws no warp at all. Where two morphs cover the same face
// points the engine's warp field keeps one of them there, so settings of one feature do not add up;
// each field therefore drives one morph (a field of two features has a sculpt of its own).

// Every tracked face has its own copy of each morph: "<name>" below "face0", "<name>_1" below
// "face1" (config.json); the script sets them together.
var root = vnt.scene.getRoot();
var faces = ['face0', 'face1'].map(function (name) { return root.findChildByName(name); });
var tracking = require('./faces.js'); // a morph on keeps the faces tracked

function morphing(name) {
    var copies = [];
    faces.forEach(function (face, i) {
        var entity = face ? face.findChildByName(i === 0 ? name : name + '_' + i) : null;
        if (!entity) {
            vnt.log('face' + i + ' has no morph "' + name + '": that face goes without it');
            return;
        }
        copies.push({entity: entity, component: entity.getComponent(vnt.ComponentType.FACE_MORPHING).asFaceMorphing()});
    });
    return {
        setActive: function (on) {
            copies.forEach(function (c) { c.entity.setActive(on); });
            tracking.use('shape:' + name, on);
        },
        setWeight: function (v) { copies.forEach(function (c) { c.component.setWeight(v); }); }
    };
}

var lips = morphing('shape_lips');

// The drives: name -> the morph it belongs to and how a drive value reaches the engine. The lips
// morph's table moves a lip point at most 1.5 mm at weight 1, too little to be seen: its drive is
// handed on times LIPS_GAIN.
var LIPS_GAIN = 2.6;
var MESH_MORPHS = ['eyes_apart', 'eyes_up', 'eyes_taller', 'upper_lids_up', 'lower_lids_down', 'eye_corners_down',
                   'brows_up', 'brows_apart', 'brows_arched', 'nose_wider', 'nose_longer', 'nose_tip_up',
                   'nose_tip_wider', 'nose_bridge_narrower', 'mouth_wider', 'mouth_up', 'lips_thicker',
                   'mouth_corners_up', 'jaw_inwards', 'cheeks_inwards', 'cheekbones_inwards', 'chin_up',
                   'chin_narrower', 'forehead_up', 'face_narrower', 'v_shape', 'mouth_rounder',
                   'mouth_corners_out_up', 'eyes_larger'];
var MORPHS = [lips];
var DRIVES = {
    lips: {morph: lips, set: function (v) { lips.setWeight(LIPS_GAIN * v); }}
};
MESH_MORPHS.forEach(function (name) {
    var m = morphing('shape_' + name);
    MORPHS.push(m);
    DRIVES[name] = {morph: m, set: function (v) { m.setWeight(v); }};
});

// Group -> field -> [[drive, factor], ...]: at +1 each field moves its feature the way its name says.
var FIELDS = {
    face: {
        narrowing: [['face_narrower', 1]],
        v_shape: [['v_shape', 1]],
        cheekbones_narrowing: [['cheekbones_inwards', 1]],
        cheeks_narrowing: [['cheeks_inwards', 1]],
        jaw_narrowing: [['jaw_inwards', 1]],
        chin_shortening: [['chin_up', 1]],
        chin_narrowing: [['chin_narrower', 1]],
        sunken_cheeks: [['cheeks_inwards', 0.6]],
        cheeks_jaw_narrowing: [['face_narrower', 0.7]],
        jaw_wide_thin: [['jaw_inwards', -1]],
        chin: [['chin_up', -1]],
        forehead: [['forehead_up', 1]]
    },
    nose: {
        width: [['nose_wider', 1]],
        length: [['nose_longer', 1]],
        tip_width: [['nose_tip_wider', 1]],
        down_up: [['nose_tip_up', 1]],
        sellion: [['nose_bridge_narrower', 1]]
    },
    eyes: {
        rounding: [['eyes_taller', 1]],
        enlargement: [['eyes_larger', 1]],
        height: [['eyes_up', 1]],
        spacing: [['eyes_apart', 1]],
        squint: [['eyes_taller', -1]],
        lower_eyelid_pos: [['lower_lids_down', 1]],
        lower_eyelid_size: [['lower_lids_down', 0.6]],
        down: [['eye_corners_down', 1]],
        eyelid_upper: [['upper_lids_up', 1]],
        eyelid_lower: [['lower_lids_down', -1]]
    },
    eyebrows: {
        spacing: [['brows_apart', 1]],
        height: [['brows_up', 1]],
        bend: [['brows_arched', 1]]
    },
    lips: {
        size: [['lips', 1]],
        height: [['mouth_up', 1]],
        thickness: [['lips_thicker', 1]],
        smile: [['mouth_corners_up', 1]],
        shape: [['mouth_rounder', 1]],
        mouth_size: [['mouth_wider', 1]],
        sharp: [['mouth_corners_out_up', 1]]
    }
};

function clamp(v) {
    v = Number(v);
    return isFinite(v) ? Math.min(1, Math.max(-1, v)) : 0;
}

var last = null;
// Brings the morphs up to date with parts.FaceMorph (makeup.js's settings object).
function refresh(parts) {
    var settings = parts.FaceMorph.settings;
    var values = {};
    Object.keys(DRIVES).forEach(function (name) { values[name] = 0; });
    Object.keys(FIELDS).forEach(function (group) {
        var given = settings[group] || {};
        Object.keys(FIELDS[group]).forEach(function (field) {
            var v = clamp(given[field]);
            FIELDS[group][field].forEach(function (drive) { values[drive[0]] += v * drive[1]; });
        });
    });
    var now = JSON.stringify(values);
    if (now === last) return;
    last = now;
    var active = [];
    Object.keys(DRIVES).forEach(function (name) {
        var drive = DRIVES[name];
        var v = Math.min(1, Math.max(-1, values[name]));
        drive.set(v);
        if (v !== 0 && active.indexOf(drive.morph) < 0) active.push(drive.morph);
    });
    MORPHS.forEach(function (m) { m.setActive(active.indexOf(m) >= 0); });
}

module.exports = {refresh: refresh, FIELDS: FIELDS};
