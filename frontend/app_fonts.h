// The game's own fonts, registered with Qt before any window is made, so
// that every machine draws the same text.
#pragma once

namespace tlk::frontend {

// Safe to call more than once.
void registerAppFonts();

}  // namespace tlk::frontend
