// The tracked faces the face layers draw on: "face0" follows the first face, "face1" the second,
// and each has a copy of every face draw as its child ("<name>" under "face0", "<name>_1" under
// "face1"; config.json says how to add one). The draws of one layer share their material, so a
// parameter set once reaches every face; draw(name) switches them together.

var root = vnt.scene.getRoot();
var faces = ['face0', 'face1'].map(function (name) { return root.findChildByName(name); });

// The engine tracks faces for the face trackers in the scene, and nothing but the face draws reads
// the tracked faces: while every draw below the faces is off (Glimmerly's start, the colour filter
// alone), "face0" and "face1" leave the scene, so no face network runs; the first draw switched on
// brings them back, in their order, for the next frame. `use(name, on)` says whether the draw (or
// morph) `name` of the faces is on; settle() applies the change once the settings are all read.
var used = Object.create(null);
var tracking = true;
function use(name, on) {
    if (on) used[name] = true;
    else delete used[name];
}
function settle() {
    var wanted = Object.keys(used).length > 0;
    if (wanted === tracking) return;
    tracking = wanted;
    faces.forEach(function (face) {
        if (!face) return;
        if (wanted) root.addChild(face);
        else root.removeChild(face);
    });
}

// The draw `name` of every face, as one thing to switch on and off. A face without its copy of
// the draw is said once in the log and goes without the layer. Modules sharing one draw each name
// their `part`: the draw is on while any part is.
var partsOn = Object.create(null);
var copiesOf = Object.create(null); // every face's copy of each draw
var wanted = Object.create(null); // the draws their layers have on
var shownNow = Object.create(null);
function copies(name) {
    if (copiesOf[name]) return copiesOf[name];
    var found = [];
    faces.forEach(function (face, i) {
        var copy = face ? face.findChildByName(i === 0 ? name : name + '_' + i) : null;
        if (copy) found.push(copy);
        else vnt.log('face' + i + ' has no draw "' + name + (i === 0 ? '' : '_' + i) + '": that face goes without it');
    });
    copiesOf[name] = found;
    return found;
}
function draw(name, part) {
    copies(name);
    return {
        setActive: function (on) {
            var parts = partsOn[name] || (partsOn[name] = Object.create(null));
            if (on) parts[part || ''] = true;
            else delete parts[part || ''];
            var any = Object.keys(parts).length > 0;
            wanted[name] = any;
            show();
            use(name, any);
        }
    };
}

// One draw in place of several: while the draw `base` (or one of a list of draws that share its
// work between them) and any of the draws `parts` are on, the draw `into` (which does what they all
// do; a list of names likewise) is drawn and they are not.
var folds = [];
function fold(into, base, parts) {
    var draws = [].concat(into);
    draws.forEach(copies);
    folds.push({into: draws, bases: [].concat(base), parts: parts});
    show();
}
// One draw in place of another: while `now` holds, the draw `instead` (which gives the same picture
// under a condition `now` states, for less) is drawn whenever `name` would be, and `name` is not.
var choices = Object.create(null);
function choose(name, instead, now) {
    copies(instead);
    choices[name] = {instead: instead, now: !!now};
    show();
}
function show() {
    var on = Object.create(null);
    Object.keys(copiesOf).forEach(function (name) {
        on[name] = !!wanted[name];
        folds.forEach(function (f) {
            var folding = f.bases.some(function (b) { return wanted[b]; }) &&
                f.parts.some(function (p) { return wanted[p]; });
            if (f.into.indexOf(name) >= 0) on[name] = folding;
            else if (folding && (f.bases.indexOf(name) >= 0 || f.parts.indexOf(name) >= 0)) on[name] = false;
        });
    });
    Object.keys(choices).forEach(function (name) {
        var c = choices[name];
        on[c.instead] = c.now && on[name];
        if (c.now) on[name] = false;
    });
    Object.keys(on).forEach(function (name) {
        if (shownNow[name] === on[name]) return;
        shownNow[name] = on[name];
        copiesOf[name].forEach(function (copy) { copy.setActive(on[name]); });
    });
}

// The parameter `name` of each of the materials `names` the effect has, as one: setVector4 sets
// them all. The effect holds one value per parameter name, read by every shader, so config.json
// declares each once: one material of `names` has it.
var assets = vnt.scene.getAssetManager();
function parameter(names, name) {
    var found = names.map(function (n) { return assets.findMaterial(n); }).filter(function (m) { return m; })
        .map(function (m) { return m.findParameter(name); }).filter(function (p) { return p; });
    return {setVector4: function (v) { found.forEach(function (p) { p.setVector4(v); }); }};
}

// Every face as one entity of draws: a module written for "face0" alone
// (`face.findChildByName('x').setActive(on)`) drives every face once its `face` is this.
var every = {findChildByName: draw};

// Whether the draw `name` of the faces, or the one chosen in its place, is drawn now (after folding).
function shown(name) {
    return !!shownNow[name] || (name in choices && !!shownNow[choices[name].instead]);
}

module.exports = {draw: draw, fold: fold, choose: choose, parameter: parameter, every: every, use: use, settle: settle,
                  shown: shown};
