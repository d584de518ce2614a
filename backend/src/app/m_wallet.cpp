// Wallet exports: a new recovery phrase (M1), the player's wallet from a
// phrase (M2), and the receive address (M8, M9). The phrase is a secret: it
// is never logged, neither as an answer nor as an argument.
#include "app/envelope.h"
#include "app/export.h"
#include "chainmote/wallet_api.h"
#include "log/log.h"
#include "platform/crypto/hash.h"
#include "tdb/store.h"

namespace {

constexpr int64_t kErrNewMnemonic = 5;
constexpr int64_t kErrNewWallet = 6;
constexpr const char* kNoWallet = "player wallet not initialized, check if you are running regular node";

std::string receiveAddress() {
    auto wallet = tlk::chainmote::CurrentWallet();
    if (!wallet) return kNoWallet;
    auto row = wallet->GetChangeDbAddress();
    if (!row) return row.error().message();
    return row->BchAddr;
}

std::string answerText(const std::string& err) {
    tlk::log::Error(err);
    return err;
}

}  // namespace

TLK_EXPORT char* M1() {
    return tlk::app::runExport(
        "M1",
        [] {
            auto phrase = tlk::chainmote::NewWalletMnemonicString();
            if (!phrase) return tlk::app::failure(kErrNewMnemonic, phrase.error().message()).toJsonString();
            auto text = tlk::app::success(*phrase).toJsonString();
            tlk::crypto::wipe(phrase->data(), phrase->size());
            return text;
        },
        [](const std::string& err) {
            tlk::log::Error(err);
            return tlk::app::failure(kErrNewMnemonic, err).toJsonString();
        });
}

TLK_EXPORT char* M2(const char* mnemonic) {
    std::string phrase = tlk::app::arg(mnemonic);
    char* out = tlk::app::runExport(
        "M2",
        [&] {
            // Before start-up there is no player: id 0, which the wallet refuses.
            auto player = tlk::tdb::CurrentPlayer();
            const int32_t playerId = player ? player->ID : 0;
            auto wallet = tlk::chainmote::NewWalletFromBip39Seed(phrase, playerId);
            if (!wallet) return tlk::app::failure(kErrNewWallet, wallet.error().message()).toJsonString();
            return tlk::app::success().toJsonString();
        },
        [](const std::string& err) {
            tlk::log::Error(err);
            return tlk::app::failure(kErrNewWallet, err).toJsonString();
        });
    tlk::crypto::wipe(phrase.data(), phrase.size());
    return out;
}

TLK_EXPORT char* M8() { return tlk::app::runExport("M8", receiveAddress, answerText); }

TLK_EXPORT char* M9() { return tlk::app::runExport("M9", receiveAddress, answerText); }
