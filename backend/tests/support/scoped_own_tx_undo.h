// An undo hook of the wallet's own transactions registered for one test's
// scope: the wallet's registry only grows in a running game.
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

}  // namespace tlk::test
