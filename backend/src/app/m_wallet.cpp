// Wallet exports: a new recovery phrase (M1), the player's wallet from a
// phrase (M2), starting and stopping its chain work (M4, M5), the receive
// address (M8, M9) and the reset of its scan (M12). The phrase is a secret: it
// is never logged, neither as an answer nor as an argument.
#include "app/envelope.h"
#include "app/export.h"
#include "chainmote/wallet_api.h"
#include "log/log.h"
#include "platform/crypto/hash.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/store.h"

namespace {

constexpr int64_t kErrNewMnemonic = 5;
constexpr int64_t kErrNewWallet = 6;
constexpr int64_t kErrStartWallet = 2;
constexpr int64_t kErrStopWallet = 4;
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

TLK_EXPORT char* M4() {
    auto fail = [](const std::string& err) {
        tlk::log::Error(err);
        return tlk::app::failure(kErrStartWallet, err).toJsonString();
    };
    return tlk::app::runExport(
        "M4",
        [&] {
            auto wallet = tlk::chainmote::CurrentWallet();
            if (!wallet) return fail(tlk::tdb::maps::AsString("WStart_1"));
            wallet->Start();
            return tlk::app::success().toJsonString();
        },
        fail);
}

TLK_EXPORT char* M5() {
    return tlk::app::runExport(
        "M5",
        [] {
            auto wallet = tlk::chainmote::CurrentWallet();
            if (!wallet) return tlk::app::success().toJsonString();
            if (auto s = wallet->Stop(); !s)
                return tlk::app::failure(kErrStopWallet, tlk::tdb::maps::AsString("WStop_1", s.error()))
                    .toJsonString();
            return tlk::app::success().toJsonString();
        },
        [](const std::string& err) { return tlk::app::failure(kErrStopWallet, err).toJsonString(); });
}

TLK_EXPORT char* M12() {
    return tlk::app::runExport(
        "M12",
        []() -> std::string {
            auto wallet = tlk::chainmote::CurrentWallet();
            if (!wallet) return kNoWallet;
            if (auto s = wallet->Reinitialize(); !s) return s.error().message();
            return "OK";
        },
        [](const std::string& err) { return err; });
}
