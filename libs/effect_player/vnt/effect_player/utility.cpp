#include "vnt/effect_player/utility.hpp"

#include "vnt/utils/gl/loader.hpp"

namespace vnt {

void utility::load_gl_functions() { gl::load_functions(); }

} // namespace vnt
