/*
 * Builds, signs and checks Bitcoin Cash transactions for one wallet, with or without an SLP token.
 * Callers first collect outputs, forced rows and ignored rows; MakeTx then loads the wallet's
 * unspent rows, picks enough to cover outputs and fee, and fills RawTx, with FinancingUxtos
 * holding the database rows being spent. Signing must follow MakeTx, because it reads each locking
 * script and value from those rows, and the signature, fee and JSON checks work on what it leaves
 * behind. Failures come back as Status or Result, so the fields are meaningful only after a
 * successful call.
 */
#include "chainmote/transaction_builder.h"

#include "chainmote/bip44/bip44.h"
#include "chainmote/slp/slp.h"
#include "chainmote/wallet_addresses.h"
#include "log/log.h"
#include "platform/bch/hd_key.h"
#include "platform/bch/interpreter.h"
#include "platform/bch/script.h"
#include "platform/bch/signer.h"
#include "platform/crypto/hash.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/store.h"
#include "utils/quoted.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace tlk::chainmote {

using tdb::models::DbUxto;

namespace {

// Of the 149 bytes, 36 are the outpoint, 4 the sequence and 1 the script length, which leaves 108
// for the unlocking script.
constexpr int kPerInputBytes = 149;
// 8 bytes of value, 1 of script length and the 25 bytes of a pay-to-public-key-hash script.
constexpr int kChangeOutputBytes = 34;
constexpr uint8_t kOpReturn = 0x6A;

// Bytes a count or length takes in the wire format. The first byte values above 252 mark the
// longer forms, so 252 takes 1 byte, 253 takes 3 and 65536 takes 5.
int64_t compactSizeLen(uint64_t n) {
    if (n <= 252) return 1;
    if (n <= 0xFFFF) return 3;
    if (n <= 0xFFFFFFFF) return 5;
    return 9;
}

// Zero is accepted, because an OP_RETURN output may carry no coins.
bool validSatoshi(int64_t v) { return v >= 0 && v <= kMaxSatoshi; }

// On overflow the total already holds the wrapped sum, so a caller has to give it up along with
// the error.
Status checkedAdd(int64_t& total, int64_t v) {
    if (__builtin_add_overflow(total, v, &total)) return fail("amount overflow");
    return {};
}

Result<int64_t> sumValues(const FinancingUxtos& list) {
    int64_t total = 0;
    for (const auto& u : list)
        if (auto s = checkedAdd(total, u.DbUxto.Value); !s) return fail(s.error());
    return total;
}

Result<int64_t> sumOutputs(const std::vector<bch::TxOut>& outs) {
    int64_t total = 0;
    for (const auto& o : outs)
        if (auto s = checkedAdd(total, o.value); !s) return fail(s.error());
    return total;
}

// A test token id that no registry knows and no input backs.
bool isDummyToken(const std::string& id) { return id.size() > 16 && id.starts_with("000000"); }

// Works to two decimals, with halves rounded away from zero: 1.237 becomes 124 hundredths and then
// 1.24.
double roundTo2(double v) { return std::round(v * 100) / 100; }

// Clears a secret text when it goes out of scope.
class Wiped {
public:
    explicit Wiped(std::string s) : s_(std::move(s)) {}
    // Runs on every way out of the scope, so a failed key derivation in accountKey clears its copy
    // of the phrase as well.
    ~Wiped() { crypto::wipe(s_.data(), s_.size()); }
    // A copy would put the secret into one more buffer.
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    const std::string& get() const { return s_; }

private:
    std::string s_;
};

// Guards the sums and comparisons made later on database rows. A negative value would lower a
// running total and break the rule that the total of the taken rows never exceeds the total
// available.
Status checkRow(const DbUxto& row) {
    if (!validSatoshi(row.Value))
        return fail("unspent output " + std::to_string(row.ID) + " has an invalid value " + std::to_string(row.Value));
    if (row.SlpQuantity < 0)
        return fail("unspent output " + std::to_string(row.ID) + " has a negative token quantity");
    return {};
}

}  // namespace

// Size in bytes of a transaction with that many inputs, where the leading 8 are version and lock
// time. One input, two outputs with 25-byte scripts and change give 8 + 1 + 1 + 149 + 2 * 34 + 34
// = 261. The change output also counts towards the output count, which matters when it lifts the
// count from 252 to 253.
int64_t EstimateTxSize(std::size_t inputs, const std::vector<bch::TxOut>& outputs, bool withChange) {
    int64_t size = 8 + compactSizeLen(inputs) + compactSizeLen(outputs.size() + (withChange ? 1 : 0)) +
                   kPerInputBytes * static_cast<int64_t>(inputs);
    for (const auto& o : outputs)
        size += 8 + compactSizeLen(o.script.size()) + static_cast<int64_t>(o.script.size());
    if (withChange) size += kChangeOutputBytes;
    return size;
}

WalletTransactionBuilder::WalletTransactionBuilder(WalletContext ctx) : ctx_(std::move(ctx)) {
    RawTx.inputs.reserve(15);
    RawTx.outputs.reserve(15);
}

// Every method that goes through the Params or Addresses pointer, directly or through a helper,
// needs this check to have passed first.
Status WalletTransactionBuilder::needWallet() const {
    if (!ctx_.Params || !ctx_.Addresses) return fail("the transaction builder has no wallet");
    return {};
}

