// An undo or redo hook of the wallet's own transactions registered for one
// test's scope: the wallet's registries only grow in a running game.
#pragma once

#include "chainmote/player_wallet.h"

namespace tlk::test {

template <class Hook, int (*Add)(Hook), void (*Remove)(int)>
class ScopedOwnTxHook {
public:
    explicit ScopedOwnTxHook(Hook hook) : id_(Add(std::move(hook))) {}
    ~ScopedOwnTxHook() { Remove(id_); }
    ScopedOwnTxHook(const ScopedOwnTxHook&) = delete;
    ScopedOwnTxHook& operator=(const ScopedOwnTxHook&) = delete;

private:
    int id_;
};

using ScopedOwnTxUndo = ScopedOwnTxHook<chainmote::PlayerWallet::OwnTxUndo, &chainmote::PlayerWallet::AddOwnTxUndo,
                                        &chainmote::PlayerWallet::RemoveOwnTxUndo>;
using ScopedOwnTxRedo = ScopedOwnTxHook<chainmote::PlayerWallet::OwnTxRedo, &chainmote::PlayerWallet::AddOwnTxRedo,
                                        &chainmote::PlayerWallet::RemoveOwnTxRedo>;
using ScopedOwnTxLater = ScopedOwnTxHook<chainmote::PlayerWallet::OwnTxLater, &chainmote::PlayerWallet::AddOwnTxLater,
                                         &chainmote::PlayerWallet::RemoveOwnTxLater>;

}  // namespace tlk::test
