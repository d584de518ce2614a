/*
 * Turns the backend's JSON text into records: the envelope first, then, in a separate call, the
 * snapshot held as text in its content. envelopeContent serves callers that want only that
 * content, and folds a failed call, unreadable text and a reported error into one failed Result.
 */
#include "models/backend/a_loop.h"

#include "helper/secret_text.h"

namespace tlk::models::backend::a_loop {

TLK_RECORD_JSON_DEFINE(ALoop)
TLK_RECORD_JSON_DEFINE(Chat)
TLK_RECORD_JSON_DEFINE(Lottery)
TLK_RECORD_JSON_DEFINE(Tier)
TLK_RECORD_JSON_DEFINE(Wallet)
TLK_RECORD_JSON_DEFINE(Network)
TLK_RECORD_JSON_DEFINE(MeldInfo)
TLK_RECORD_JSON_DEFINE(SnackEntry)
TLK_RECORD_JSON_DEFINE(DeliveryFromMarketEvent)
TLK_RECORD_JSON_DEFINE(VehicleInBattleEvent)
TLK_RECORD_JSON_DEFINE(TokenDeliveryEvent)
TLK_RECORD_JSON_DEFINE(ALoopContent)

Status Lottery::finish(Lottery& lottery) {
    // Only an empty optional is replaced: an amount of 5 stays 5.
    if (!lottery.amount) lottery.amount = 0;
    if (!lottery.type) lottery.type = std::string();
    return {};
}

Result<ALoop> aLoopFromJson(std::string_view text) { return recordFromText<ALoop>(text); }

Result<std::string> envelopeContent(const Result<QString>& answer) {
    if (!answer) return fail(answer.error());
    // The content may be a secret (the recovery words): the decoder's copy
    // of the answer is wiped once decoded.
    std::string text = answer->toStdString();
    auto envelope = aLoopFromJson(text);
    // Comes before both error returns below, so a failed decode wipes the copy too.
    tlk::helper::wipeShared(text);
    if (!envelope) return fail("The backend's answer cannot be read: " + envelope.error().message());
    // An errorDescription of "" counts as success, just like a missing one.
    if (envelope->errorDescription && !envelope->errorDescription->empty()) return fail(*envelope->errorDescription);
    // Missing content succeeds as "", so callers cannot tell it from content sent empty.
    return std::move(envelope->content).value_or(std::string());
}

Result<ALoopContent> aLoopContentFromJson(std::string_view text) { return recordFromText<ALoopContent>(text); }

}  // namespace tlk::models::backend::a_loop
