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
function draw(name, part) {
    var copies = [];
    faces.forEach(function (face, i) {
        var copy = face ? face.findChildByName(i === 0 ? name : name + '_' + i) : null;
        if (copy) copies.push(copy);
        else vnt.log('face' + i + ' has no draw "' + name + (i === 0 ? '' : '_' + i) + '": that face goes without it');
    });
    return {
        setActive: function (on) {
            var parts = partsOn[name] || (partsOn[name] = Object.create(null));
            if (on) parts[part || ''] = true;
            else delete parts[part || ''];
            var any = Object.keys(parts).length > 0;
            copies.forEach(function (copy) { copy.setActive(any); });
            use(name, any);
        }
    };
}

// Every face as one entity of draws: a module written for "face0" alone
// (`face.findChildByName('x').setActive(on)`) drives every face once its `face` is this.
var every = {findChildByName: draw};

module.exports = {draw: draw, every: every, use: use, settle: settle};
