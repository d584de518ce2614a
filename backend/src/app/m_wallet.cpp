// Wallet exports: a new recovery phrase (M1), the player's wallet from a
// phrase (M2), the wallet and chain status (M3), starting and stopping its
// chain work (M4, M5), coin and token transfers (M6, M7), the receive address
// (M8, M9), token balances (M10), the wallet view (M11) and the reset of its
// scan (M12). The phrase is a secret: it is never logged, neither as an answer
// nor as an argument.
#include "app/envelope.h"
#include "app/export.h"
#include "app/funds_transfer.h"
#include "app/startup_gate.h"
#include "chainmote/payments.h"
#include "chainmote/wallet_api.h"
#include "log/log.h"
#include "platform/crypto/hash.h"
#include "platform/json/writer.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/store.h"

namespace {

// Passes wallet requests to the chain wallet and the transfer service and turns the outcome into
// text. M1 to M7 answer envelopes with an error id; M8 to M12 answer plain text, in which an error
// message takes the place of the result. Exports that work on the current wallet fetch it again on
// each call and handle its absence. M6 and M7 share one template that prepares and confirms a
// transfer in a single call. M1 and M2 overwrite their own copy of the phrase after its last use.
constexpr int64_t kErrNewMnemonic = 5;
constexpr int64_t kErrNewWallet = 6;
constexpr int64_t kErrStartWallet = 2;
constexpr int64_t kErrStopWallet = 4;
constexpr int64_t kErrWalletInfo = 7;
constexpr int64_t kErrCoinTransfer = 30;
constexpr int64_t kErrTokenTransfer = 31;
constexpr const char* kNoWallet = "player wallet not initialized, check if you are running regular node";

// M8 and M9 both answer this. A missing wallet or a failed lookup is returned as ordinary text, so
// it does not pass through answerText and is not logged here.
std::string receiveAddress() {
    auto wallet = tlk::chainmote::CurrentWallet();
    if (!wallet) return kNoWallet;
    auto row = wallet->GetChangeDbAddress();
    if (!row) return row.error().message();
    return row->BchAddr;
}

// Differs from plainText only in that the error is logged before it is answered.
std::string answerText(const std::string& err) {
    tlk::log::Error(err);
    return err;
}

std::string plainText(const std::string& err) { return err; }

// Only the space character goes, from both ends.
std::string trimSpaces(const std::string& s) {
    const auto first = s.find_first_not_of(' ');
    // Covers empty text and text made only of spaces. Without it, substr would be called with npos
    // as its start and throw.
    if (first == std::string::npos) return {};
    // For "  ab " the first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2,
    // giving "ab".
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// An encoding failure is answered as its message, in the same plain form as the document.
std::string flatOrError(const nlohmann::ordered_json& j) {
    auto text = tlk::json::write(j, tlk::json::Layout::Flat);
    return text ? *text : text.error().message();
}

// Prepares a transfer and confirms it in one go. A number that does not parse
// answers 99, every other failure errorId.
template <class Prepare, class Encode>
std::string transfer(int64_t errorId, const std::string& numberText, Prepare&& prepare, Encode&& encode) {
    using tlk::app::failure;
    // Tested before the number is parsed: ahead of start-up, M6 with the amount "abc" answers 30,
    // and afterwards 99.
    if (!tlk::app::startupCompleted())
        return failure(errorId, std::string(tlk::app::kStartupNotCompleted)).toJsonString();
    auto n = tlk::app::parseInt64(numberText);
    if (!n) return tlk::app::parseIntFailure(numberText).toJsonString();
    auto& service = tlk::chainmote::Service();
    // Never read again, but it must live until the function returns, so that it spans both prepare
    // and Confirm. Confirm takes no argument and so cannot say which transfer it means; a narrower
    // scope could let another call's transfer come in between.
    auto exclusive = service.Exclusive();
    auto tx = prepare(service, *n);
    // A refused preparation returns here, so Confirm is not reached.
    if (!tx) return failure(errorId, tx.error().message()).toJsonString();
    if (auto s = service.Confirm(); !s) return failure(errorId, s.error().message()).toJsonString();
    // Encoded only after Confirm has succeeded, so a transfer document in the answer stands for a
    // confirmed transfer.
    return tlk::app::success(encode(*tx)).toJsonString();
}

}  // namespace

TLK_EXPORT char* M1() {
    return tlk::app::runExport(
        "M1",
        [] {
            auto phrase = tlk::chainmote::NewWalletMnemonicString();
            if (!phrase) return tlk::app::failure(kErrNewMnemonic, phrase.error().message()).toJsonString();
            // The envelope has to be built before the wipe, since it takes its content from the
            // phrase.
            auto text = tlk::app::success(*phrase).toJsonString();
            // Overwrites the local phrase only; text still carries it, because the caller has to
            // receive it.
            tlk::crypto::wipe(phrase->data(), phrase->size());
            return text;
        },
        [](const std::string& err) {
            tlk::log::Error(err);
            return tlk::app::failure(kErrNewMnemonic, err).toJsonString();
        });
}

TLK_EXPORT char* M2(const char* mnemonic) {
    // A local, non-const copy, so that its buffer can be overwritten at the end.
    std::string phrase = tlk::app::arg(mnemonic);
    // The result is kept in out rather than returned at once, to leave room for the wipe after the
    // call.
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
    // Must follow runExport, whose body reads phrase by reference; an earlier wipe would build the
    // wallet from overwritten text. A refused phrase is wiped as well as an accepted one.
    tlk::crypto::wipe(phrase.data(), phrase.size());
    return out;
}

TLK_EXPORT char* M3() {
    // Serves both the failures found in the body and the errors runExport reports, so each is
    // logged and answered under 7.
    auto fail = [](const std::string& err) {
        tlk::log::Error(err);
        return tlk::app::failure(kErrWalletInfo, err).toJsonString();
    };
    return tlk::app::runExport(
        "M3",
        [&] {
            auto collected = tlk::chainmote::CollectInfo();
            // The error is tested first: only when there is neither an error nor any info does the
            // answer say that no wallet exists.
            if (collected.error) return fail(collected.error->message());
            if (!collected.info) return fail(kNoWallet);
            auto text = tlk::json::write(tlk::chainmote::toJson(*collected.info), tlk::json::Layout::Compact);
            // The encoder's cause is placed in the message for this key before it is logged and
            // answered.
            if (!text) return fail(tlk::tdb::maps::AsString("WGetWalletInfo_1", text.error().message()));
            return tlk::app::success(*text).toJsonString();
        },
        fail);
}

TLK_EXPORT char* M6(const char* address, const char* amount) {
    // The copies outlive the nested lambdas, which reach them by reference.
    const std::string to = tlk::app::arg(address);
    const std::string amountText = tlk::app::arg(amount);
    return tlk::app::runExport(
        "M6",
        [&] {
            return transfer(
                kErrCoinTransfer, amountText,
                [&](tlk::chainmote::PendingTransferService& s, int64_t n) {
                    // Spaces around the address are dropped here; the amount text goes to the
                    // parser as it came.
                    return s.CoinTransferToAddress(trimSpaces(to), n);
                },
                tlk::app::FromCoinTransactionToJson);
        },
        [](const std::string& err) { return tlk::app::failure(kErrCoinTransfer, err).toJsonString(); });
}

TLK_EXPORT char* M7(const char* address, const char* tokenId, const char* quantity) {
    const std::string to = tlk::app::arg(address);
    const std::string token = tlk::app::arg(tokenId);
    const std::string quantityText = tlk::app::arg(quantity);
    return tlk::app::runExport(
        "M7",
        [&] {
            return transfer(
                kErrTokenTransfer, quantityText,
                [&](tlk::chainmote::PendingTransferService& s, int64_t n) {
                    // Only the address is trimmed. The token id is passed on exactly as given, so
                    // spaces around it stay.
                    return s.TokenTransferToAddress(trimSpaces(to), token, n);
                },
                tlk::app::FromTokenTransactionToJson);
        },
        [](const std::string& err) { return tlk::app::failure(kErrTokenTransfer, err).toJsonString(); });
}

TLK_EXPORT char* M10() {
    return tlk::app::runExport(
        "M10",
        []() -> std::string {
            auto wallet = tlk::chainmote::CurrentWallet();
            if (!wallet) return kNoWallet;
            auto balances = wallet->GetTokenBalance();
            if (!balances) return balances.error().message();
            // A wallet without tokens answers "null", not [].
            if (balances->empty()) return "null";
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const auto& b : *balances) list.push_back(tlk::chainmote::toJson(b));
            return flatOrError(list);
        },
        plainText);
}

TLK_EXPORT char* M11() {
    return tlk::app::runExport(
        "M11",
        []() -> std::string {
            auto wallet = tlk::chainmote::CurrentWallet();
            if (!wallet) return kNoWallet;
            auto view = wallet->GetWalletView();
            if (!view) return view.error().message();
            return flatOrError(tlk::chainmote::toJson(*view));
        },
        plainText);
}

TLK_EXPORT char* M8() { return tlk::app::runExport("M8", receiveAddress, answerText); }

TLK_EXPORT char* M9() { return tlk::app::runExport("M9", receiveAddress, answerText); }

TLK_EXPORT char* M4() {
    // Used for a missing wallet and as the runExport handler, so both are logged and share id 2.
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
            // With no wallet there is nothing to stop, so this counts as success, whereas M4
            // treats a missing wallet as a failure.
            if (!wallet) return tlk::app::success().toJsonString();
            // A failed stop is answered under 4 with the wallet's error placed in the message; it
            // is not logged here.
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
            // "OK" is reached only when the reset succeeds; otherwise its error message is the
            // whole answer.
            if (auto s = wallet->Reinitialize(); !s) return s.error().message();
            return "OK";
        },
        plainText);
}
