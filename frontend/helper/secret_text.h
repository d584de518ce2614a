// Wiping secrets (pass phrase, recovery words) out of texts once they are used.
//
// A QString shares its characters with every copy made of it (a signal's
// argument, a label's text, a decoded answer), and fill() on a shared text
// detaches first, so it wipes a fresh copy and leaves the shared characters
// in place. wipeShared writes over the shared characters themselves: every
// copy that shares them reads zeros afterwards. Call it only when no holder
// still needs the text. GUI thread or the thread that owns the last use.
#pragma once

#include <QString>

#include <string>

namespace tlk::helper {

// Overwrites the characters in place, in every copy that shares them, then
// empties this text. Texts built into the program (never secrets) are only
// emptied.
void wipeShared(QString& text);
void wipeShared(std::string& text);

}  // namespace tlk::helper
