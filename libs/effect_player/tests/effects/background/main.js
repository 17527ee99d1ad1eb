// The composer's background modes as script calls: blur with a radius, a plain colour, or off.
var composer = vnt.scene.getAssetManager().findImage('camera').asProceduralTexture().asCameraComposer();

globalThis.Background = {
    blur: function (radius) {
        composer.setBlurRadius(radius);
        composer.enableBlur(true);
    },
    color: function (r, g, b) {
        composer.enableBlur(false);
        composer.setBackgroundColor(r, g, b, 1.0);
    },
    // Through blur, whose end is the camera alone from any mode.
    off: function () {
        composer.enableBlur(true);
        composer.enableBlur(false);
    }
};
