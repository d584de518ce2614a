// The set-up the wallet benchmarks share: the built-in configuration, a
// player named "bench" in the open game database and its wallet made from
// the committed test phrase. The caller keeps a TdbFixture and a
// ScopedFakeChainFactory alive around it (a wallet is made with a light
// client).
#pragma once

#include "chainmote/player_wallet.h"
#include "config/config.h"
#include "log/log.h"
#include "support/bip44_vectors.h"
#include "tdb/store.h"

#include <memory>

namespace tlk::bench {

inline std::shared_ptr<chainmote::PlayerWallet> makeBenchWallet(bool makeCurrentPlayer = false) {
    log::SetLogLevel(log::kInfo);
    config::LoadConfigFromAssets();
    auto db = tdb::Open().value();
    tdb::models::DbPlayer p;
    p.Username = "bench";
    (void)db->Player.Insert(p);
    if (makeCurrentPlayer) tdb::SetCurrentPlayer(p);
    return std::dynamic_pointer_cast<chainmote::PlayerWallet>(
        chainmote::NewWalletFromBip39Seed(test::bip44Vectors()["mnemonic"].get<std::string>(), p.ID).value());
}

}  // namespace tlk::bench
