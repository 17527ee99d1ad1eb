// Made by tools/makeup_data/make_makeup_data.py from the tables in luts/; do not edit.
// The tables that are an affine form of the colour, clamp(M x colour + t, 0, 1) with colours
// 0..1: per table its rows (red, green, blue, offset) of the output red, green and blue. The
// filter of a table listed here is drawn by its build "filter_form_<name>" of config.json,
// which holds these rows as constants and reads no table.
module.exports = {
    // texels within 0.50 of a level, reads within 0.68
    'luts/cool.png': [[0.88, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1.08, 0.02]],
    // texels within 0.48 of a level, reads within 0.00
    'luts/identity.png': [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0]],
    // texels within 0.50 of a level, reads within 0.00
    'luts/mono.png': [[0.299, 0.587, 0.114, 0], [0.299, 0.587, 0.114, 0], [0.299, 0.587, 0.114, 0]],
    // texels within 0.50 of a level, reads within 1.00
    'luts/sepia.png': [[0.393, 0.769, 0.189, 0], [0.349, 0.686, 0.168, 0], [0.272, 0.534, 0.131, 0]],
    // texels within 0.52 of a level, reads within 0.99
    'luts/warm.png': [[1.08, 0, 0, 0.02], [0, 1.00976, 0, -1e-05], [0, 0, 0.86, 0]]
};
