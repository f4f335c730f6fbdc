// The one font of the window's controls.

#ifndef UIFONT_H
#define UIFONT_H

#include <wx/font.h>

// Tahoma, 8 points, or where Tahoma is not installed a sans-serif face of
// similar width: the controls sit at fixed places measured for its narrow
// letters, and a wider face would run captions into their values.
wxFont UiFont();

#endif
