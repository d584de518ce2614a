/*
 * Asks an SLPDB service over HTTPS for token details and for verdicts on token transactions, and
 * decodes its JSON answers. A query struct becomes a JSON document, then Base64 text in the URL
 * path; fetch sends it and a decoder reads the body. Both kinds of request pass through fetch, so
 * they share the endpoint setting, the limits and the pause after a failure. The mutex is released
 * while a request runs, so a slow service holds up the caller that asked and not the threads that
 * only need the shared state. The decoders use no client state.
 */
#include "chainmote/slpdb_client.h"

#include "config/config.h"
#include "log/log.h"
#include "platform/crypto/hash.h"
#include "platform/http/https_fetch.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "utils/utils.h"

#include <algorithm>

namespace tlk::chainmote {

namespace {

// Answers are logged, but a hostile service must not fill the log.
constexpr std::size_t kLoggedAnswerBytes = 2048;
// Compared with the map's size before an insert, so the map holds at most 100,000 verdicts. The
// insert that finds it full empties it first and leaves one entry.
constexpr std::size_t kKeptVerdicts = 100'000;

// Takes the value as it stands, whatever its JSON type, and cannot fail; an absent key leaves out
// unchanged. The Status result lets it stand in the same list as the readField calls of
// decodeEntry.
Status readJson(const nlohmann::json& object, std::string_view key, nlohmann::json& out) {
    if (const auto* v = json::findKey(object, key)) out = *v;
    return {};
}

// An absent key and a JSON null both succeed with out set to null, so the caller tests the pointer
// before reading. Otherwise out points at the value inside parent and is good only while parent
// lives.
Status readObject(const nlohmann::json& parent, std::string_view key, const nlohmann::json*& out) {
    out = json::findKey(parent, key);
    if (out && out->is_null()) out = nullptr;
    if (out && !out->is_object()) return fail("json: cannot unmarshal " + std::string(key));
    return {};
}

// The Base64 text of a query's compact JSON. The writer cannot fail here:
// the queries hold no real number.
std::string encodeCompact(const nlohmann::ordered_json& query) {
    const std::string text = json::write(query, json::Layout::Compact).value_or("");
    return crypto::toBase64({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// An entry without details or stats keeps the defaults of that part. One field of the wrong type
// fails the entry, and through decodeTokenSlpInfo the whole answer.
Result<SlpTokenEntry> decodeEntry(const nlohmann::json& e) {
    if (!e.is_object()) return fail("json: cannot unmarshal an entry of t");
    SlpTokenEntry entry;
    const nlohmann::json* d = nullptr;
    const nlohmann::json* s = nullptr;
    if (auto st = readObject(e, "tokenDetails", d); !st) return fail(st.error());
    if (auto st = readObject(e, "tokenStats", s); !st) return fail(st.error());
    if (d) {
        auto& t = entry.TokenDetails;
        using json::readField;
        // The braced list runs every read, in order, before the loop looks at the first status.
        // Fields after a bad one are therefore still read, but the entry is dropped and the first
        // error in list order is reported.
        for (auto st : {readField(*d, "decimals", t.Decimals), readField(*d, "tokenIdHex", t.TokenIdHex),
                        readField(*d, "timestamp", t.Timestamp), readField(*d, "timestamp_unix", t.TimestampUnix),
                        readField(*d, "transactionType", t.TransactionType),
                        readField(*d, "versionType", t.VersionType), readField(*d, "documentUri", t.DocumentUri),
                        readJson(*d, "documentSha256Hex", t.DocumentSha256Hex), readField(*d, "symbol", t.Symbol),
                        readField(*d, "name", t.Name), readField(*d, "batonVout", t.BatonVout),
                        readField(*d, "containsBaton", t.ContainsBaton),
                        readField(*d, "genesisOrMintQuantity", t.GenesisOrMintQuantity),
                        readJson(*d, "sendOutputs", t.SendOutputs)})
            if (!st) return fail(st.error());
    }
    if (s) {
        for (auto st : {json::readField(*s, "block_created", entry.TokenStats.BlockCreated),
                        json::readField(*s, "approx_txns_since_genesis", entry.TokenStats.ApproxTxnsSinceGenesis)})
            if (!st) return fail(st.error());
    }
    return entry;
}

}  // namespace

// The ordered JSON type keeps the keys in the order they are set, so one id always gives the same
// text. For the id ab it is
// {"v":3,"q":{"db":["t"],"find":{"$query":{"tokenDetails.tokenIdHex":"ab"}},"project":{"tokenDetails":1,"tokenStats":1,"_id":0},"limit":1000}}.
nlohmann::ordered_json toJson(const SlpTokenQuery& query) {
    nlohmann::ordered_json find;
    find["$query"]["tokenDetails.tokenIdHex"] = query.TokenIdHex;
    nlohmann::ordered_json project;
    project["tokenDetails"] = 1;
    project["tokenStats"] = 1;
    project["_id"] = 0;
    nlohmann::ordered_json q;
    q["db"] = nlohmann::ordered_json::array({"t"});
    q["find"] = std::move(find);
    q["project"] = std::move(project);
    q["limit"] = 1000;
    nlohmann::ordered_json doc;
    doc["v"] = 3;
    doc["q"] = std::move(q);
    return doc;
}

std::string encodeSlpTokenQuery(const SlpTokenQuery& query) { return encodeCompact(toJson(query)); }

// Searches the confirmed and the unconfirmed transactions at once, as the caller does not know
// where the transaction stands. The projection asks for just the two values that
// decodeSlpTxValidity reads.
nlohmann::ordered_json toJson(const SlpTxValidityQuery& query) {
    nlohmann::ordered_json find;
    find["tx.h"] = query.TxId;
    nlohmann::ordered_json project;
    project["slp.valid"] = 1;
    project["slp.detail.tokenIdHex"] = 1;
    project["_id"] = 0;
    nlohmann::ordered_json q;
    q["db"] = nlohmann::ordered_json::array({"c", "u"});
    q["find"] = std::move(find);
    q["project"] = std::move(project);
    q["limit"] = 1;
    nlohmann::ordered_json doc;
    doc["v"] = 3;
    doc["q"] = std::move(q);
    return doc;
}

std::string encodeSlpTxValidityQuery(const SlpTxValidityQuery& query) {
    return encodeCompact(toJson(query));
}

// Whatever is missing or of the wrong type on the way down ends as Unknown and not as Invalid,
// because CheckTransaction keeps an Invalid verdict and would not ask again.
SlpValidity decodeSlpTxValidity(std::string_view text, const std::string& tokenId) {
    // With exceptions turned off, text that is not JSON gives a discarded value, which the object
    // test below also turns away.
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) return SlpValidity::Unknown;
    const nlohmann::json* entry = nullptr;
    // An empty list is passed over: with "c" empty and one entry in "u", the unconfirmed entry
    // decides. When both have entries, the confirmed one does.
    for (const char* list : {"c", "u"}) {
        const auto* l = json::findKey(doc, list);
        if (l && l->is_array() && !l->empty()) {
            entry = &l->front();
            break;
        }
    }
    const auto* slp = entry && entry->is_object() ? json::findKey(*entry, "slp") : nullptr;
    const auto* valid = slp && slp->is_object() ? json::findKey(*slp, "valid") : nullptr;
    if (!valid || !valid->is_boolean()) return SlpValidity::Unknown;
    // An invalid verdict stands without a look at the token id; only a valid one must also name
    // the expected token.
    if (!valid->get<bool>()) return SlpValidity::Invalid;
    const auto* detail = json::findKey(*slp, "detail");
    const auto* id = detail && detail->is_object() ? json::findKey(*detail, "tokenIdHex") : nullptr;
    // Valid for another token says nothing of this message.
    if (!id || !id->is_string() || id->get<std::string>() != tokenId) return SlpValidity::Unknown;
    return SlpValidity::Valid;
}

Result<TokenSlpInfo> decodeTokenSlpInfo(std::string_view text) {
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) return fail("the answer is not JSON");
    if (!doc.is_object()) return fail("json: cannot unmarshal the answer");
    TokenSlpInfo info;
    const auto* list = json::findKey(doc, "t");
    // A missing or null list is a successful answer with no entries, not an error. Query returns
    // none for both, but logs only the error.
    if (!list || list->is_null()) return info;
    if (!list->is_array()) return fail("json: cannot unmarshal t");
    for (const auto& e : *list) {
        auto entry = decodeEntry(e);
        if (!entry) return fail(entry.error());
        info.T.push_back(std::move(*entry));
    }
    return info;
}

// Replaces the options as a whole. A request already under way goes on with its own copy, and a
// running pause keeps its end.
void SlpdbClient::SetOptions(SlpdbOptions options) {
    std::lock_guard lock(mu_);
    options_ = std::move(options);
}

// The shared pointer keeps the clock alive for the caller even if SetOptions replaces it
// meanwhile.
std::shared_ptr<const Clock> SlpdbClient::clock() {
    std::lock_guard lock(mu_);
    return options_.clock ? options_.clock : systemClock();
}

// The kept verdicts go too, so the next CheckTransaction has to ask again.
void SlpdbClient::resetForTesting() {
    std::lock_guard lock(mu_);
    options_ = {};
    pausedUntil_.reset();
    verdicts_.clear();
}

std::optional<std::string> SlpdbClient::fetch(const std::string& encodedQuery, const std::string& what,
                                              std::chrono::milliseconds timeLimit) {
    const std::string endpoint = config::GetConfig()->SlpdbEndpoint;
    if (endpoint.empty()) {
        log::Fine("No slp token info service is configured, not asking for", what);
        return std::nullopt;
    }
    SlpdbOptions options;
    std::shared_ptr<const Clock> clk;
    {
        // Options and clock are copied under the lock so that the request can run without it. The
        // same clock tests the pause here and starts it after a failure.
        std::lock_guard lock(mu_);
        options = options_;
        clk = options_.clock ? options_.clock : systemClock();
        // The end of the pause is exclusive: after a failure at 12:00:00 and a pause of five
        // minutes, a call at 12:04:59 is refused and one at 12:05:00 goes out.
        if (pausedUntil_ && clk->now() < *pausedUntil_) {
            log::Fine("Not asking the slp token info service for", what, "after its recent failure");
            return std::nullopt;
        }
    }

    http::FetchOptions fetch;
    fetch.maxBytes = options.maxBytes;
    fetch.caFile = options.caFile;
    // The caller's limit can only shorten the time-outs. With 10 s in all and 5 s to connect, a
    // limit of 3 s gives 3 s for both; a limit of milliseconds::max() leaves 10 s and 5 s.
    fetch.totalTimeout = std::min(options.totalTimeout, timeLimit);
    fetch.connectTimeout = std::min(options.connectTimeout, fetch.totalTimeout);
    // A time-out of 0 would mean none at all.
    if (fetch.totalTimeout <= std::chrono::milliseconds::zero()) return std::nullopt;
    const std::string url = endpoint + "/q/" + encodedQuery;
    log::Fine("Retrieving slp token info via", url);
    auto body = http::FetchHttpsText(url, fetch);
    if (!body) {
        log::Error("Failed to retrieve slp token info via", url, body.error());
        std::lock_guard lock(mu_);
        // The clock is read anew, so the pause runs from the end of the failed request and not
        // from its start. A later success need not clear it, since the time test above lets it
        // lapse.
        pausedUntil_ = clk->now() + options.pauseAfterFailure;
        return std::nullopt;
    }
    log::Fine("Got response", utils::Excerpt(*body, kLoggedAnswerBytes));
    return std::move(*body);
}

std::optional<TokenSlpInfo> SlpdbClient::Query(const std::string& tokenId, std::chrono::milliseconds timeLimit) {
    auto body = fetch(encodeSlpTokenQuery(SlpTokenQuery{tokenId}), tokenId, timeLimit);
    if (!body) return std::nullopt;
    // An answer that arrives but does not decode is logged and given up without a pause; only a
    // failed request in fetch starts one.
    auto info = decodeTokenSlpInfo(*body);
    if (!info) {
        log::Error("Failed to decode slp token info of", tokenId, "due to", info.error());
        return std::nullopt;
    }
    // A returned value therefore has at least one entry, and callers take T.front() without a
    // test.
    if (info->T.empty()) return std::nullopt;
    return std::move(*info);
}

SlpValidity SlpdbClient::CheckTransaction(const std::string& txId, const std::string& tokenId) {
    const std::string key = txId + "_" + tokenId;
    {
        // The lock must end with this block: fetch locks the same mutex, which is not recursive,
        // and would deadlock.
        std::lock_guard lock(mu_);
        if (auto known = verdicts_.find(key); known != verdicts_.end())
            return known->second ? SlpValidity::Valid : SlpValidity::Invalid;
    }
    auto body = fetch(encodeSlpTxValidityQuery(SlpTxValidityQuery{txId}), txId, std::chrono::milliseconds::max());
    if (!body) return SlpValidity::Unknown;
    const SlpValidity verdict = decodeSlpTxValidity(*body, tokenId);
    // Unknown is not kept, so a later pass asks again once the service may know the transaction.
    if (verdict == SlpValidity::Unknown) return verdict;
    std::lock_guard lock(mu_);
    // Each entry comes from a reported transaction; the cap only keeps a
    // flood of them from growing the map without end.
    if (verdicts_.size() >= kKeptVerdicts) verdicts_.clear();
    verdicts_[key] = verdict == SlpValidity::Valid;
    return verdict;
}

// The client is made on first use, which the language makes thread-safe, and is never destroyed,
// so code that runs during shutdown can still call it.
SlpdbClient& SlpdbService() {
    static SlpdbClient* client = new SlpdbClient();
    return *client;
}

std::optional<TokenSlpInfo> queryForTokenDetails(const std::string& tokenId) {
    return SlpdbService().Query(tokenId);
}

SlpValidity checkSlpTransaction(const std::string& txId, const std::string& tokenId) {
    return SlpdbService().CheckTransaction(txId, tokenId);
}

}  // namespace tlk::chainmote
