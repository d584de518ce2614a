#include "app_fonts.h"

namespace tlk::frontend {

// No fonts are built in yet: the system's default font is used.
void registerAppFonts() {}

}  // namespace tlk::frontend
