// The one unit that compiles tinygltf's implementation, against Debian's stb (its library holds the
// image decoder and writer) and nlohmann-json. Draco-compressed primitives are decoded by parse.cpp
// with checks of its own, so tinygltf's Draco path stays off.
#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>
