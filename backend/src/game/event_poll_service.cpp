// The process's event poll over the real services.
#include "ach/achievement_events.h"
#include "ach/achievement_service.h"
#include "game/event_poll.h"
#include "inv/game_caches.h"
#include "inv/inventory_events.h"
#include "inv/inventory_service.h"
#include "tdb/store.h"
#include "timer/in_app_timer.h"

namespace tlk::game {

// Creates one EventPoll on the first call, wires its sources to the process-wide services and
// returns that same object from then on. The poll is never freed, so it stays usable during
// process exit. The lambdas look up their service on each call instead of keeping a result, so a
// poll sees the current player. With no current player the summary keeps its defaults: id 0, an
// empty name and ecosystem 0.
EventPoll& Service() {
    static EventPoll& poll = *new EventPoll([] {
        PollSources s;
        s.clock = systemClock();
        s.timer = &timer::Service();
        s.tiers = &tiers::Service();
        s.snacks = &snacks::Service();
        s.achievements = &ach::AchievementEventChannel();
        s.inventory = &inv::InventoryEventChannel();
        s.fireAchievement = [](const std::string& code) { return ach::Service().FireAchievementEvent(code); };
        s.newShopItemCount = [] { return inv::Caches().GetNewItemCount(); };
        s.meldCount = [] { return inv::Caches().GetMeldCount(); };
        s.maxMeldCount = [] { return inv::Caches().MeldResultCount(); };
        s.resources = [] { return inv::Service().GetPlayerResources(); };
        s.player = [] {
            PlayerSummary p;
            if (auto player = tdb::CurrentPlayer()) {
                p.id = player->ID;
                p.username = player->Username;
                p.ecoSystem = player->CurrentEcoSystem;
            }
            return p;
        };
        return s;
    }());
    return poll;
}

}  // namespace tlk::game
