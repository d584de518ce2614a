#include "models/providers/game_data_provider.h"

namespace tlk::models::providers::game_data_provider {

GameDataNotifier::GameDataNotifier(frontend::GlobalStateContainer& container)
    : Observable(std::make_shared<const backend::a_loop::ALoopContent>()), container_(container) {}

void GameDataNotifier::changeGameData(Snapshot snapshot) {
    if (!snapshot) return;
    set(std::move(snapshot));
}

}  // namespace tlk::models::providers::game_data_provider
