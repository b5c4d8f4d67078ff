#pragma once

// The window keeps its designed proportions on a scaled screen (125 %, 150 %, 200 %, ...): its
// 1024x576 are logical pixels, so on Windows, where the launcher is per-monitor DPI aware, it
// covers 1280x720 physical pixels at 120 DPI and 2048x1152 at 192; fonts given in points grow
// with it; and pictures come from their "@2x" files where those exist, drawn smoothly at
// fractional scales. Must run before the Qt application object is made.
void prepareScreenScaling();
