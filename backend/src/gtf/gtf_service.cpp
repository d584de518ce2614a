/*
 * Prepares and sends orders for custom tokens, and answers peers' seed requests on a background
 * thread. An order is checked and encoded into a data record by CreateOpReturn, then built into a
 * signed transaction that MakeBuyCustomTokenTx keeps as the one pending order. Confirm must
 * follow: it stores that transaction, broadcasts it and clears the order once a peer may have it.
 * orderMu_ guards the pending order. Separately, Start runs seedTask, which takes requests from
 * the network queue and replies with a boat count, an unused address and the current tier.
 */
#include "gtf/gtf_service.h"

#include "chainmote/player_wallet.h"
#include "config/config.h"
#include "log/log.h"
#include "platform/json/writer.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/store.h"
#include "tiers/tier_service.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <limits>

namespace tlk::gtf {

namespace {

constexpr const char* kNoWallet = "player wallet not initialized, check if you are running regular node";
constexpr uint8_t kOpReturn = 0x6A;
constexpr uint8_t kOpPushData1 = 0x4C;
// Up to this length the length byte is itself the push opcode; longer data needs kOpPushData1 in
// front.
constexpr std::size_t kMaxDirectPush = 75;

// Valid UTF-8 without C0 controls or DEL. A one-byte text of 0x01..0x10
// would also be written as a small-number opcode, which the reader does not
// take as a data push; refusing controls rules that out.
bool plainText(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F) return false;
            ++i;
            continue;
        }
        // The lead byte tells how many continuation bytes follow and supplies the top bits of the
        // code point.
        int extra = 0;
        uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) extra = 1, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) extra = 2, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) extra = 3, cp = c & 0x07;
        else return false;
        // Refuses a sequence cut off by the end of the text, before the loop below would read past
        // it.
        if (i + static_cast<std::size_t>(extra) >= s.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto n = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((n & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (n & 0x3F);
        }
        // Smallest code point allowed for each count of extra bytes, which refuses overlong forms:
        // 0xC0 0xAF decodes to 0x2F, below 0x80. Surrogates and values above 0x10FFFF are refused
        // as well.
        static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// The length is written as one byte, so data must not exceed 255 bytes; the field limits in
// CreateOpReturn keep it to 120. Text of 10 bytes starts with 0A, text of 80 bytes with 4C 50.
void push(std::vector<uint8_t>& script, std::span<const uint8_t> data) {
    if (data.size() > kMaxDirectPush) script.push_back(kOpPushData1);
    script.push_back(static_cast<uint8_t>(data.size()));
    script.insert(script.end(), data.begin(), data.end());
}

void push(std::vector<uint8_t>& script, std::string_view text) {
    push(script, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The type fixes the width, so a value takes the same space whatever its size. Shifting puts the
// lowest byte first on any host: a 32-bit 300 is pushed as 04 2C 01 00 00.
template <class T>
void pushLittleEndian(std::vector<uint8_t>& script, T value) {
    std::array<uint8_t, sizeof(T)> bytes{};
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    push(script, bytes);
}

Error textError(const char* field) {
    return Error(std::string("the token ") + field + " must be UTF-8 text without control characters");
}

// Supply x 546 + award, refused rather than wrapped.
Result<int64_t> paymentOf(const CustomTokenRequest& r) {
    // One message serves each refusal, whether the award itself is out of range or the total is
    // too large.
    const auto awardError = [] {
        return fail("the token award should be between 0 and " + std::to_string(chainmote::kMaxSatoshi) + " satoshis");
    };
    if (r.Price < 0 || r.Price > chainmote::kMaxSatoshi) return awardError();
    int64_t units = 0, total = 0;
    // The tests short-circuit, so total is compared only when neither step overflowed. At 546 per
    // unit, a supply of 3 with an award of 1000 gives 1638 + 1000 = 2638.
    if (__builtin_mul_overflow(r.TokenSupply, kSatoshiPerUnit, &units) || __builtin_add_overflow(units, r.Price, &total) ||
        total > chainmote::kMaxSatoshi)
        return awardError();
    return total;
}

// Null both when there is no current wallet and when it is of another type; callers answer either
// with kNoWallet.
std::shared_ptr<chainmote::PlayerWallet> playerWallet() {
    return std::dynamic_pointer_cast<chainmote::PlayerWallet>(chainmote::CurrentWallet());
}

}  // namespace

nlohmann::ordered_json toJson(const CustomTokenRequest& r) {
    return nlohmann::ordered_json{{"TokenTicker", r.TokenTicker}, {"TokenName", r.TokenName},
                                  {"TokenUrl", r.TokenUrl},       {"TokenSupply", r.TokenSupply},
                                  {"Description", r.Description}, {"Price", r.Price}};
}

nlohmann::ordered_json toJson(const CustomTokenRequestTx& t) {
    return nlohmann::ordered_json{{"Request", toJson(t.Request)}, {"TotalCost", t.TotalCost}};
}

// Checks everything before it changes r or writes a byte. The request is taken by reference
// because blank fields are filled in, and the caller goes on to use it in that form.
Result<std::vector<uint8_t>> CreateOpReturn(CustomTokenRequest& r) {
    // size() counts bytes, so a letter that takes two bytes in UTF-8 uses up two of the twelve.
    if (r.TokenTicker.size() < 4 || r.TokenTicker.size() > 12)
        return fail("the token ticker should be at least 4 and max 12 characters long");
    if (r.TokenName.size() < 4 || r.TokenName.size() > 16)
        return fail("the token name should be at least 4 and max 16 characters long");
    if (r.TokenSupply < 3 || r.TokenSupply > 7777) return fail("the token supply should be between 3 and 7777");
    if (r.TokenUrl.size() > 64) return fail("the token url should be at max 64 characters long");
    if (r.Description.size() > 120) return fail("the token description should be at max 120 characters long");
    if (!plainText(r.TokenTicker)) return fail(textError("ticker"));
    if (!plainText(r.TokenName)) return fail(textError("name"));
    if (!plainText(r.TokenUrl)) return fail(textError("url"));
    if (!plainText(r.Description)) return fail(textError("description"));
    // Only the outcome matters here; it lets MakeBuyCustomTokenTx take the payment later without
    // checking again.
    if (auto paid = paymentOf(r); !paid) return fail(paid.error());

    // An empty text would be pushed as a lone zero byte with no data after it, so a single space
    // stands in for it.
    if (r.TokenUrl.empty()) r.TokenUrl = " ";
    if (r.Description.empty()) r.Description = " ";

    // The order of the fields is the record's format: marker, ticker, name, supply in 4 bytes,
    // address, description, award in 8 bytes. With every text at its limit that makes 1 + 5 + 13 +
    // 17 + 5 + 65 + 122 + 9 = 237 bytes.
    std::vector<uint8_t> script{kOpReturn};
    push(script, "TLKX");
    push(script, r.TokenTicker);
    push(script, r.TokenName);
    pushLittleEndian(script, static_cast<uint32_t>(r.TokenSupply));
    push(script, r.TokenUrl);
    push(script, r.Description);
    pushLittleEndian(script, r.Price);
    // The field limits allow more than a relay node passes on; a funding
    // transaction carrying such a record would never reach the chain.
    if (script.size() > kMaxRelayedRecord)
        return fail("the token record is " + std::to_string(script.size()) + " bytes, at most " +
                    std::to_string(kMaxRelayedRecord) + " can be relayed; shorten the description or the web address");
    return script;
}

TokenService::TokenService(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

TokenService::~TokenService() { Stop(); }

Result<CustomTokenRequestTx> TokenService::BuyCustomToken(const std::string& ticker, const std::string& name,
                                                          const std::string& url, int64_t supply, int64_t award,
                                                          const std::string& description) {
    // The ticker is upper-cased and given a prefix unless it already starts with GTF: "abc"
    // becomes "GTF_ABC", "gtfx" becomes "GTFX". The length limits apply to the result, so a ticker
    // that gets the prefix can have at most 8 bytes of its own.
    std::string upper = ticker;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (!upper.starts_with("GTF")) upper = "GTF_" + upper;
    // The fields are filled by position, and here the description comes before the award, unlike
    // in the parameter list.
    return MakeBuyCustomTokenTx(CustomTokenRequest{upper, name, url, supply, description, award});
}

Result<CustomTokenRequestTx> TokenService::MakeBuyCustomTokenTx(CustomTokenRequest request) {
    // The ticker is compared as given. BuyCustomToken has already upper-cased it, so "abc" and
    // "ABC" count as the same token.
    auto existing = tdb::WithUnit([&](tdb::AppDatabase& db) {
        return db.CustomToken.Where("Ticker", "=", request.TokenTicker).Count();
    });
    if (!existing) return fail(existing.error());
    if (*existing > 0) return fail("the token with requested ticker already exists");
    {
        // A new order replaces the prepared one even when it is refused, so
        // that an old order is never confirmed in place of a refused one.
        std::lock_guard lock(orderMu_);
        CustomTokenSeedTx = nullptr;
    }

    auto script = CreateOpReturn(request);
    if (!script) return fail(script.error());
    // Cannot fail: CreateOpReturn has accepted the same supply and award, and has changed only the
    // texts since.
    const int64_t payment = *paymentOf(request);
    const auto shops = config::GetConfig()->shopBchAddresses;
    if (shops.empty()) return fail("no shop address configured");
    auto wallet = playerWallet();
    if (!wallet) return fail(kNoWallet);

    // Both outputs must be in place before MakeTx assembles the transaction, and signing comes
    // last because the signatures cover its contents.
    auto builder = chainmote::NewTransactionBuilder(wallet->BuilderContext());
    if (auto s = builder->AddOpReturn(*script); !s) return fail(s.error());
    if (auto s = builder->AddOutput(shops.front(), payment); !s) return fail(s.error());
    if (auto s = builder->MakeTx(); !s) return fail(s.error());
    if (auto s = builder->SignAndValidateTx(); !s) return fail(s.error());
    // The JSON view is costly and serves only the log, so it is built only when debug output is
    // on.
    if (log::GetLogLevel() <= log::kDebug) {
        nlohmann::ordered_json view;
        to_json(view, *builder);
        if (auto text = json::write(view, json::Layout::Indented)) log::Debug(*text);
    }

    int64_t spent = 0;
    // The total cost is the inputs less the change, so it includes the network fee: inputs of
    // 10000 with 7000 returned cost 3000. Without a change output the whole input sum is spent.
    for (const auto& in : builder->FinancingUxtos) spent += in.DbUxto.Value;
    CustomTokenRequestTx answer{std::move(request), spent - (builder->CashBack ? builder->CashBack->Amount : 0)};
    std::lock_guard lock(orderMu_);
    // Stored only after every step has succeeded, so Confirm never finds a half-built order.
    CustomTokenSeedTx = std::move(builder);
    return answer;
}

Status TokenService::Confirm() {
    // Held across the send: a second confirmation waits for this one's
    // outcome instead of sending the same order twice.
    std::lock_guard lock(orderMu_);
    // Empty when nothing was prepared, when the last preparation failed midway, or when the order
    // has already gone out.
    if (!CustomTokenSeedTx) return fail("nothing to confirm!");
    auto wallet = playerWallet();
    if (!wallet) return fail(kNoWallet);
    auto& builder = *CustomTokenSeedTx;
    if (auto s = builder.ValidateNetworkFees(); !s) return s;
    // This and the other early failures leave the order in place, so it can be confirmed again
    // once the wallet has caught up.
    if (!wallet->IsFullySynced()) return fail(tdb::maps::AsError("BroadcastTransaction_2"));

    chainmote::BaseTransaction tx;
    tx.TxBuilder = CustomTokenSeedTx;
    tx.CreateDate = wallet->NowUnix();
    tx.TxType = "CUSTOM TOKEN BUY";
    // A copy, since it is still needed for logging after the pending order has been released.
    const std::string hash = builder.TxHashString;
    {
        // Stored and committed before sending, so that a transaction a peer accepts is already on
        // record. The block also closes the database handle before the network call.
        auto opened = tdb::Open();
        if (!opened) return fail(opened.error());
        auto& db = **opened;
        db.BeginTran();
        auto stored = wallet->persistWalletTransaction(db, tx, true);
        // An ID of 0 means no row was written and counts as a failure, just like an error.
        if (!stored || stored->ID == 0) {
            (void)db.RollbackTran();
            if (!stored) return fail(stored.error());
            return fail("failed to persist token buy transaction:" + hash);
        }
        if (auto s = db.CommitTran(); !s) return s;
    }

    // Sent with no database transaction open; rows that may have reached a
    // peer stay, pending, for the extractor to settle.
    auto sent = wallet->BroadcastTransaction(builder.RawTx);
    // No peer can have the transaction, so its rows are undone and the caller gets the error. The
    // order stays pending, and confirming again is possible.
    if (sent.reachedNoPeer()) {
        if (auto s = wallet->UndoOwnTransactions({hash}); !s)
            log::Error("Failed to undo refused transaction", hash, s.error());
        log::Error("Failed to broadcast token buy transaction", hash, sent.Err ? sent.Err->message() : "");
        return fail(*sent.Err);
    }
    // Kept: the wallet announces it again until it is mined.
    CustomTokenSeedTx = nullptr;
    // An error at this point means only that no peer has reported the transaction yet, so the
    // purchase still counts as made.
    if (sent.Err) log::Warn("No peer reported token buy transaction", hash, "yet:", sent.Err->message());
    return {};
}

// --- seed requests -------------------------------------------------------------

void TokenService::Start() {
    std::lock_guard lock(taskMu_);
    // A second call while the task runs does nothing. Stop leaves task_ empty, so the service can
    // be started again afterwards.
    if (task_.joinable()) return;
    task_ = std::jthread([this](std::stop_token stop) { seedTask(stop); });
}

void TokenService::Stop() {
    std::jthread task;
    {
        std::lock_guard lock(taskMu_);
        // Moved out under the lock but joined after it is released, so taskMu_ is not held while
        // the task finishes. Without a running task this does nothing.
        task = std::move(task_);
    }
    // jthread's end asks the task to stop and joins it.
}

void TokenService::seedTask(std::stop_token stop) {
    constexpr auto kWait = std::chrono::seconds(1);
    while (!stop.stop_requested()) {
        // Fetched anew on each pass, so the task picks up the network layer whenever it appears or
        // is replaced.
        auto api = p2p::CurrentApiLayer();
        if (!api) {
            // The network starts after this task may; look again shortly.
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            // The condition is never true and nobody notifies, so this is a one-second sleep that
            // a stop request cuts short.
            cv.wait_for(lock, stop, kWait, [] { return false; });
            continue;
        }
        // Returns without an item after a second or on a stop request, which brings the loop back
        // to its stop check.
        auto item = api->Queues().GtfRequestInChannel.takeFor(kWait, stop);
        if (item) answerSeedRequest(*api, *item);
    }
}

void TokenService::answerSeedRequest(p2p::ApiLayer& api, const p2p::RawMessageGtfRequestContainer& item) {
    const std::string& claimed = item.Request.Base.SenderId;
    auto decoded = api.DecodePeerID(claimed);
    if (!decoded) {
        log::Error("Failed to decode the sender of a seed request", decoded.error());
        return;
    }
    // Only the peer the frame came from is answered: a request naming
    // another peer would make this node send answers at it.
    if (*decoded != item.WireMessage.SenderId) {
        log::Warn("Dropped a seed request whose sender differs from its frame's", claimed);
        return;
    }
    // Comes after the sender check, so a forged name cannot use up another peer's turn. The turn
    // is spent even if making or sending the answer then fails.
    if (!admitSeedAnswer(claimed)) {
        log::Debug("Dropped a repeated seed request", claimed);
        return;
    }
    auto answer = GetGtfSeedResponse();
    if (!answer) {
        log::Error("Failed to make a seed response", answer.error());
        return;
    }
    if (auto s = api.SendGtfResponse(*answer, claimed); !s) log::Error("Failed to send a seed response", s.error());
}

// Lets each peer through once per kSeedAnswerInterval. It takes no lock, relying on seedTask's
// single thread being the one that gets here.
bool TokenService::admitSeedAnswer(const std::string& peerId) {
    const auto now = clock_->now();
    // Dropping expired entries first both readmits those peers and keeps the map down to the ones
    // answered recently.
    std::erase_if(lastAnswered_, [&](const auto& e) { return now - e.second >= kSeedAnswerInterval; });
    // emplace leaves an existing entry and its time untouched, so asking again does not prolong
    // the wait: a peer answered at 0 and refused halfway is admitted once the full interval has
    // passed.
    return lastAnswered_.emplace(peerId, now).second;
}

Result<p2p::GtfSeedResponse> TokenService::GetGtfSeedResponse() {
    p2p::GtfSeedResponse answer;
    answer.NumberOfBoatsOnRoute = tdb::maps::InvLocationMap().GetVehicleCount();
    // Without an unused address there is no response at all, rather than one with a blank address.
    auto address = GetChangeDbAddress();
    if (!address) return fail(address.error());
    answer.PubBchAddress = std::move(*address);
    answer.CurrentTier = tiers::Service().GetTierLevel();
    return answer;
}

// Picks the unused address with the lowest ID and does not mark it used, so repeated calls give
// the same one until its row changes.
Result<std::string> TokenService::GetChangeDbAddress() {
    auto row = tdb::WithUnit([](tdb::AppDatabase& db) {
        return db.PublicAddr.Where("WalletID", "=", tdb::CurrentWalletId()).Where("IsUsed", "=", 0).Sort("ID", "ASC").Limit(1).FirstOrDefault();
    });
    if (!row) return fail(row.error());
    // The query itself succeeded but found no row, which is told apart from a database error
    // above.
    if (!*row) return fail("the wallet has no unused address");
    return (*row)->BchAddr;
}

TokenService& Service() {
    // Never deleted, so its destructor does not run at exit; ending the seed task takes an
    // explicit Stop.
    static TokenService& service = *new TokenService();
    return service;
}

}  // namespace tlk::gtf
