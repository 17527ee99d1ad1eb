// The eye and line layers: the eyeliner, eyeshadow and lash line (Makeup), the brow colour (Brows),
// the lip liner (LipsLiner) in the multiplying draw the lipstick and blush use ("face_makeup",
// face_layers.js: one draw over the face for all of them), and the iris colour, the
// sclera's whitening and the iris' flare (Eyes) in one screening draw ("eye_light", on the iris the
// eye segmentation finds in each frame), both over the
// face mesh of every tracked face (faces.js); the lashes also draw their hairs on the engine's
// lashes mesh ("eye_lashes", alpha-blended over the lash line). A layer whose colour is missing or
// whose amount is 0 or less adds nothing; a draw whose layers all add nothing is switched off.

var assets = vnt.scene.getAssetManager();
var faces = require('./faces.js');

// Declared by the draws' own materials; the look map and the folded draw read them too (faces.js,
// look_map.js).
var makeupParameters = ['liner_color', 'shadow_color', 'lashes_color', 'brows_color', 'lip_liner_color'].map(
    function (name) { return faces.parameter(['face_makeup'], name); });
// On while these layers or the lipstick and blush are on (faces.js).
var makeupDraw = faces.draw('face_makeup', 'lines');

var irisColour = faces.parameter(['eye_light'], 'iris_color');
var eyeLight = faces.parameter(['eye_light'], 'eye_light');
var lightDraw = faces.draw('eye_light');
// The eye segmentation's iris masks of the first face, which the eyes' light draws on: the engine
// runs the segmentation only while a mask asks for it, so they are switched with the draw.
var irisMasks = ['iris_left', 'iris_right'].map(function (name) {
    var image = assets.findImage(name);
    var mask = image ? image.asSegmentationMask() : null;
    if (!mask) vnt.log('no iris mask "' + name + '": the eyes\' light goes on the iris of a gaze ahead');
    return mask;
}).filter(function (m) { return m; });

var lashesDraw = faces.draw('eye_lashes');

function clamp01(v) {
    return Math.min(1, Math.max(0, v));
}

// {color, amount} into [r, g, b, amount]; amount 0 when there is nothing to draw.
function layer(setting) {
    var c = setting && setting.color;
    var amount = setting ? Number(setting.amount) : 0;
    if (!c || !(amount > 0)) return [1, 1, 1, 0];
    var channel = function (v) { return clamp01(isFinite(v) ? v : 1); };
    return [channel(c[0]), channel(c[1]), channel(c[2]), Math.min(1, amount)];
}

// A strength of 0..1 (anything else not a positive number is 0).
function strength(value) {
    var x = Number(value);
    return x > 0 ? Math.min(1, x) : 0;
}

var last = null;
// Brings the three draws up to date with the settings objects `parts` (makeup.js's exports).
function refresh(parts) {
    var makeup = parts.Makeup.settings;
    var lines = [makeup.eyeliner, makeup.eyeshadow, makeup.lashes, parts.Brows.settings.color,
                 parts.LipsLiner.settings.color].map(layer);
    var eyes = parts.Eyes.settings;
    var iris = layer(eyes.color);
    var whitening = strength(eyes.whitening);
    var flare = strength(eyes.flare);
    var now = JSON.stringify([lines, iris, whitening, flare]);
    if (now === last) return;
    last = now;
    lines.forEach(function (l, i) { makeupParameters[i].setVector4(new vnt.Vec4(l[0], l[1], l[2], l[3])); });
    makeupDraw.setActive(lines.some(function (l) { return l[3] > 0; }));
    irisColour.setVector4(new vnt.Vec4(iris[0], iris[1], iris[2], iris[3]));
    eyeLight.setVector4(new vnt.Vec4(whitening, flare, 0, 0));
    var light = iris[3] > 0 || whitening > 0 || flare > 0;
    lightDraw.setActive(light);
    irisMasks.forEach(function (m) { m.setActive(light); });
    var lashes = lines[2];
    lashesDraw.setActive(lashes[3] > 0);
}

module.exports = {refresh: refresh};