std::shared_ptr<WalletTransactionBuilder> NewTransactionBuilder(WalletContext ctx) {
    return std::make_shared<WalletTransactionBuilder>(std::move(ctx));
}

// --- outputs ---------------------------------------------------------------------

Status WalletTransactionBuilder::addOutput(const std::string& text, const bch::Address& address,
                                           const std::string& tokenId, int64_t value, int64_t quantity) {
    // The checks on value, quantity and token come before any member changes, so a refused output
    // leaves the builder as it was.
    if (!validSatoshi(value)) return fail("invalid output value " + std::to_string(value));
    if (quantity < 0) return fail("invalid token quantity " + std::to_string(quantity));
    CpTxOut out;
    out.Value = value;
    if (!tokenId.empty()) {
        // A dummy token keeps row id 0, which loadCandidates and MakeTx match by skipping the
        // search for token inputs.
        int32_t dbId = 0;
        if (!isDummyToken(tokenId)) {
            auto token = tdb::maps::SlpTokenMap().GetSlpTokenByHex(tokenId);
            if (!token) return fail("the tokenId:" + utils::Quoted(tokenId) + "is not known");
            dbId = token->ID;
        }
        if (!TokenId.empty() && TokenId != tokenId)
            return fail("the tokenId:" + utils::Quoted(tokenId) +
                        "is different than token already set, there can be only one token per tx");
        // Set once all refusals are behind. An SLP send message names a single token id, so the
        // whole transaction shares this pair.
        TokenDbID = dbId;
        TokenId = tokenId;
        out.TokenId = tokenId;
        out.TokenQuantity = quantity;
        // Replaces the value passed in: a token output carries only the dust amount in coins, and
        // its units are stated in the send message.
        out.Value = kDustSatoshi;
    }
    out.PubScript = bch::payToAddress(address);
    // Keeps the caller's own spelling of the address, while the script is made from the decoded
    // form.
    out.OutAddress = text;
    out.Address = address;
    TxOut.push_back(std::move(out));
    return {};
}

Status WalletTransactionBuilder::AddOutput(const bch::Address& address, int64_t value) {
    return addOutput(address.String(), address, "", value, 0);
}

// Unlike AddOutput this needs the wallet, because decoding the text depends on the network
// parameters.
Status WalletTransactionBuilder::AddOutputFromStr(const std::string& address, int64_t value) {
    if (auto s = needWallet(); !s) return fail(s.error());
    auto decoded = bch::DecodeAddress(address, *ctx_.Params);
    if (!decoded) return fail(decoded.error());
    return addOutput(address, *decoded, "", value, 0);
}

Status WalletTransactionBuilder::AddTokenOutput(const bch::Address& address, const std::string& tokenId,
                                                int64_t quantity) {
    return addOutput(address.String(), address, tokenId, 0, quantity);
}

Status WalletTransactionBuilder::AddTokenOutputFromStr(const std::string& address, const std::string& tokenId,
                                                       int64_t quantity) {
    if (auto s = needWallet(); !s) return fail(s.error());
    auto decoded = bch::DecodeAddress(address, *ctx_.Params);
    if (!decoded) return fail(decoded.error());
    return addOutput(address, *decoded, tokenId, 0, quantity);
}

Status WalletTransactionBuilder::AddTokenOutputNoFees(const bch::Address& address, const std::string& tokenId,
                                                      int64_t quantity) {
    return AddTokenOutput(address, tokenId, quantity);
}

// The script is stored as given. Later steps recognise it by its first byte, not by the OutAddress
// text, so a script that doesn't begin with 0x6A counts as an ordinary output. A second OP_RETURN
// is accepted here and refused by MakeTx.
Status WalletTransactionBuilder::AddOpReturn(std::span<const uint8_t> script) {
    CpTxOut out;
    out.OutAddress = "OP_RETURN";
    out.PubScript.assign(script.begin(), script.end());
    TxOut.push_back(std::move(out));
    return {};
}

Status WalletTransactionBuilder::AddOpReturnWithFee(std::span<const uint8_t> script) {
    if (auto s = AddOpReturn(script); !s) return s;
    // The last element is the output AddOpReturn has just appended.
    TxOut.back().Value = kDustSatoshi;
    return {};
}

// --- inputs ----------------------------------------------------------------------

std::size_t WalletTransactionBuilder::AddInput(const DbUxto& row) {
    // The returned index counts forced rows in the order they were added. It isn't the input's
    // position in the transaction, since selection may leave rows out or put token inputs in
    // front.
    forcedUxtos_.push_back(FinancingUxto{true, 0, row});
    return forcedUxtos_.size() - 1;
}

std::size_t WalletTransactionBuilder::AddPositionedInput(const DbUxto& row, int64_t orderNo) {
    areInputOrdered_ = true;
    forcedUxtos_.push_back(FinancingUxto{true, orderNo, row});
    return forcedUxtos_.size() - 1;
}

// Bars a row from the free candidates only; the same row added as a forced input can still be
// spent.
void WalletTransactionBuilder::AddInputIgnore(const DbUxto& row) { ignoredUxtos_.push_back(row.ID); }

// --- queries ---------------------------------------------------------------------

bool WalletTransactionBuilder::IsOpReturn(std::span<const uint8_t> script) {
    // The test for emptiness has to come first, because the first byte of an empty span must not
    // be read.
    return !script.empty() && script[0] == kOpReturn;
}

