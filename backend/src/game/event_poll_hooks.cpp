/*
 * Keeps three replaceable callbacks behind one mutex. The setters swap a callback in, and the
 * matching calls copy it under the lock and run the copy after releasing it.
 */
#include "game/event_poll_hooks.h"

#include <mutex>

namespace tlk::game {

namespace {
struct Hooks {
    std::mutex mu;
    std::function<std::optional<FightEntryKey>()> nextFight;
    std::function<bool()> restartRequired;
    std::function<void()> worldDirty;
};
Hooks& hooks() {
    // Allocated once and never freed, so a thread still polling during process exit does not meet
    // a destroyed mutex.
    static Hooks& h = *new Hooks();
    return h;
}
}  // namespace

void setNextFightEntryKeySource(std::function<std::optional<FightEntryKey>()> source) {
    std::lock_guard lock(hooks().mu);
    hooks().nextFight = std::move(source);
}

void setRestartRequiredSource(std::function<bool()> source) {
    std::lock_guard lock(hooks().mu);
    hooks().restartRequired = std::move(source);
}

void setWorldDirtyMarker(std::function<void()> marker) {
    std::lock_guard lock(hooks().mu);
    hooks().worldDirty = std::move(marker);
}

std::optional<FightEntryKey> GetNextFightEntryKey() {
    std::function<std::optional<FightEntryKey>()> source;
    {
        // Only the copy is made under the lock: a source that itself used a hook would otherwise
        // lock this non-recursive mutex twice.
        std::lock_guard lock(hooks().mu);
        source = hooks().nextFight;
    }
    return source ? source() : std::nullopt;
}

bool IsRestartRequired() {
    std::function<bool()> source;
    {
        std::lock_guard lock(hooks().mu);
        source = hooks().restartRequired;
    }
    return source ? source() : false;
}

void markWorldAsDirty() {
    std::function<void()> marker;
    {
        std::lock_guard lock(hooks().mu);
        marker = hooks().worldDirty;
    }
    if (marker) marker();
}

}  // namespace tlk::game
