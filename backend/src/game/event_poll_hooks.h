// What the event poll reads of services that install themselves later: the
// next fight to show, the self-update's restart flag and the world view's
// dirty flag. Until an owner installs its hook the poll sees "nothing to
// show": no fight, no restart, and marking the world dirty does nothing.
//
// Hooks may be installed and called from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tlk::game {

// A fight of one of the player's boats that the frontend should show.
struct FightEntryKey {
    std::string VehicleName;
    std::string Key;
};

void setNextFightEntryKeySource(std::function<std::optional<FightEntryKey>()> source);
void setRestartRequiredSource(std::function<bool()> source);
void setWorldDirtyMarker(std::function<void()> marker);

std::optional<FightEntryKey> GetNextFightEntryKey();
bool IsRestartRequired();
void markWorldAsDirty();

}  // namespace tlk::game