bool WalletTransactionBuilder::IsTokenTx() const {
    return std::ranges::any_of(TxOut, [](const CpTxOut& o) { return !o.TokenId.empty(); });
}

std::vector<CpTxOut> WalletTransactionBuilder::GetOpReturns() const {
    std::vector<CpTxOut> out;
    std::ranges::copy_if(TxOut, std::back_inserter(out), [](const CpTxOut& o) { return IsOpReturn(o.PubScript); });
    return out;
}

std::vector<CpTxOut> WalletTransactionBuilder::GetTokenOutputs() const {
    std::vector<CpTxOut> out;
    std::ranges::copy_if(TxOut, std::back_inserter(out), [](const CpTxOut& o) { return !o.TokenId.empty(); });
    return out;
}

// Only the token id decides, so OP_RETURN outputs are among the results too.
std::vector<CpTxOut> WalletTransactionBuilder::GetRegularOutputs() const {
    std::vector<CpTxOut> out;
    std::ranges::copy_if(TxOut, std::back_inserter(out), [](const CpTxOut& o) { return o.TokenId.empty(); });
    return out;
}

// Counts script bytes of requested outputs only. The send message that MakeTx composes goes
// straight into RawTx and isn't included.
int64_t WalletTransactionBuilder::GetOpReturnSize() const {
    int64_t size = 0;
    for (const auto& o : TxOut)
        if (IsOpReturn(o.PubScript)) size += static_cast<int64_t>(o.PubScript.size());
    return size;
}

Result<bch::Bytes> WalletTransactionBuilder::GetCashBackScript(const std::string& address) const {
    if (auto s = needWallet(); !s) return fail(s.error());
    auto decoded = bch::DecodeAddress(address, *ctx_.Params);
    if (!decoded) return fail(decoded.error());
    return bch::payToAddress(*decoded);
}

int64_t WalletTransactionBuilder::EstimateNetworkFee(int64_t size) {
    // Without observed blocks an estimator has no rate; one satoshi a byte.
    constexpr int64_t kRatePerKb = 1024;
    // The added 1023 rounds a broken satoshi up. At this rate the result equals the size: for 250
    // bytes, 257023 / 1024 gives 250.
    return (kRatePerKb * size + 1023) / 1024;
}

// Drops what a previous MakeTx built but keeps the requested outputs, the forced and ignored rows
// and the token, so MakeTx can run again on the same request.
void WalletTransactionBuilder::Reset() {
    RawTx = bch::Transaction{};
    RawTx.inputs.reserve(15);
    RawTx.outputs.reserve(15);
    FinancingUxtos.clear();
    slpUxtos_.clear();
    bchUxtos_.clear();
}

// --- candidates and selection ----------------------------------------------------

// Reads both candidate lists: forced rows first, then the wallet's free rows
// smallest first. Outputs of a pending transaction someone else made are left
// out: it may be double-spent or invented, and spending it would sink every
// later transaction.
Status WalletTransactionBuilder::loadCandidates() {
    // The candidate lists are appended to, not replaced, so Reset has to run before this;
    // otherwise a row would be listed twice.
    ++candidateLoads_;
    freeCoinTotal_ = 0;
    for (const auto& f : forcedUxtos_)
        if (auto s = checkRow(f.DbUxto); !s) return s;

    std::unordered_set<int32_t> skip(ignoredUxtos_.begin(), ignoredUxtos_.end());
    // A forced row is usually also a free row of the wallet. Skipping its id keeps the same output
    // from being offered a second time.
    for (const auto& f : forcedUxtos_) skip.insert(f.DbUxto.ID);
    if (skip.empty()) log::Fine("There are no forced inputs...selecting free ones");
    else log::Fine("There are inputs...skipping", std::vector<int32_t>(skip.begin(), skip.end()));

    const int32_t walletId = ctx_.Row.ID;
    // A cancel spends the forced rows it was given and a dummy token has no registry row, so
    // neither searches for token rows.
    const bool wantTokens = !TokenId.empty() && !IsTokenCancel && !isDummyToken(TokenId);
    struct Loaded {
        std::vector<DbUxto> coins, tokens;
        std::unordered_set<int32_t> strangerPending;
    };
    auto loaded = tdb::WithUnit([&](tdb::AppDatabase& db) -> Result<Loaded> {
        Loaded l;
        auto pending = db.Tx.Where("Status", "=", 0).ToList();
        if (!pending) return fail(pending.error());
        // A pending transaction whose BatchID equals its own ID counts as the wallet's own, and
        // its outputs stay spendable before they are confirmed.
        for (const auto& t : *pending)
            if (t.BatchID != t.ID) l.strangerPending.insert(t.ID);
        // An output a token message gave no units (a seller's price, a
        // commission) is a coin: only units and batons are kept back.
        auto coins = db.Uxto.Where("WalletID", "=", walletId)
                         .Where("Status", "=", 0)
                         .Where("SlpQuantity", "=", 0)
                         .Where("IsTokenMintBaton", "=", 0)
                         .Where("OpRetScript", "=", std::string())
                         .Where("TxHash", "!=", std::string())
                         .Where("Value", ">", 0)
                         .Sort("Value", "ASC")
                         .Sort("ID", "ASC")
                         .ToList();
        if (!coins) return fail(coins.error());
        l.coins = std::move(*coins);
        if (wantTokens) {
            auto tokens = db.Uxto.Where("WalletID", "=", walletId)
                              .Where("Status", "=", 0)
                              .Where("SlpTokenID", "=", TokenDbID)
                              .Where("TxHash", "!=", std::string())
                              .Where("SlpQuantity", ">", 0)
                              .Sort("Value", "ASC")
                              .Sort("ID", "ASC")
                              .ToList();
            if (!tokens) return fail(tokens.error());
            l.tokens = std::move(*tokens);
        }
        return l;
    });
    if (!loaded) return fail(loaded.error());

    // Only rows read from the database pass through this filter. Forced rows are neither skipped
    // nor tested for a stranger's pending transaction; choosing them is the caller's
    // responsibility.
    auto usable = [&](const DbUxto& r) { return !skip.contains(r.ID) && !loaded->strangerPending.contains(r.TxInID); };
    // Forced coins have to stand in front of the free ones, because selectCoins walks the list in
    // order and stops once the amount is covered.
    for (const auto& f : forcedUxtos_)
        if (f.DbUxto.SlpTokenID == 0) bchUxtos_.push_back(f);
    for (auto& r : loaded->coins) {
        if (!usable(r)) continue;
        if (auto s = checkRow(r); !s) return s;
        // Adds up free coins only; forced rows and the dust on token rows stay out of the figure
        // LoadFreeCoinTotal returns.
        if (auto s = checkedAdd(freeCoinTotal_, r.Value); !s) return s;
        bchUxtos_.push_back(FinancingUxto{false, 0, std::move(r)});
    }
    if (wantTokens) {
        // Forced rows of a different token enter neither list: the send message covers one token,
        // and units of another would be lost as its inputs.
        for (const auto& f : forcedUxtos_)
            if (f.DbUxto.SlpTokenID == TokenDbID) slpUxtos_.push_back(f);
        for (auto& r : loaded->tokens) {
            if (!usable(r)) continue;
            if (auto s = checkRow(r); !s) return s;
            slpUxtos_.push_back(FinancingUxto{false, 0, std::move(r)});
        }
    }
    return {};
}

