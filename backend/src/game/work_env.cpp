/*
 * Reads numbers out of textual asset properties and holds the process-wide environment pointer.
 * The numeric readers go through property(), so an absent property and an unreadable one both end
 * as 0.
 */
#include "game/work_env.h"

#include <charconv>
#include <cmath>
#include <mutex>

namespace tlk::game {

std::string AssetTypeInfo::property(const std::string& name) const {
    auto it = Properties.find(name);
    return it == Properties.end() ? "0" : it->second;
}

int64_t AssetTypeInfo::intProperty(const std::string& name) const {
    const std::string text = property(name);
    int64_t value = 0;
    const char* first = text.data();
    // from_chars rejects a leading plus sign, so it is skipped here.
    if (!text.empty() && text[0] == '+') ++first;
    auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    // The whole text must be a number: "12a" gives 0, not 12.
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

double AssetTypeInfo::realProperty(const std::string& name) const {
    const std::string text = property(name);
    double value = 0;
    const char* first = text.data();
    if (!text.empty() && text[0] == '+') ++first;
    auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return 0;
    return value;
}

namespace {
std::mutex envMu;
std::shared_ptr<GameEnv>& envSlot() {
    // Allocated once and not destroyed, so threads still running at process exit can use it.
    static std::shared_ptr<GameEnv>& env = *new std::shared_ptr<GameEnv>();
    return env;
}
}  // namespace

std::shared_ptr<GameEnv> gameEnv() {
    // The copy made under the lock keeps the environment alive for the caller even if setGameEnv
    // replaces it meanwhile.
    std::lock_guard lock(envMu);
    return envSlot();
}

void setGameEnv(std::shared_ptr<GameEnv> env) {
    std::lock_guard lock(envMu);
    envSlot() = std::move(env);
}

}  // namespace tlk::game
