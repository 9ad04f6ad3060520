#pragma once

#include <QString>

namespace velmora {

// The OpenGL renderer this display gives the program ("llvmpipe (LLVM 15…)",
// "Mesa Intel(R) UHD Graphics 620 …"), read once from a small off-screen
// context; empty when no context can be made.
QString opengl_renderer_name();

// True for the renderers that draw on the processor (Mesa's llvmpipe,
// softpipe and swrast): an OpenGL bar on them costs far more than the
// software bar.
bool is_software_opengl_renderer(const QString& renderer);

}