// Resets first, so a transaction already made is discarded; ask for the total before MakeTx, not
// between making and signing.
Result<int64_t> WalletTransactionBuilder::LoadFreeCoinTotal() {
    if (auto s = needWallet(); !s) return fail(s.error());
    Reset();
    if (auto s = loadCandidates(); !s) return fail(s.error());
    return freeCoinTotal_;
}

// Smallest first until the amount is covered; a forced row is always taken
// while the amount is not yet covered.
Result<FinancingUxtos> WalletTransactionBuilder::selectCoins(int64_t amount) const {
    std::unordered_set<int32_t> already;
    for (const auto& f : FinancingUxtos) already.insert(f.DbUxto.ID);
    // The qualified name is needed because the member FinancingUxtos hides the type of the same
    // name inside the class.
    chainmote::FinancingUxtos taken;
    int64_t total = 0;
    int64_t available = 0;
    // This pass over the whole list gives the available figure for the error text and proves that
    // the sum fits, which lets the second pass add without checks.
    for (const auto& c : bchUxtos_) {
        if (c.IsForced && already.contains(c.DbUxto.ID)) continue;  // spent once, as a cancel input
        if (auto s = checkedAdd(available, c.DbUxto.Value); !s) return fail(s.error());
    }
    for (const auto& c : bchUxtos_) {
        if (c.IsForced && already.contains(c.DbUxto.ID)) continue;
        // With free coins of 1000, 2000 and 5000 and an amount of 2500, the first two are taken
        // for a total of 3000 and the third is left.
        if (!c.IsForced && total >= amount) break;
        taken.push_back(c);
        total += c.DbUxto.Value;  // bounded by available
        if (c.IsForced && total >= amount) break;
    }
    if (total >= amount) return taken;
    // The coin figures stand beside the satoshis: all 8 decimals, so that
    // they say the same amount.
    constexpr double kSatPerCoin = 100'000'000.0;
    return fail(tdb::maps::AsError("getFinancingRegularUxtos_1", amount, amount / kSatPerCoin, available,
                                   available / kSatPerCoin));
}

// --- making ----------------------------------------------------------------------

