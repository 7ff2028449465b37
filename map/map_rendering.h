#pragma once

#include <QString>

namespace norvik {

enum class MapRendering { OpenGL, Software };

// Whether an OpenGL renderer's name (GL_RENDERER) is a rasteriser running on
// the processor: Mesa's llvmpipe, softpipe and swrast. An empty name (no
// OpenGL context could be made) counts as one.
bool isSoftwareOpenGL(const QString& renderer);

// Picks how the map view is drawn; call it once the application exists and
// before the first map view is made. Where OpenGL is drawn by the processor
// (a laptop without a graphics driver, a virtual machine), the map is drawn
// by Qt Quick's software renderer: through OpenGL, every repaint of any part
// of the window waits while the processor composes the whole window again
// (stalls of 50 to 100 ms while the device is positioning), and the browser
// draws its pages on the processor there anyway. A renderer the user chose
// (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is left alone.
MapRendering chooseMapRendering();

}  // namespace norvik
