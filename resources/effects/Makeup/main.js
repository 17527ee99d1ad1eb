// The entry script: the application evaluates its calls ("Skin.softening(0.3)",
// "Filter.set('luts/mono.png')", ...) in this script context, so the effect's objects go on the
// global object, each call followed by the face layers' update.
var makeup = require('./makeup.js');
var faceLayers = require('./face_layers.js');

Object.keys(makeup).forEach(function (name) {
    globalThis[name] = faceLayers.following(makeup[name], makeup);
});
faceLayers.refresh(makeup);
