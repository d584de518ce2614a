// An undo or redo hook of the wallet's own transactions registered for one
// test's scope: the wallet's registries only grow in a running game.
#pragma once

#include "chainmote/player_wallet.h"

namespace tlk::test {

class ScopedOwnTxUndo {
public:
    explicit ScopedOwnTxUndo(chainmote::PlayerWallet::OwnTxUndo hook)
        : id_(chainmote::PlayerWallet::AddOwnTxUndo(std::move(hook))) {}
    ~ScopedOwnTxUndo() { chainmote::PlayerWallet::RemoveOwnTxUndo(id_); }
    ScopedOwnTxUndo(const ScopedOwnTxUndo&) = delete;
    ScopedOwnTxUndo& operator=(const ScopedOwnTxUndo&) = delete;

private:
    int id_;
};

class ScopedOwnTxRedo {
public:
    explicit ScopedOwnTxRedo(chainmote::PlayerWallet::OwnTxRedo hook)
        : id_(chainmote::PlayerWallet::AddOwnTxRedo(std::move(hook))) {}
    ~ScopedOwnTxRedo() { chainmote::PlayerWallet::RemoveOwnTxRedo(id_); }
    ScopedOwnTxRedo(const ScopedOwnTxRedo&) = delete;
    ScopedOwnTxRedo& operator=(const ScopedOwnTxRedo&) = delete;

private:
    int id_;
};

}  // namespace tlk::test
