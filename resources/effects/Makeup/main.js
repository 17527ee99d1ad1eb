// The entry script: the application evaluates its calls ("Skin.softening(0.3)",
// "Filter.set('luts/mono.png')", ...) in this script context, so the effect's objects go on the
// global object.
var makeup = require('./makeup.js');

Object.keys(makeup).forEach(function (name) {
    globalThis[name] = makeup[name];
});