Status WalletTransactionBuilder::MakeTx() {
    if (auto s = needWallet(); !s) return s;
    Reset();
    isSigned_ = false;
    // Reset leaves both change records alone. They are cleared here so that a new transaction
    // without change doesn't show the change of the last one.
    CashBack.reset();
    SlpCashBack.reset();

    // The send message of a token transaction takes up the single OP_RETURN, so a caller's own is
    // allowed only when no token is set.
    const auto opReturns = GetOpReturns().size();
    if (opReturns > 1) return fail("there can be only one op_return output");
    if (!TokenId.empty() && opReturns > 0) return fail("this is slp token transaction, but you already have op_return set");
    // OP_RETURN outputs get into TxOut without the checks of addOutput, so every output is checked
    // here before its value is summed.
    for (const auto& o : TxOut) {
        if (!validSatoshi(o.Value)) return fail("invalid output value " + std::to_string(o.Value));
        if (o.TokenQuantity < 0) return fail("invalid token quantity " + std::to_string(o.TokenQuantity));
    }

    // Looked up before it is known whether change will arise, since both token change and coin
    // change pay to this script. A failure here stops even a transaction that would have had no
    // change.
    auto changeRow = ctx_.Addresses->GetChangeDbAddress(ctx_.Row.ID);
    if (!changeRow) return fail(changeRow.error());
    auto changeScript = GetCashBackScript(changeRow->BchAddr);
    if (!changeScript) return fail(changeScript.error());

    if (auto s = loadCandidates(); !s) return s;

    // An SLP send message must be output 0, and its quantities belong to outputs 1, 2 and so on in
    // order. Hence the message is pushed first, then the token outputs in the order of their
    // quantities, then the token change. Sending 30 and 20 from inputs holding 60 gives the
    // quantities 30, 20 and 10, with the change at index 3.
    if (!TokenId.empty() && !IsTokenCancel) {
        const auto tokenOuts = GetTokenOutputs();
        std::vector<uint64_t> quantities;
        int64_t required = 0;
        for (const auto& o : tokenOuts) {
            quantities.push_back(static_cast<uint64_t>(o.TokenQuantity));
            if (auto s = checkedAdd(required, o.TokenQuantity); !s) return s;
        }
        bch::Bytes id;
        if (!crypto::fromHex(TokenId, id)) return fail("bad token id:" + utils::Quoted(TokenId));
        // A token id is the hash of its genesis transaction, so 64 hex digits are expected.
        if (id.size() != 32) return fail("bad token id:" + utils::Quoted(TokenId) + " len should be 32 bytes");

        int64_t tokenChange = 0;
        if (!isDummyToken(TokenId)) {
            int64_t total = 0;
            int64_t available = 0;
            for (const auto& c : slpUxtos_)
                if (auto s = checkedAdd(available, c.DbUxto.SlpQuantity); !s) return s;
            for (const auto& c : slpUxtos_) {
                // Forced token rows are all taken even beyond the need; free ones, smallest coin
                // value first, only until the quantity is covered.
                if (!c.IsForced && total >= required) break;
                FinancingUxtos.push_back(c);
                total += c.DbUxto.SlpQuantity;  // bounded by available
            }
            if (total < required)
                return fail(tdb::maps::AsError("getFinancingSlpUxtos_1", TokenId, required, available));
            // Units that the inputs hold and the message doesn't assign would be burnt, so any
            // surplus has to be sent back to the wallet.
            tokenChange = total - required;
            if (tokenChange > 0) quantities.push_back(static_cast<uint64_t>(tokenChange));
        }
        auto send = slp::CreateOpReturnSend(1, id, quantities);
        if (!send) return fail(send.error());
        RawTx.outputs.push_back({0, std::move(*send)});
        for (const auto& o : tokenOuts) RawTx.outputs.push_back({o.NoCoinFees ? 0 : kDustSatoshi, o.PubScript});
        if (tokenChange > 0) {
            RawTx.outputs.push_back({kDustSatoshi, *changeScript});
            // The second field is the index of the output just pushed, which is why the push has
            // to come first.
            SlpCashBack = CashBackTxOut{kDustSatoshi,
                                        static_cast<int32_t>(RawTx.outputs.size() - 1),
                                        *changeScript,
                                        crypto::toHex(*changeScript),
                                        tokenChange,
                                        TokenDbID,
                                        true};
        }
    }
    if (IsTokenCancel) {
        if (forcedUxtos_.empty()) return fail("For token sale cancel you need to have forced inputs");
        // Every forced row goes in, whatever the amount needed. selectCoins later skips the forced
        // coins it finds here, so none is spent twice.
        FinancingUxtos.insert(FinancingUxtos.end(), forcedUxtos_.begin(), forcedUxtos_.end());
    }
    // Ordinary outputs follow the token outputs; placed earlier they would shift the numbering
    // that the send message relies on.
    for (const auto& o : TxOut)
        if (o.TokenId.empty()) RawTx.outputs.push_back({o.Value, o.PubScript});

    int64_t overhead = customSignatureLen_ + GetOpReturnSize();
    // Token or cancel inputs already chosen must be paid for as well, so their size joins the fee.
    // Their own coin value isn't set against the amount below: the selected coins cover everything
    // alone, and that value ends up in the change.
    if (!FinancingUxtos.empty()) overhead += EstimateTxSize(FinancingUxtos.size(), RawTx.outputs, false);
    auto out = sumOutputs(RawTx.outputs);
    if (!out) return fail(out.error());

    int64_t h = overhead;
    chainmote::FinancingUxtos taken;
    // Each added coin makes the transaction larger and the fee higher, so selection repeats until
    // both fit. Take one output of 10000 with a 25-byte script, no overhead, and coins of 10000
    // and 20000. The first pass takes the 10000 coin, but the fee of 227 isn't covered; the second
    // asks for 10227, takes both coins, and 30000 covers 10000 + 376. The loop ends because a
    // repeat asks for more than the last total and so takes a further coin or fails.
    for (;;) {
        log::Fine("Collecting uxtos for required amount", *out + h, "output:", *out);
        auto picked = selectCoins(*out + h);
        if (!picked) return fail(picked.error());
        taken = std::move(*picked);
        auto total = sumValues(taken);
        if (!total) return fail(total.error());
        // Change is always assumed, so adding its output later needs no new round of fee
        // calculation.
        h = EstimateTxSize(taken.size(), RawTx.outputs, true) + overhead;
        if (*total >= *out + h) break;
    }
    FinancingUxtos.insert(FinancingUxtos.end(), taken.begin(), taken.end());
    const int64_t fee = h + kFeeMargin;
    log::Debug("Estimated network fee is", fee, "for", RawTx.outputs.size(), "outputs");

    for (const auto& f : FinancingUxtos) {
        auto hash = bch::hashFromHex(f.DbUxto.TxHash);
        if (!hash) return fail(hash.error());
        bch::Bytes script;
        if (!crypto::fromHex(f.DbUxto.PubScript, script)) return fail("bad locking script hex:" + f.DbUxto.PubScript);
        // The locking script only fills the place until sign puts the unlocking script there, so
        // size and id aren't final before signing.
        RawTx.inputs.push_back(bch::TxIn{{*hash, static_cast<uint32_t>(f.DbUxto.Idx)}, std::move(script), 0xFFFFFFFF});
    }
    if (areInputOrdered_)
        std::ranges::stable_sort(FinancingUxtos, {}, [](const FinancingUxto& f) { return f.OrderNo; });

    auto in = sumValues(FinancingUxtos);
    if (!in) return fail(in.error());
    const int64_t change = *in - *out - fee;
    log::Debug("The total input is", *in, "output:", *out, "the change is ", change, "the fees:", fee);
    // Change at or below the dust amount, a negative figure included, gets no output, and whatever
    // the inputs hold beyond the outputs goes to the miner.
    if (change > kDustSatoshi) {
        RawTx.outputs.push_back({change, *changeScript});
        CashBack = CashBackTxOut{change,       static_cast<int32_t>(RawTx.outputs.size() - 1),
                                 *changeScript, crypto::toHex(*changeScript), 0, 0, true};
    }
    for (std::size_t i = 0; i < TxOut.size(); ++i) TxOut[i].OutIdx = static_cast<int64_t>(i);

    TotalAmountRequired = *out + fee;
    NetworkFee = fee;
    EstimatedTxSize = fee;
    MinerFeePerByte = roundTo2(static_cast<double>(NetworkFee) / static_cast<double>(EstimatedTxSize));

    if (FinancingUxtos.empty()) return fail("the transaction has no financing inputs..cannot proceed");
    // A request without outputs can still succeed with its change as the only output; it fails
    // here when the change was too small as well.
    if (RawTx.outputs.empty()) return fail("the transaction has no outputs..cannot proceed");
    return {};
}

