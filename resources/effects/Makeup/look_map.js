// The look map ("look_map" at the root, look_map.frag): what the masks of the whole look's tints,
// lipstick highlight and eyes' light give each texel of the head model's UV layout. It depends on
// the settings (and the blush picture and colour table) alone, so it is drawn in the frames just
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

module.exports = {redraw: redraw};
