// Token names from the public SLPDB query service, for tokens the chain did
// not name (a token met only in a send, or a genesis without a name), and
// the service's verdict on a transaction's token message where the wallet
// cannot prove it from its own outputs.
//
// The service lies outside the system and may be slow, down or hostile: a
// request speaks HTTPS only with the peer verified, gives up after 5 seconds
// of connecting or 10 in all, and refuses answers over 1 MiB; after a failed
// request no further one is made for 5 minutes, so the extractor and the
// start-up never queue behind a dead service. While the setting
// slpdbEndpoint is empty no request is made at all.
//
// Any thread; requests run on the caller's thread, one pause shared by all.
#pragma once

#include "base/clock.h"
#include "base/result.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tlk::chainmote {

// The query for one token's details, sent as compact JSON in standard Base64.
struct SlpTokenQuery {
    std::string TokenIdHex;
};
nlohmann::ordered_json toJson(const SlpTokenQuery& query);
// The Base64 text of the query's compact JSON.
std::string encodeSlpTokenQuery(const SlpTokenQuery& query);

struct SlpTokenDetails {
    int64_t Decimals = 0;
    std::string TokenIdHex;
    std::string Timestamp;
    int64_t TimestampUnix = 0;
    std::string TransactionType;
    int64_t VersionType = 0;
    std::string DocumentUri;
    nlohmann::json DocumentSha256Hex;
    std::string Symbol;
    std::string Name;
    int64_t BatonVout = 0;
    bool ContainsBaton = false;
    std::string GenesisOrMintQuantity;
    nlohmann::json SendOutputs;
};

struct SlpTokenStats {
    int64_t BlockCreated = 0;
    int64_t ApproxTxnsSinceGenesis = 0;
};

struct SlpTokenEntry {
    SlpTokenDetails TokenDetails;
    SlpTokenStats TokenStats;
};

// The service's answer: the entries listed under "t" (any letter case).
struct TokenSlpInfo {
    std::vector<SlpTokenEntry> T;
};

// Decodes an answer; a text that is no JSON object, or a known field of the
// wrong type, is an error.
Result<TokenSlpInfo> decodeTokenSlpInfo(std::string_view text);

// What the service says of one transaction's token message.
enum class SlpValidity { Valid, Invalid, Unknown };

// The query for one transaction's validity verdict.
struct SlpTxValidityQuery {
    std::string TxId;
};
nlohmann::ordered_json toJson(const SlpTxValidityQuery& query);
std::string encodeSlpTxValidityQuery(const SlpTxValidityQuery& query);

// Reads a validity answer for a message of tokenId: the first entry of the
// lists "c" (confirmed) and "u" (unconfirmed), keys in any letter case.
// Valid only when slp.valid is the JSON value true and slp.detail.tokenIdHex
// equals tokenId; invalid when slp.valid is false; anything else is unknown.
SlpValidity decodeSlpTxValidity(std::string_view text, const std::string& tokenId);

struct SlpdbOptions {
    // PEM file of the certificates to trust; empty: the system store.
    std::string caFile;
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(5)};
    std::chrono::milliseconds totalTimeout{std::chrono::seconds(10)};
    uint64_t maxBytes = uint64_t{1} << 20;
    std::chrono::seconds pauseAfterFailure{std::chrono::minutes(5)};
    // Time for the pause; the system clock when null.
    std::shared_ptr<const Clock> clock;
};

class SlpdbClient {
public:
    // The details of a token; none when there is no endpoint, while paused,
    // on any failure (logged), and when the answer lists no entry. timeLimit
    // shortens the request's time-outs (a caller's own budget).
    std::optional<TokenSlpInfo> Query(const std::string& tokenId,
                                      std::chrono::milliseconds timeLimit = std::chrono::milliseconds::max());

    // The service's verdict on the token message of txId naming tokenId.
    // Unknown when there is no endpoint, while paused, on any failure and
    // for any answer that is not plainly valid or invalid. Valid and invalid
    // verdicts are kept for the run and not asked again.
    SlpValidity CheckTransaction(const std::string& txId, const std::string& tokenId);

    void SetOptions(SlpdbOptions options);
    // The clock of the options (the system clock by default).
    std::shared_ptr<const Clock> clock();
    // Back to the default options, and no pause.
    void resetForTesting();

private:
    // The answer's text to a query (Base64 of its JSON); none when there is
    // no endpoint, while paused and on a failure (which starts the pause).
    std::optional<std::string> fetch(const std::string& encodedQuery, const std::string& what,
                                     std::chrono::milliseconds timeLimit);

    std::mutex mu_;  // guards options_, pausedUntil_ and verdicts_, never held across a request
    SlpdbOptions options_;
    std::optional<std::chrono::system_clock::time_point> pausedUntil_;
    // Known verdicts by transaction and token id; true is valid.
    std::unordered_map<std::string, bool> verdicts_;
};

SlpdbClient& SlpdbService();

// SlpdbService().Query(tokenId).
std::optional<TokenSlpInfo> queryForTokenDetails(const std::string& tokenId);

// SlpdbService().CheckTransaction(txId, tokenId).
SlpValidity checkSlpTransaction(const std::string& txId, const std::string& tokenId);

}  // namespace tlk::chainmote