// --- signing and checks ----------------------------------------------------------

Result<bip44::AccountKey> WalletTransactionBuilder::accountKey() const {
    const Wiped phrase(ctx_.Row.Bip39Seed);
    auto master = bip44::NewKeyFromMnemonic(phrase.get(), "", network());
    if (!master) return fail("the wallet's recovery phrase yields no key");
    // The coin type and the account 0 are part of the derivation path. Other values would yield
    // keys that don't match the addresses the wallet already holds.
    return master->BIP44AccountKey(bip44::kSlpCoinType, 0, true);
}

bip44::Network WalletTransactionBuilder::network() const {
    return bip44::NetworkOf(*ctx_.Params);
}

// The first address in the script that the wallet knows supplies the key index, and the private
// key is derived again from it on chain 0. The entry serves only the error text.
Result<crypto::PrivateKey> WalletTransactionBuilder::keyFor(std::span<const uint8_t> script, const FinancingUxto& entry,
                                                            const bip44::AccountKey& account) const {
    std::optional<int32_t> keyIdx;
    for (const auto& a : bch::extractAddresses(script, *ctx_.Params)) {
        if (auto row = ctx_.Addresses->GetDbWalletAddress(a.String())) {
            keyIdx = row->PubKeyIdx;
            break;
        }
    }
    if (!keyIdx) return fail("Cannot find any pub key for address:" + entry.DbUxto.PubScript);
    auto address = account.DeriveP2PKAddress(0, static_cast<uint32_t>(*keyIdx), network());
    if (!address) return fail(address.error());
    log::Fine("Signing input for address", address->Value);
    return address->PrivateKey.privateKey();
}

// Derives the account key anew on each call, which is slow because it starts from the recovery
// phrase; sign keeps one for all its inputs instead.
Result<crypto::PrivateKey> WalletTransactionBuilder::GetProperKey(std::span<const uint8_t> script,
                                                                  const FinancingUxto& entry) const {
    if (auto s = needWallet(); !s) return fail(s.error());
    auto account = accountKey();
    if (!account) return fail(account.error());
    return keyFor(script, entry, *account);
}

