// The game's current data: the latest loop snapshot, which the polling
// handler hands to `changeGameData` on the GUI thread. Screens watch
// `gameDataProvider` for the player's status, wallet and network.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"
#include "models/backend/a_loop.h"
#include "observable.h"

#include <memory>

namespace tlk::models::providers::game_data_provider {

using Snapshot = std::shared_ptr<const backend::a_loop::ALoopContent>;

class GameDataNotifier : public frontend::Observable<Snapshot> {
public:
    // Starts with a snapshot whose fields are all empty.
    explicit GameDataNotifier(frontend::GlobalStateContainer& container);

    // Applies one snapshot: publishes it as the current data.
    void changeGameData(Snapshot snapshot);

private:
    frontend::GlobalStateContainer& container_;
};

inline const frontend::Provider<GameDataNotifier> gameDataProvider{
    "gameDataProvider", [](frontend::GlobalStateContainer& c) { return std::make_unique<GameDataNotifier>(c); }};

}  // namespace tlk::models::providers::game_data_provider
