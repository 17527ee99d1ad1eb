// The effect's settings objects, one per part of the look. The application sends:
//   numbers                       Skin.softening(0.4), Teeth.whitening(0.2)
//   'r g b amount' texts          Skin.color('0.96 0.87 0.70 0.5'); the colour may be missing at amount 0
//   blush pictures or colours     Makeup.blushes('blush/blush_default.ktx'), Makeup.blushes('1 0 0 0.5')
//   shape objects                 FaceMorph.nose({width: 0.3, length: 0}), fields -1..1
//   clear()                       back to the defaults
//   Lips.<type>(text)             any type name (matt, glossy, ...)
// Every object keeps what it was told in `settings`, readable by the host and by tests.
//
// A bad value (an amount below 0 or that is no number, a colour text without its colour, a shape
// field that is no number) changes nothing: the setting keeps its previous value and the log gets
// one line. The page sends every setting again whenever one changes, so the same bad value of a
// setting is reported once, until the setting has had another value. A blush picture or colour
// table that cannot be loaded keeps the previous picture; the engine logs why.
var assets = vnt.scene.getAssetManager();

// The text a log line shows for a value the page sent.
function shown(value) {
    if (typeof value === 'string') return "'" + value + "'";
    try {
        return JSON.stringify(value) || String(value);
    } catch (e) {
        return String(typeof value);
    }
}

var reported = Object.create(null);
// Logs once that `setting` (e.g. "Skin.color") refused `value` for `why`; `key` (the setting by
// default) names what the value would have changed.
function refuse(setting, value, why, key) {
    var text = setting + '(' + shown(value) + ')';
    key = key || setting;
    if (reported[key] === text) return;
    reported[key] = text;
    vnt.log(text + ': ' + why + '; the previous value is kept');
}
function accepted(setting) { delete reported[setting]; }

// A number from a number or a numeric text; NaN for anything else (empty text, objects, ...).
function numeric(value) {
    if (typeof value === 'number') return value;
    if (typeof value === 'string' && value.trim().length > 0) return Number(value);
    return NaN;
}

// An amount: a number of 0 or more (the layers take at most 1), or null with the reason in `why`.
function amountOf(value, why) {
    var n = numeric(value);
    if (!isFinite(n)) {
        why.text = 'the amount is not a number';
        return null;
    }
    if (n < 0) {
        why.text = 'the amount is below 0';
        return null;
    }
    return n;
}

// 'r g b amount' (colour channels 0..1) into {color: [r, g, b] or null, amount}, or null with the
// reason in `why`. Only the amount, without a colour, is good at 0 only: nothing to draw.
function colourAndAmount(text, why) {
    if (typeof text !== 'string') {
        why.text = 'not a text of a colour and an amount';
        return null;
    }
    var parts = text.trim().split(/\s+/).filter(function (p) { return p.length > 0; });
    if (parts.length !== 1 && parts.length !== 4) {
        why.text = 'not a colour and an amount';
        return null;
    }
    var amount = amountOf(parts[parts.length - 1], why);
    if (amount === null) return null;
    if (parts.length === 1) {
        if (amount > 0) {
            why.text = 'the colour is missing';
            return null;
        }
        return {color: null, amount: 0};
    }
    var colour = parts.slice(0, 3).map(Number);
    if (!colour.every(isFinite)) {
        why.text = 'the colour is not three numbers';
        return null;
    }
    return {color: colour, amount: amount};
}

// An object whose settings start from `defaults` (a function making them) and whose methods each
// change one setting; clear() brings the defaults back. `name` is the object's name for the log.
// No call lets an error out to the application: a failing one is logged and changes nothing.
function part(name, defaults, methods) {
    var object = {settings: defaults()};
    Object.keys(methods).forEach(function (method) {
        var setting = name + '.' + method;
        object[method] = function (value) {
            try {
                methods[method](object.settings, value, setting);
            } catch (e) {
                refuse(setting, value, String(e));
            }
        };
    });
    object.clear = function () { object.settings = defaults(); };
    return object;
}

function colourSetting(key) {
    return function (settings, text, setting) {
        var why = {};
        var value = colourAndAmount(text, why);
        if (value === null) return refuse(setting, text, why.text);
        accepted(setting);
        settings[key] = value;
    };
}

function numberSetting(key) {
    return function (settings, value, setting) {
        var why = {};
        var n = amountOf(value, why);
        if (n === null) return refuse(setting, value, why.text);
        accepted(setting);
        settings[key] = n;
    };
}

// A shape group's fields (numbers, -1..1 on the page): a field that is no number keeps its
// previous value; a group that is no object changes nothing.
function shapeSetting(key) {
    return function (settings, fields, setting) {
        if (!fields || typeof fields !== 'object' || Array.isArray(fields))
            return refuse(setting, fields, 'not an object of shape fields');
        accepted(setting);
        var out = {};
        var before = settings[key];
        Object.keys(fields).forEach(function (field) {
            var n = numeric(fields[field]);
            var name = setting + '.' + field;
            if (!isFinite(n)) {
                refuse(name, fields[field], 'not a number');
                if (field in before) out[field] = before[field];
                return;
            }
            accepted(name);
            out[field] = n;
        });
        settings[key] = out;
    };
}

var noColour = function () { return {color: null, amount: 0}; };