// A negative index signs every input, any other only that one. For each input the locking script
// decides whether the wallet can sign it, and the id and size are taken at the end.
Status WalletTransactionBuilder::sign(int index) {
    if (auto s = needWallet(); !s) return s;
    // Only tests that the stored key can be parsed; the keys that sign come from accountKey.
    if (!bch::ExtendedKey::parse(ctx_.Row.PrivateKey, bch::MainNetParams()))
        return fail("the wallet's master key cannot be read");
    if (index >= static_cast<int>(FinancingUxtos.size()) || FinancingUxtos.size() != RawTx.inputs.size())
        return fail("no input " + std::to_string(index) + " to sign, call the make first");

    // The account key is derived once per signing and dropped with it.
    std::optional<bip44::AccountKey> account;
    bool refused = false;
    for (std::size_t k = 0; k < FinancingUxtos.size(); ++k) {
        if (index >= 0 && k != static_cast<std::size_t>(index)) continue;
        const auto& entry = FinancingUxtos[k];
        bch::Bytes script;
        if (!crypto::fromHex(entry.DbUxto.PubScript, script))
            return fail("bad locking script hex:" + entry.DbUxto.PubScript);
        switch (bch::classifyScript(script)) {
            case bch::ScriptClass::PubKey:
            case bch::ScriptClass::PubKeyHash: {
                // Derived at the first input that needs a key, so inputs of an unsupported kind
                // alone never touch the recovery phrase.
                if (!account) {
                    auto derived = accountKey();
                    if (!derived) return fail(derived.error());
                    account = std::move(*derived);
                }
                auto key = keyFor(script, entry, *account);
                if (!key) return fail(key.error());
                // The signature hash of Bitcoin Cash covers the value being spent, so a wrong
                // value in the row makes the signature invalid even with the right key.
                auto unlocking = bch::signInput(RawTx, k, *key, script, entry.DbUxto.Value);
                if (!unlocking) return fail(unlocking.error());
                RawTx.inputs[k].script = std::move(*unlocking);
                break;
            }
            case bch::ScriptClass::ScriptHash:
            case bch::ScriptClass::MultiSig:
            case bch::ScriptClass::NullData:
                log::Error("don't know how to multi sig input:", k);
                // The loop goes on so that the log names each input that can't be signed; the call
                // still fails after it.
                refused = true;
                break;
            case bch::ScriptClass::NonStandard:
                log::Error("don't know how to sign input:", k);
                refused = true;
                break;
        }
    }
    if (refused) return fail("not all inputs have been signed, some are not supported by this function");
    isSigned_ = true;
    // Id and size are taken after the loop because both depend on the unlocking scripts.
    TxHashString = RawTx.txid();
    ActualTxSize = static_cast<int64_t>(RawTx.serializedSize());
    if (EstimatedTxSize > 0)
        MinerFeePerByte = roundTo2(static_cast<double>(NetworkFee) / static_cast<double>(EstimatedTxSize));
    return {};
}

Status WalletTransactionBuilder::SignTx() { return sign(-1); }

Status WalletTransactionBuilder::SignInput(int index) {
    // Has to be refused here, because sign would read a negative index as a request to sign every
    // input.
    if (index < 0) return fail("no input " + std::to_string(index) + " to sign");
    return sign(index);
}

Status WalletTransactionBuilder::SignAndValidateTx() {
    if (auto s = SignTx(); !s) return s;
    return ValidateTx();
}

// Runs each unlocking script against its locking script under the standard rules. It doesn't stop
// at the first failure, so the log shows every input that fails.
Status WalletTransactionBuilder::ValidateTx() const {
    if (FinancingUxtos.size() != RawTx.inputs.size()) return fail("call the make first");
    bool failed = false;
    for (std::size_t k = 0; k < FinancingUxtos.size(); ++k) {
        const auto& row = FinancingUxtos[k].DbUxto;
        bch::Bytes script;
        if (!crypto::fromHex(row.PubScript, script)) return fail("bad locking script hex:" + row.PubScript);
        if (auto s = bch::verifyInput(RawTx, k, script, row.Value, bch::kStandardScriptFlags); !s) {
            log::Debug("Failed to validate signature for", row.TxHash, "index", k, "due to", s.error().message());
            failed = true;
        }
    }
    if (failed) return fail("the tx" + TxHashString + " failed to validate, no exact error given");
    log::Debug("The tx", TxHashString, "validated successfully");
    return {};
}

// The fee really paid, from the inputs and outputs themselves. It can differ from NetworkFee,
// since change too small for an output stays with the miner.
Result<int64_t> WalletTransactionBuilder::PaidFee() const {
    auto in = sumValues(FinancingUxtos);
    if (!in) return fail(in.error());
    auto out = sumOutputs(RawTx.outputs);
    if (!out) return fail(out.error());
    return *in - *out;
}

// Predicts the fee without reading the database, for ordinary outputs paid by a single coin with
// change. It uses the same terms as MakeTx for such a transaction, so a change to the fee there
// has to be repeated here.
int64_t WalletTransactionBuilder::OneCoinNetworkFee() const {
    std::vector<bch::TxOut> outputs;
    for (const auto& o : TxOut)
        if (o.TokenId.empty()) outputs.push_back({o.Value, o.PubScript});
    return EstimateTxSize(1, outputs, true) + customSignatureLen_ + GetOpReturnSize() + kFeeMargin;
}

// Requires more than one satoshi a byte: at 226 bytes a fee of 226 is refused and 227 passes. Call
// it after signing, because unsigned inputs still hold the shorter locking scripts and the size
// comes out too small.
Status WalletTransactionBuilder::ValidateNetworkFees() {
    auto bytes = SerializeTx();
    if (!bytes) return fail(bytes.error());
    auto in = sumValues(FinancingUxtos);
    if (!in) return fail(in.error());
    auto out = sumOutputs(RawTx.outputs);
    if (!out) return fail(out.error());
    const auto size = static_cast<int64_t>(bytes->size());
    const int64_t fee = *in - *out;
    log::Fine("Validating network fee,tx size", size, "fee", fee, "in", *in, "out", *out);
    if (fee > size) return {};
    // The JSON view is built for the log alone; if that fails, the fee error is still returned.
    if (RawTxToJsonString()) log::Debug(RawTxJson.dump());
    return fail(tdb::maps::AsError("ValidateNetworkFees_1", size, fee));
}

Result<bch::Bytes> WalletTransactionBuilder::SerializeTx() const { return RawTx.serialize(); }

// --- JSON view -------------------------------------------------------------------

