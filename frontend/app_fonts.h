// The game's own fonts, registered with Qt before any window is made, so
// that every machine draws the same text. The embedded faces are "Open Sans"
// (regular, bold, italic, bold italic) and "Baloo 2" (regular, bold); the
// screens name them "OpenSans", "Baloo" and "Baloo-bold".
#pragma once

#include <QFont>
#include <QString>

namespace tlk::frontend {

// Adds the embedded fonts and the family substitutions. Safe to call more
// than once; answers false when a font could not be added.
bool registerAppFonts();

// The font a screen names by family ("Baloo-bold" is the bold "Baloo 2"),
// at a point size.
QFont appFont(const QString& family, qreal pointSize);

}  // namespace tlk::frontend
