// The unread counters of the top bar's menu (`EventCounters`), raised by the
// loop snapshot's events, the chat and the battle queue, and reset by the
// menu and a few screens; raising a counter reloads the views the events made
// stale. Beside them, the two chat-column flags.
//
// Every change publishes a new copy of the counters, so each reaches the
// watchers as a new object; resets publish even when the counter was 0.
//
// Threads: the GUI thread only.
#pragma once

#include "api/fetch_data_api.h"
#include "global_state_container.h"
#include "observable.h"

#include <cstdint>

namespace tlk::models::providers::event_provider {

struct EventCounters {
    std::int64_t inventoryCounter = 0;
    std::int64_t shopCounter = 0;  // set, not added: the backend's count of new shop items
    std::int64_t walletCounter = 0;
    std::int64_t listingCounter = 0;
    std::int64_t chatCounter = 0;
    std::int64_t achievementCounter = 0;
    std::int64_t fightCounter = 0;

    EventCounters clone() const { return *this; }
};

class EventCountNotifier : public frontend::Observable<EventCounters> {
public:
    explicit EventCountNotifier(frontend::GlobalStateContainer& container,
                                api::Backend& backend = api::Backend::instance())
        : container_(container), fetch_(container, backend) {}

    // Each ignores n <= 0. The reloads run at once; a failed one is logged
    // and leaves the previous view.
    void setListingCount(std::int64_t n);
    void setWalletCount(std::int64_t n);
    void setShopCount(std::int64_t n);
    void setInventoryCount(std::int64_t n);
    void setAchievementCount(std::int64_t n);
    // One chat line; counted only while the chat column is hidden.
    void setChatCount();
    void setFightCount();

    void resetInventoryCount();
    void resetListingCount();
    void resetWalletCount();
    void resetAchievementCount();
    void resetChatCount();

private:
    template <class Change>
    void update(Change change);

    frontend::GlobalStateContainer& container_;
    api::FetchDataApi fetch_;
};

inline const frontend::Provider<EventCountNotifier> eventCountProvider{
    "eventCountProvider", [](frontend::GlobalStateContainer& c) { return std::make_unique<EventCountNotifier>(c); }};

// The chat column is minimised. Every write notifies, changed or not.
inline const frontend::Provider<frontend::Observable<bool>> chatHiddenProvider{"chatHiddenProvider",
                                                                               &frontend::makeValue<bool, false>};
// The chat column may be minimised (false on the settings page).
inline const frontend::Provider<frontend::Observable<bool>> canHideChatProvider{"canHideChatProvider",
                                                                                &frontend::makeValue<bool, true>};

}  // namespace tlk::models::providers::event_provider
