#include "helper/secret_text.h"

#include <algorithm>

namespace tlk::helper {

void wipeShared(QString& text) {
    // Static data has no header and lives in read-only memory.
    if (text.data_ptr().isMutable() && !text.isEmpty()) {
        auto* chars = const_cast<QChar*>(text.constData());
        std::fill(chars, chars + text.size(), QChar(0));
    }
    text.clear();
}

void wipeShared(std::string& text) {
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

}  // namespace tlk::helper