Status WalletTransactionBuilder::RawTxToJsonString() {
    if (auto s = needWallet(); !s) return s;
    if (FinancingUxtos.size() != RawTx.inputs.size()) {
        // Clears an earlier view, so that a failed call doesn't leave one that no longer fits the
        // transaction.
        RawTxJson = nullptr;
        return fail("call the make first");
    }
    WireTxJson tx;
    tx.Version = RawTx.version;
    // Signing stores this text, so the view shows the right id only when it is built after
    // signing.
    tx.Hash = TxHashString;
    tx.LockTime = RawTx.lockTime;
    for (std::size_t i = 0; i < RawTx.inputs.size(); ++i) {
        const auto& in = RawTx.inputs[i];
        const auto& row = FinancingUxtos[i].DbUxto;
        WireTxInJson j;
        j.PreviousOutPoint = {bch::hashToHex(in.prevout.hash), in.prevout.index};
        j.Value = row.Value;
        j.Locking = row.PubScript;
        bch::Bytes locking;
        // Unreadable hex leaves the address unset and the view is still completed; a decoding
        // error is shown in the address field.
        if (crypto::fromHex(row.PubScript, locking)) {
            auto decoded = bch::decodeScript(locking, *ctx_.Params);
            if (!decoded.error.empty()) j.Address = decoded.error;
            else if (!decoded.addresses.empty()) j.Address = decoded.addresses.front().String();
        }
        j.Redeem = crypto::toHex(in.script);
        j.Sequence = in.sequence;
        tx.TxIn.push_back(std::move(j));
    }
    for (const auto& o : RawTx.outputs) {
        auto decoded = bch::decodeScript(o.script, *ctx_.Params);
        WireTxOutJson j;
        j.Value = o.value;
        j.PkScript = crypto::toHex(o.script);
        j.DecodedScript = decoded.error.empty() ? decoded.text : decoded.error;
        if (!decoded.error.empty()) j.Address = decoded.error;
        else if (decoded.addresses.empty()) j.Address = "not decoded properly but no error given";
        else j.Address = decoded.addresses.front().String();
        tx.TxOut.push_back(std::move(j));
    }
    // The assignment converts through the to_json functions below, which nlohmann's library finds
    // by argument type.
    RawTxJson = tx;
    return {};
}

// An ordered_json writes keys in the order they are added, so the order in these functions is the
// order in the output.
void to_json(nlohmann::ordered_json& j, const WireOutPointJson& v) {
    j = nlohmann::ordered_json{{"hash", v.Hash}, {"index", v.Index}};
}

void to_json(nlohmann::ordered_json& j, const WireTxInJson& v) {
    j = nlohmann::ordered_json{{"PreviousOutPoint", v.PreviousOutPoint},
                               {"value", v.Value},
                               {"address", v.Address},
                               {"locking", v.Locking},
                               {"redeem", v.Redeem},
                               {"sequence", v.Sequence}};
}

void to_json(nlohmann::ordered_json& j, const WireTxOutJson& v) {
    j = nlohmann::ordered_json{
        {"value", v.Value}, {"pkScript", v.PkScript}, {"decodedScript", v.DecodedScript}, {"address", v.Address}};
}

void to_json(nlohmann::ordered_json& j, const WireTxJson& v) {
    j = nlohmann::ordered_json::object();
    j["version"] = v.Version;
    j["hash"] = v.Hash;
    // An empty list is written as null, not as [], so a reader has to accept both null and an
    // array.
    j["txIn"] = v.TxIn.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(v.TxIn);
    j["txOut"] = v.TxOut.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(v.TxOut);
    j["lockTime"] = v.LockTime;
}

// The same script appears twice, as base64 under "_" and as hex under "pubScript". The hex text is
// stored separately, so both fields must be filled together, as MakeTx does.
void to_json(nlohmann::ordered_json& j, const CashBackTxOut& v) {
    j = nlohmann::ordered_json{{"aAmount", v.Amount},           {"sequence", v.Sequence},
                               {"_", crypto::toBase64(v.PubScript)}, {"pubScript", v.PubScriptHex},
                               {"tokenQuantity", v.TokenQuantity}, {"dbTokenId", v.DbTokenID},
                               {"persistInDb", v.PersistInDb}};
}

// Writes the fields as they stand: "rawTx" is whatever the last RawTxToJsonString left, and absent
// change becomes null. The wallet context isn't written and has to stay out, since it holds the
// recovery phrase and master key.
void to_json(nlohmann::ordered_json& j, const WalletTransactionBuilder& b) {
    auto change = [](const std::optional<CashBackTxOut>& c) {
        return c ? nlohmann::ordered_json(*c) : nlohmann::ordered_json(nullptr);
    };
    j = nlohmann::ordered_json::object();
    j["rawTx"] = b.RawTxJson;
    j["totalAmountRequired"] = b.TotalAmountRequired;
    j["networkFee"] = b.NetworkFee;
    j["estimatedTxSize"] = b.EstimatedTxSize;
    j["minerFeePerByte"] = b.MinerFeePerByte;
    j["actualTxSize"] = b.ActualTxSize;
    j["cashBack"] = change(b.CashBack);
    j["slpCashBack"] = change(b.SlpCashBack);
    j["txHash"] = b.TxHashString;
    j["tokenId"] = b.TokenId;
    j["isTokenCancel"] = b.IsTokenCancel;
    j["tokenDbId"] = b.TokenDbID;
}

}  // namespace tlk::chainmote
