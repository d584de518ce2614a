// The game's current data and the dispatcher of each loop snapshot. The
// polling handler hands every snapshot to `changeGameData` on the GUI thread;
// it publishes the snapshot, raises the unread counters (which reload the
// stale views), plays the event sounds and opens the dialogs that announce
// achievements, stock, lottery wins, tier changes, a restart, market and
// token deliveries, offers the home city, switches lake and sea, and hands
// toasts and battles to their queues. Screens watch `gameDataProvider` for
// the player's status, wallet and network.
//
// Each of its steps runs whatever the others did: a step that fails is
// logged and the next one runs. Dialogs open without waiting and stack, the
// last on top.
//
// Threads: the GUI thread only.
#pragma once

#include "api/backend.h"
#include "global_state_container.h"
#include "models/backend/a_loop.h"
#include "observable.h"

#include <cstdint>
#include <memory>

namespace tlk::models::providers::game_data_provider {

using Snapshot = std::shared_ptr<const backend::a_loop::ALoopContent>;

class GameDataNotifier : public frontend::Observable<Snapshot> {
public:
    // Starts with a snapshot whose fields are all empty.
    explicit GameDataNotifier(frontend::GlobalStateContainer& container,
                              api::Backend& backend = api::Backend::instance());

    // Applies one snapshot; a missing count reads as 0, a missing list as
    // empty.
    void changeGameData(Snapshot snapshot);

private:
    void countEvents(const backend::a_loop::ALoopContent& s);
    void announceAchievements(const backend::a_loop::ALoopContent& s);
    void announceStock(const backend::a_loop::ALoopContent& s);
    void announceLotteryWins(const backend::a_loop::ALoopContent& s);
    void announceTier(const backend::a_loop::ALoopContent& s);
    void announceRestart(const backend::a_loop::ALoopContent& s);
    void offerHomeCity(const backend::a_loop::ALoopContent& s);
    void switchEcoSystem(const backend::a_loop::ALoopContent& s);
    void announceMarketDeliveries(const backend::a_loop::ALoopContent& s);
    void queueBattle(const backend::a_loop::ALoopContent& s);
    void announceTokenDeliveries(const backend::a_loop::ALoopContent& s);

    frontend::GlobalStateContainer& container_;
    api::Backend& backend_;
};

inline const frontend::Provider<GameDataNotifier> gameDataProvider{
    "gameDataProvider", [](frontend::GlobalStateContainer& c) { return std::make_unique<GameDataNotifier>(c); }};

// Whether a wallet status text tells a known balance: not while a rescan
// runs, nor before the light client's first full sync, when no balance was
// ever computed.
bool isWalletStatusReady(const QString& walletStatus);
// Whether the snapshot's wallet record says that the wallet is still
// syncing, so that its balance and the chain's records are not known yet
// (the top bar's "---,----"). No record says nothing.
bool walletSyncing(const backend::a_loop::ALoopContent* snapshot);

// The one wording for a chain the wallet cannot reach: the top bar, its hint,
// the wallet light's dialog and the checkout all say it so.
inline constexpr const char* kNoChainPeersText = "No Bitcoin Cash peers reachable yet";
// Whether the wallet waits for a chain it cannot reach: the chain is not
// ready and the wallet record's sync reason is the backend's for no chain
// peer reachable or every configured one banned. No record says nothing.
bool chainUnreachable(const backend::a_loop::ALoopContent* snapshot);
// What the chain's sync waits for, as one line the player reads: the text
// above while the chain is unreachable, else the backend's reason with its
// first letter raised ("Waiting for the filter of block 845123"); empty
// while the chain is ready or nothing is named.
QString chainWaitLine(const backend::a_loop::ALoopContent* snapshot);

// The map the home page shows: 1 the lake, 2 the sea.
inline const frontend::Provider<frontend::Observable<std::int64_t>> ecoSystemProvider{
    "ecoSystemProvider", &frontend::makeValue<std::int64_t, std::int64_t{1}>};
// The player may choose among the sea cities; only ever set to true.
inline const frontend::Provider<frontend::Observable<bool>> canSeeCitiesProvider{"canSeeCitiesProvider",
                                                                                 &frontend::makeValue<bool, false>};
// The home-city dialog and the restart notice open at most once per run.
inline const frontend::Provider<frontend::Observable<bool>> homeCityWindowOpenProvider{
    "homeCityWindowOpenProvider", &frontend::makeValue<bool, false>};
inline const frontend::Provider<frontend::Observable<bool>> restartWindowOpenProvider{
    "restartWindowOpenProvider", &frontend::makeValue<bool, false>};

}  // namespace tlk::models::providers::game_data_provider
