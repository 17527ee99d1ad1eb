// The face layers: what the settings objects of makeup.js hold becomes the parameters of the
// multiplying face draw ("face_makeup", a child of every face tracker entity: faces.js; the eye and
// line layers of eye_layers.js multiply in the same draw). A layer whose colour is missing or whose
// amount is 0 or less adds nothing; with every layer of the draw at nothing it is switched off, so
// the frame costs what the colour filter costs.
//
// Drawn today: the lipstick (matt a tint; satin and glossy the tint and a highlight on the lips,
// glossy the brighter; any other type name draws as matt and says so once in the log) and the
// blush colour on the cheeks in the shape of the blush picture. The other settings are kept but
// draw nothing yet.

var assets = vnt.scene.getAssetManager();
var material = assets.findMaterial('face_makeup');
var faces = require('./faces.js');
var lookMap = require('./look_map.js');
// Declared by the draw's material; the look map and the folded draw read them too (faces.js,
// look_map.js).
var lipsColour = faces.parameter(['face_makeup'], 'lips_color');
var blushColour = faces.parameter(['face_makeup'], 'blush_color');
// The colour filter's strength for every face draw: one parameter of the effect (config.json declares
// each parameter once; every shader reads it), set here alone.
var faceFilter = material.findParameter('face_filter');
// The highlight's colour, read by the folded draw too (its strength is in the look map).
var glossColour = faces.parameter(['face_gloss'], 'gloss_color');
// Shared with the eye and line layers (eye_layers.js): on while either's layers are.
var draw = faces.draw('face_makeup', 'tint');
var glossDraw = faces.draw('face_gloss');

// {color, amount} into [r, g, b, amount]; amount 0 when there is nothing to draw.
function layer(setting) {
    var c = setting && setting.color;
    var amount = setting ? Number(setting.amount) : 0;
    if (!c || !(amount > 0)) return [1, 1, 1, 0];
    var clamp = function (v) { return Math.min(1, Math.max(0, isFinite(v) ? v : 1)); };
    return [clamp(c[0]), clamp(c[1]), clamp(c[2]), Math.min(1, amount)];
}

// The blush as a flush of the skin: its colour at full value (the largest channel 1, the hue and
// saturation kept), so that the multiply takes away only what the colour lacks. A deep colour
// multiplied as it is darkened every channel, the red too: on darker skin the cheek went under a
// dull, dark disc instead of taking the colour. A colour without light (black) stays as it is.
function flush(blush) {
    var most = Math.max(blush[0], blush[1], blush[2]);
    if (!(most > 0.05)) return blush;
    var value = 1 / most;
    return [blush[0] * value, blush[1] * value, blush[2] * value, blush[3]];
}

// The highlight's strength per lipstick type, at amount 1 (the shader takes up to 2).
var glossOfType = Object.assign(Object.create(null), {matt: 0, satin: 0.6, glossy: 1.6});
var reportedTypes = Object.create(null);

var last = null;
// Brings the draws up to date with the settings objects `parts` (makeup.js's exports; every amount
// at its natural strength, look_map.js), and the face tracking with the draws (faces.js).
function refresh(parts) {
    update(lookMap.weighed(parts));
    faces.settle();
    if (faces.shown('face_look')) lookMap.redraw();
}

function update(parts) {
    require('./eye_layers.js').refresh(parts);
    require('./face_shape.js').refresh(parts);
    require('./skin_layers.js').refresh(parts); // the skin and mouth layers keep their own state
    var type = parts.Lips.settings.type;
    var lips = layer(parts.Lips.settings.color);
    if (lips[3] > 0 && !(type in glossOfType) && !reportedTypes[type]) {
        reportedTypes[type] = true;
        vnt.log('Lips.' + type + ': this lipstick type is drawn as matt');
    }
    var gloss = lips[3] * (glossOfType[type] || 0);
    var blush = flush(layer(parts.Makeup.settings.blush));
    var strength = parts.Filter.settings.strength;
    var now = lips.concat(blush, [gloss, strength]).join(' ');
    if (now === last) return;
    last = now;
    lipsColour.setVector4(new vnt.Vec4(lips[0], lips[1], lips[2], lips[3]));
    blushColour.setVector4(new vnt.Vec4(blush[0], blush[1], blush[2], blush[3]));
    faceFilter.setX(strength);
    draw.setActive(lips[3] > 0 || blush[3] > 0);
    // A highlight of the lipstick's own colour lifted towards white.
    var lift = function (c) { return 0.6 + 0.4 * c; };
    glossColour.setVector4(new vnt.Vec4(lift(lips[0]), lift(lips[1]), lift(lips[2]), gloss));
    glossDraw.setActive(gloss > 0);
}

// `object` with every method followed by refresh(parts): the settings objects as the application
// calls them.
function following(object, parts) {
    return new Proxy(object, {
        get: function (target, name) {
            var value = target[name];
            if (typeof value !== 'function') return value;
            return function () {
                var result = value.apply(target, arguments);
                refresh(parts);
                return result;
            };
        }
    });
}

module.exports = {refresh: refresh, following: following};
