#pragma once

#include <QString>
#include <QStringList>

namespace tandor::host {

// Which renderer draws the window's web view: the software one, or the default through the
// graphics card (OpenGL on Linux).
//
// Without a graphics card (a virtual desktop, a remote session, Xvfb) OpenGL is itself a software
// rasterizer (Mesa's llvmpipe): the web engine's frames are then drawn twice in software, and the
// GUI thread waits some 30 ms a frame in the buffer swap while an answer streams. Every message
// between the page and the core crosses that thread, so a press of Stop or a piece of the answer
// waited behind the swaps (hundreds of milliseconds on a busy machine). The software renderer
// copies the frame instead.

// Whether the web engine's own use of the graphics card is turned off by its command-line flags
// (`QTWEBENGINE_CHROMIUM_FLAGS` or the program's arguments): its frames then come as bitmaps.
bool gpu_turned_off(const QString& chromium_flags);

// Whether an OpenGL renderer string (GL_RENDERER) names a software rasterizer.
bool is_software_rasterizer(const QString& gl_renderer);

// Chooses the renderer before the first window is made: software when the web engine's graphics
// card use is off or OpenGL draws in software, unless the user chose one (`QT_QUICK_BACKEND`,
// `QSG_RHI_BACKEND`). Needs the application object; answers whether it chose software.
bool choose_scene_renderer(const QStringList& arguments);

}  // namespace tandor::host
