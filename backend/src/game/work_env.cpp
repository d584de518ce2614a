#include "game/work_env.h"

#include <charconv>

namespace tlk::game {

std::string AssetTypeInfo::property(const std::string& name) const {
    auto it = Properties.find(name);
    return it == Properties.end() ? "0" : it->second;
}

int64_t AssetTypeInfo::intProperty(const std::string& name) const {
    const std::string text = property(name);
    int64_t value = 0;
    const char* first = text.data();
    if (!text.empty() && text[0] == '+') ++first;
    auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

}  // namespace tlk::game
