#ifndef GUILIBRARY_H
#define GUILIBRARY_H

#include "gui/guiparts.h"

#include <QtCore/qstring.h>

// The library of what needs QtGui (gui/guiparts.h), as fbd-inspect finds and loads it:
// installed where FBD_GUI_LIBRARY_FROM_BINDIR says, seen from the program, in the build
// tree as in an installed one.
namespace GuiLibrary {

// Where it lies; found before any application exists.
QString path();

// Loads it, once, and takes its table: null, with the reason said on standard error,
// where it cannot be loaded or is of another build.
const GuiParts *load();

// The table load() took, or null.
const GuiParts *parts();

} // namespace GuiLibrary

#endif // GUILIBRARY_H
