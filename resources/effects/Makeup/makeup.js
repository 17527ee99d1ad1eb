// The effect's settings objects, one per part of the look. The application sends:
//   numbers                       Skin.softening(0.4), Teeth.whitening(-0.2)
//   'r g b amount' texts          Skin.color('0.96 0.87 0.70 0.5'); the colour may be missing
//   blush pictures or colours     Makeup.blushes('blush/blush_default.ktx'), Makeup.blushes('1 0 0 0.5')
//   shape objects                 FaceMorph.nose({width: 0.3, length: 0})
//   clear()                       back to the defaults
//   Lips.<type>(text)             any type name (matt, glossy, ...)
// Every object keeps what it was told in `settings`, readable by the host and by tests. Only the
// colour filter changes the frame today; the other parts need a tracked face and wait for the face
// layers that come with face tracking.

var assets = vnt.scene.getAssetManager();

function number(value) {
    var n = Number(value);
    return isFinite(n) ? n : 0;
}

// 'r g b amount' (colour channels 0..1) into {color: [r, g, b] or null, amount}.
function colourAndAmount(text) {
    var parts = String(text).trim().split(/\s+/).filter(function (p) { return p.length > 0; });
    var amount = parts.length > 0 ? number(parts[parts.length - 1]) : 0;
    var colour = parts.length >= 4 ? parts.slice(0, 3).map(number) : null;
    return {color: colour, amount: amount};
}

// A copy of a shape object with numeric fields only.
function shape(fields) {
    var out = {};
    if (fields && typeof fields === 'object')
        Object.keys(fields).forEach(function (key) { out[key] = number(fields[key]); });
    return out;
}

// An object whose settings start from `defaults` (a function making them) and whose methods each
// change one setting; clear() brings the defaults back.
function part(defaults, methods) {
    var object = {settings: defaults()};
    Object.keys(methods).forEach(function (name) {
        object[name] = function (value) { methods[name](object.settings, value); };
    });
    object.clear = function () { object.settings = defaults(); };
    return object;
}

function colourSetting(key) {
    return function (settings, text) { settings[key] = colourAndAmount(text); };
}

function numberSetting(key) {
    return function (settings, value) { settings[key] = number(value); };
}

var noColour = function () { return {color: null, amount: 0}; };

var Skin = part(function () { return {softening: 0, color: noColour()}; },
                {softening: numberSetting('softening'), color: colourSetting('color')});

var Teeth = part(function () { return {whitening: 0}; }, {whitening: numberSetting('whitening')});

var Eyes = part(function () { return {color: noColour(), flare: 0, whitening: 0}; },
                {color: colourSetting('color'), flare: numberSetting('flare'), whitening: numberSetting('whitening')});

var Brows = part(function () { return {color: noColour()}; }, {color: colourSetting('color')});

// The blush picture is a texture of the effect; a new one loads at once. A picture that cannot be
// loaded (the engine logs why) keeps the previous one.
var blushTexture = assets.findImage('blush').asTexture();

var Makeup = part(function () {
    return {eyeliner: noColour(), eyeshadow: noColour(), lashes: noColour(), blush: noColour(),
            blushTexture: 'blush/blush_default.ktx', highlighter: noColour(), contour: noColour()};
}, {
    eyeliner: colourSetting('eyeliner'),
    eyeshadow: colourSetting('eyeshadow'),
    lashes: colourSetting('lashes'),
    blushes: function (settings, text) {
        text = String(text);
        if (text.indexOf('blush/') === 0) {
            if (text === settings.blushTexture) return;
            blushTexture.load(text);
            settings.blushTexture = text;
            return;
        }
        settings.blush = colourAndAmount(text);
    },
    highlighter: colourSetting('highlighter'),
    contour: colourSetting('contour')
});

var Softlight = part(function () { return {strength: 0}; }, {strength: numberSetting('strength')});

var FaceMorph = part(function () { return {face: {}, nose: {}, eyes: {}, eyebrows: {}, lips: {}}; }, {
    face: function (settings, fields) { settings.face = shape(fields); },
    nose: function (settings, fields) { settings.nose = shape(fields); },
    eyes: function (settings, fields) { settings.eyes = shape(fields); },
    eyebrows: function (settings, fields) { settings.eyebrows = shape(fields); },
    lips: function (settings, fields) { settings.lips = shape(fields); }
});

// Lipsticks come in types the page names ("matt", "glossy", ...): any name is a function that sets
// the type, its colour and amount.
var lipsState = {settings: {type: 'matt', color: noColour()}};
var Lips = new Proxy(lipsState, {
    get: function (target, name) {
        if (name === 'settings') return target.settings;
        if (name === 'clear') return function () { target.settings = {type: 'matt', color: noColour()}; };
        if (typeof name !== 'string') return undefined;
        return function (text) { target.settings = {type: name, color: colourAndAmount(text)}; };
    }
});

var LipsLiner = part(function () { return {color: noColour()}; }, {color: colourSetting('color')});

// The colour filter: the table "filter_lut" (at weight 1, so its own colours) and the strength the
// shader mixes camera and table colour by.
var filterLut = assets.findImage('filter_lut').asWeightedLut();
var filterStrength = assets.findMaterial('filter').findParameter('filter_strength');
// At strength 0 or with the identity table the table changes nothing: the plain pass draws the
// camera instead, without the lookup.
var identityTable = 'luts/identity.png';
var filterPass = vnt.scene.getRoot().findChildByName('filter_pass');
var plainPass = vnt.scene.getRoot().findChildByName('plain_pass');
function useTable() {
    var on = Filter.settings.strength > 0 && Filter.settings.lut !== identityTable;
    filterPass.setActive(on);
    plainPass.setActive(!on);
}

var Filter = {
    settings: {lut: identityTable, strength: 0},
    // A picture that cannot be loaded keeps the previous table; the engine logs why.
    set: function (path) {
        path = String(path);
        filterLut.load(path);
        Filter.settings.lut = path;
        useTable();
    },
    strength: function (value) {
        var x = Math.min(1, Math.max(0, number(value)));
        filterStrength.setX(x);
        Filter.settings.strength = x;
        useTable();
    },
    clear: function () {
        Filter.set(identityTable);
        Filter.strength(0);
    }
};
useTable();

module.exports = {
    Skin: Skin, Teeth: Teeth, Eyes: Eyes, Brows: Brows, Makeup: Makeup, Softlight: Softlight,
    FaceMorph: FaceMorph, Lips: Lips, LipsLiner: LipsLiner, Filter: Filter
};
