// The whole look's two shared pieces: the natural strength of every amount (`weighed`, below) and
// the look map ("look_map" at the root, look_map.frag): what the masks of the whole look's tints,
// lipstick highlight and eyes' light give each texel of the head model's UV layout. The map depends
// on the settings (and the blush picture and colour table) alone, so it is drawn in the frames just
// after a setting changes while the whole look is drawn, and kept between them; the face draw
// "face_look" reads it.
var entity = vnt.scene.getRoot().findChildByName('look_map');
// Frames the map is still drawn in: a change draws it in at least two frames, whichever of the
// scene update and the frame's drawing comes first.
var left = 0;

// The count goes down once a frame: it re-arms itself while frames are left.
function countDown() {
    left -= 1;
    if (left > 0) vnt.eventListener.once('onUpdate', countDown);
    else entity.setActive(false);
}

// Draws the map again in the next frames (the settings have changed).
function redraw() {
    if (!entity) return;
    if (left === 0) {
        entity.setActive(true);
        vnt.eventListener.once('onUpdate', countDown);
    }
    left = 3;
}

// The natural strength of the whole look: every amount the page sends (0..1) becomes the weight its
// draw uses, so that 0.5 is everyday makeup and 1 strong makeup. For each setting, the weight at
// 0.5 and at 1; in between, and below 0.5, the weight follows w(a) = w(1) a^p with p such that
// w(0.5) is met: 0 stays 0 (the draw switched off), and the weight grows smoothly with the amount.
// The weights mean what the shaders make of them (README, "Natural strength").
var natural = {
    'Skin.softening': [0.4, 0.85],
    'Skin.color': [0.3, 0.65],       // the foundation
    'Teeth.whitening': [0.4, 0.8],
    'Eyes.color': [0.3, 0.7],
    'Eyes.whitening': [0.3, 0.7],
    'Eyes.flare': [0.35, 0.8],
    'Brows.color': [0.25, 0.6],
    'Makeup.eyeliner': [0.45, 0.9],
    'Makeup.eyeshadow': [0.15, 0.45],
    'Makeup.lashes': [0.5, 0.9],
    'Makeup.blush': [0.22, 0.45],
    'Makeup.highlighter': [0.4, 0.9],
    'Makeup.contour': [0.35, 0.8],
    'Softlight.strength': [0.25, 0.6],
    'Lips.color': [0.45, 0.85],      // the lipstick, whatever its type
    'LipsLiner.color': [0.3, 0.7]
};

// The weight of amount `a` of setting `name` (an amount that is no positive number is 0).
function weigh(name, a) {
    var n = Number(a);
    if (!(n > 0)) return 0;
    var w = natural[name];
    return w[1] * Math.pow(Math.min(1, n), Math.log(w[1] / w[0]) / Math.LN2);
}

// The settings objects `parts` (makeup.js's exports) as the draws read them: the same settings with
// every amount of the table above turned into its weight (the objects themselves keep what they
// were told).
function weighed(parts) {
    var out = {};
    Object.keys(parts).forEach(function (part) {
        var settings = Object.assign({}, parts[part].settings);
        Object.keys(settings).forEach(function (key) {
            var name = part + '.' + key;
            if (!(name in natural)) return;
            var value = settings[key];
            if (value && typeof value === 'object') settings[key] = {color: value.color, amount: weigh(name, value.amount)};
            else settings[key] = weigh(name, value);
        });
        out[part] = {settings: settings};
    });
    return out;
}

module.exports = {redraw: redraw, weighed: weighed};
