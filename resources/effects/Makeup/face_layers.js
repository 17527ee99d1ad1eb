// The face layers: what the settings objects of makeup.js hold becomes the parameters of the one
// face draw ("face_makeup", a child of the face tracker entity "face0"). A layer whose colour is
// missing or whose amount is 0 or less adds nothing; with every layer at nothing the draw is
// switched off, so the frame costs what the colour filter costs.
//
// Drawn today: the lipstick colour (every type draws as matt; a type other than matt says so once
// in the log) and the blush colour on the cheeks. The other settings are kept but draw nothing yet.

var assets = vnt.scene.getAssetManager();
var material = assets.findMaterial('face_makeup');
var lipsColour = material.findParameter('lips_color');
var blushColour = material.findParameter('blush_color');
var faceFilter = material.findParameter('face_filter');
var draw = vnt.scene.getRoot().findChildByName('face0').findChildByName('face_makeup');

// {color, amount} into [r, g, b, amount]; amount 0 when there is nothing to draw.
function layer(setting) {
    var c = setting && setting.color;
    var amount = setting ? Number(setting.amount) : 0;
    if (!c || !(amount > 0)) return [1, 1, 1, 0];
    var clamp = function (v) { return Math.min(1, Math.max(0, isFinite(v) ? v : 1)); };
    return [clamp(c[0]), clamp(c[1]), clamp(c[2]), Math.min(1, amount)];
}

var drawnTypes = {matt: true};
var reportedTypes = {};

var last = null;
// Brings the draw up to date with the settings objects `parts` (makeup.js's exports).
function refresh(parts) {
    var type = parts.Lips.settings.type;
    var lips = layer(parts.Lips.settings.color);
    if (lips[3] > 0 && !drawnTypes[type] && !reportedTypes[type]) {
        reportedTypes[type] = true;
        vnt.log('Lips.' + type + ': this lipstick type is drawn as matt');
    }
    var blush = layer(parts.Makeup.settings.blush);
    var strength = parts.Filter.settings.strength;
    var now = lips.concat(blush, [strength]).join(' ');
    if (now === last) return;
    last = now;
    lipsColour.setVector4(new vnt.Vec4(lips[0], lips[1], lips[2], lips[3]));
    blushColour.setVector4(new vnt.Vec4(blush[0], blush[1], blush[2], blush[3]));
    faceFilter.setX(strength);
    draw.setActive(lips[3] > 0 || blush[3] > 0);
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