var Skin = part('Skin', function () { return {softening: 0, color: noColour()}; },
                {softening: numberSetting('softening'), color: colourSetting('color')});

var Teeth = part('Teeth', function () { return {whitening: 0}; }, {whitening: numberSetting('whitening')});

var Eyes = part('Eyes', function () { return {color: noColour(), flare: 0, whitening: 0}; },
                {color: colourSetting('color'), flare: numberSetting('flare'), whitening: numberSetting('whitening')});

var Brows = part('Brows', function () { return {color: noColour()}; }, {color: colourSetting('color')});

// The blush picture is a texture of the effect; a new one loads at once. A picture that cannot be
// loaded (the engine logs why) keeps the previous one.
var blushTexture = assets.findImage('blush').asTexture();

var Makeup = part('Makeup', function () {
    return {eyeliner: noColour(), eyeshadow: noColour(), lashes: noColour(), blush: noColour(),
            blushTexture: 'blush/blush_default.ktx', highlighter: noColour(), contour: noColour()};
}, {
    eyeliner: colourSetting('eyeliner'),
    eyeshadow: colourSetting('eyeshadow'),
    lashes: colourSetting('lashes'),
    // A picture is asked for once: the page sends it again with every change.
    blushes: function (settings, text, setting) {
        if (typeof text === 'string' && text.indexOf('blush/') === 0) {
            if (text === settings.blushTexture) return;
            blushTexture.load(text);
            settings.blushTexture = text;
            return;
        }
        colourSetting('blush')(settings, text, setting);
    },
    highlighter: colourSetting('highlighter'),
    contour: colourSetting('contour')
});

var Softlight = part('Softlight', function () { return {strength: 0}; }, {strength: numberSetting('strength')});

var FaceMorph = part('FaceMorph', function () { return {face: {}, nose: {}, eyes: {}, eyebrows: {}, lips: {}}; }, {
    face: shapeSetting('face'),
    nose: shapeSetting('nose'),
    eyes: shapeSetting('eyes'),
    eyebrows: shapeSetting('eyebrows'),
    lips: shapeSetting('lips')
});

// Lipsticks come in types the page names ("matt", "glossy", ...): any name is a function that sets
// the type, its colour and amount. A bad colour text keeps the previous type and colour.
var lipsState = {settings: {type: 'matt', color: noColour()}};
var Lips = new Proxy(lipsState, {
    get: function (target, name) {
        if (name === 'settings') return target.settings;
        if (name === 'clear') return function () { target.settings = {type: 'matt', color: noColour()}; };
        if (typeof name !== 'string') return undefined;
        return function (text) {
            var setting = 'Lips.' + name;
            var why = {};
            var colour = colourAndAmount(text, why);
            if (colour === null) return refuse(setting, text, why.text, 'Lips');
            accepted('Lips');
            target.settings = {type: name, color: colour};
        };
    }
});

var LipsLiner = part('LipsLiner', function () { return {color: noColour()}; }, {color: colourSetting('color')});

// The colour filter: the table "filter_lut" (at weight 1, so its own colours) and the strength the
// shader mixes camera and table colour by.
var filterLut = assets.findImage('filter_lut').asWeightedLut();
var filterStrength = assets.findMaterial('filter').findParameter('filter_strength');
// A table that is an affine form of the colour (filter_forms.js, made from luts/ by the effect's
// data tool) is drawn by its own form pass, "filter_form_<name>_pass" for "luts/<name>.png", a
// build of the filter with the form as constants that reads no table; the table is still loaded
// for the face draws that read it. Any other table, or a listed one without a build of its own, is
// drawn by the table pass.
var forms = require('./filter_forms.js');
var formPasses = {};
Object.keys(forms).forEach(function (path) {
    var name = /^luts\/(\w+)\.png$/.exec(path);
    var pass = name && vnt.scene.getRoot().findChildByName('filter_form_' + name[1] + '_pass');
    if (pass) formPasses[path] = pass;
});
// At strength 0 or with the identity table the table changes nothing: the plain pass draws the
// camera instead, without the lookup.
var identityTable = 'luts/identity.png';
var filterPass = vnt.scene.getRoot().findChildByName('filter_pass');
var plainPass = vnt.scene.getRoot().findChildByName('plain_pass');
function useTable() {
    var on = Filter.settings.strength > 0 && Filter.settings.lut !== identityTable;
    var form = Object.prototype.hasOwnProperty.call(formPasses, Filter.settings.lut) ? Filter.settings.lut : null;
    filterPass.setActive(on && !form);
    Object.keys(formPasses).forEach(function (path) {
        formPasses[path].setActive(on && path === form);
    });
    plainPass.setActive(!on);
}

var Filter = {
    settings: {lut: identityTable, strength: 0},
    // A picture that cannot be loaded keeps the previous table; the engine logs why. A table is
    // loaded once: the page sends it again with every change.
    set: function (path) {
        path = String(path);
        if (path !== Filter.settings.lut) filterLut.load(path);
        Filter.settings.lut = path;
        useTable();
    },
    // Below 0 is 0, above 1 is 1; a value that is no number keeps the previous strength.
    strength: function (value) {
        var n = numeric(value);
        if (!isFinite(n)) return refuse('Filter.strength', value, 'not a number');
        accepted('Filter.strength');
        var x = Math.min(1, Math.max(0, n));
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
