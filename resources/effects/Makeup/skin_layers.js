// The skin and mouth layers: Skin.softening, Skin.color (tone), Makeup.highlighter,
// Makeup.contour, Softlight.strength and Teeth.whitening become the parameters of the opaque face
// draw "face_skin" of every face (faces.js; face1's has its own material "face_skin_1", as it reads
// its face's own pictures), split by triangle into the face without the skin's edge test and the
// triangles that take it ("face_skin_edge", config.json); Skin.softening also switches on "skin_unwrap", the small unwrapped
// picture of the face, and "skin_smooth", which gathers each of its texels' neighbours once for the
// face draw to soften with.
// An amount of 0 or less, or a colour setting without its colour, adds nothing; with every layer at
// nothing the draw is switched off, and without softening neither small picture is drawn.

var assets = vnt.scene.getAssetManager();
var faces = require('./faces.js');
// The skin layers' parameters, declared by "face_skin" and read by every face's skin and folded draws
// (the effect has one value per parameter name); the colour filter's strength is face_layers.js's.
var skin = assets.findMaterial('face_skin');
var draws = [faces.draw('face_skin'), faces.draw('face_skin_edge')];
// While the skin draw and any of the tint and gloss draws after it are on, one draw does all of
// them (the eyes' light follows each frame's iris and stays a draw of its own), split by triangle
// in the same way (config.json).
faces.fold(['face_look', 'face_look_edge'], ['face_skin', 'face_skin_edge'], ['face_makeup', 'face_gloss']);
// The whole look reads the colour filter's affine form (filter_forms.js) as the rows set here, in its
// builds for a diagonal form where the form is one (and at strength 0, where no form changes the
// colour); a table that is no form is read by the look's table builds (config.json). Each is drawn
// in place of the look's own. The skin draw puts its colour through the form too (its parameters
// skin_filter_red, _green and _blue); for a table that is no form the builds with FILTER_TABLE
// ("face_skin_table", "face_skin_softened_table", their edge and "_1" copies), which read the table,
// are drawn in place of the form's.
var forms = require('./filter_forms.js');
var look = assets.findMaterial('face_look');
var formRows = ['face_filter_red', 'face_filter_green', 'face_filter_blue'].map(function (name) {
    return look ? look.findParameter(name) : null;
});
var identityForm = [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0]];
// Every build of the look is known to faces.js from the start, so each is off until chosen.
['face_look_softened', 'face_look_diagonal', 'face_look_diagonal_softened', 'face_look_table'].forEach(function (n) {
    faces.draw(n);
    faces.draw(n + '_edge');
});
// Whether the rows `form` change each channel by itself alone.
function diagonal(form) {
    return form.every(function (row, i) {
        return row.every(function (v, j) { return j === i || j === 3 || v === 0; });
    });
}
// The build of the look's draw `name` for the filter and the skin: its name, or null for `name` itself.
function lookBuild(name, filter, form, soft) {
    var part = name.slice('face_look'.length); // '' or '_edge'
    if (filter.strength > 0 && !form) return 'face_look_table' + part;
    var base = !(filter.strength > 0) || diagonal(form) ? 'face_look_diagonal' : 'face_look';
    var build = base + (soft ? '_softened' : '') + part;
    return build === name ? null : build;
}
var unwrap = faces.draw('skin_unwrap');
var smooth = faces.draw('skin_smooth');

// Sets the skin layers' parameter `name`.
function set(name, x, y, z, w) {
    skin.findParameter(name).setVector4(new vnt.Vec4(x, y, z, w));
}

function amount(value) {
    var n = Number(value);
    return n > 0 ? Math.min(1, n) : 0;
}

// {color, amount} into [r, g, b, amount]; amount 0 when there is nothing to draw.
function layer(setting) {
    var c = setting && setting.color;
    var a = setting ? amount(setting.amount) : 0;
    if (!c || a === 0) return [1, 1, 1, 0];
    var clamp = function (v) { return Math.min(1, Math.max(0, isFinite(v) ? v : 1)); };
    return [clamp(c[0]), clamp(c[1]), clamp(c[2]), a];
}

var last = null;
// Brings the draws up to date with the settings objects `parts` (makeup.js's exports).
function refresh(parts) {
    var soft = amount(parts.Skin.settings.softening);
    var skinTone = layer(parts.Skin.settings.color);
    var lift = layer(parts.Makeup.settings.highlighter);
    var shade = layer(parts.Makeup.settings.contour);
    var softlight = amount(parts.Softlight.settings.strength);
    var teeth = amount(parts.Teeth.settings.whitening);
    var filter = parts.Filter.settings;
    var lut = String(filter.lut);
    var form = Object.prototype.hasOwnProperty.call(forms, lut) ? forms[lut] : null;
    var now = [soft].concat(skinTone, lift, shade, [softlight, teeth, lut, filter.strength > 0]).join(' ');
    if (now === last) return;
    last = now;
    set('skin_softening', soft, 0, 0, 0);
    set('skin_tone', skinTone[0], skinTone[1], skinTone[2], skinTone[3]);
    set('skin_highlighter', lift[0], lift[1], lift[2], lift[3]);
    set('skin_contour', shade[0], shade[1], shade[2], shade[3]);
    set('skin_light', softlight, teeth, 0, 0);
    (form || identityForm).forEach(function (row, i) {
        set(['skin_filter_red', 'skin_filter_green', 'skin_filter_blue'][i], row[0], row[1], row[2], row[3]);
        if (formRows[i]) formRows[i].setVector4(new vnt.Vec4(row[0], row[1], row[2], row[3]));
    });
    unwrap.setActive(soft > 0);
    smooth.setActive(soft > 0);
    // The softened skin's builds of the whole look and of the skin draw leave out a camera read only
    // the unsoftened skin needs (config.json).
    ['face_look', 'face_look_edge'].forEach(function (name) {
        var build = lookBuild(name, filter, form, soft > 0);
        faces.choose(name, build || name.replace('face_look', 'face_look_softened'), !!build);
    });
    // The skin draw's build: softened or not, through the table's form or the table.
    var build = (soft > 0 ? '_softened' : '') + (form ? '' : '_table');
    faces.choose('face_skin', 'face_skin' + (build || '_softened'), build !== '');
    faces.choose('face_skin_edge', 'face_skin' + (build || '_softened') + '_edge', build !== '');
    var on = soft > 0 || skinTone[3] > 0 || lift[3] > 0 || shade[3] > 0 || softlight > 0 || teeth > 0;
    draws.forEach(function (d) { d.setActive(on); });
}

module.exports = {refresh: refresh};
