/*
 * Reads game records out of output scripts and turns them into rows, a hidden token or a lottery
 * award. dataElements splits a script into its pushes; readAnnouncement checks and decodes the
 * fields that listings and bids share, and parseListingTx and parseBiddingTx add the type, the
 * token row and the wallet id. Suppress records and lottery awards take effect only after
 * IsPublishedByOperator has accepted the transaction. The listing and bid rows are returned to the
 * caller, not stored here.
 */
#include "chainmote/chain_records.h"

#include "chainmote/operator_outputs.h"
#include "chainmote/wallet_addresses.h"
#include "config/config.h"
#include "log/log.h"
#include "platform/bch/script.h"
#include "platform/crypto/hash.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/maps/player_record_maps.h"
#include "tdb/store.h"
#include "utils/utils.h"

#include <string_view>

namespace tlk::chainmote {

using tdb::models::DbPublicBidding;
using tdb::models::DbPublicListing;
using tdb::models::DbSlpToken;
using tdb::models::DbTxOut;

namespace {

using Element = std::span<const uint8_t>;

constexpr int64_t kLotteryFloor = 546;
constexpr int64_t kGoldLotteryValue = 547;
constexpr int64_t kSilverLotteryValue = 548;

std::string_view asText(Element e) { return {reinterpret_cast<const char*>(e.data()), e.size()}; }

bool isValidUtf8(Element e) { return utils::IsValidUtf8(asText(e)); }

// Little-endian numbers from the first bytes of an element long enough for them.
uint64_t littleEndian(Element e, std::size_t width) {
    uint64_t v = 0;
    // Starts at the highest byte, so 22 02 00 00 gives 0x222 = 546. The caller must have checked
    // that e holds at least width bytes.
    for (std::size_t i = width; i-- > 0;) v = (v << 8) | e[i];
    return v;
}
// The cast through int32_t keeps the sign: a quantity of FF FF FF FF reads as -1, which the test
// for positive values then refuses.
int64_t readInt32(Element e) { return static_cast<int32_t>(static_cast<uint32_t>(littleEndian(e, 4))); }

// What the listing and bid announcements share, as read.
struct Announcement {
    std::string marker, txHex, tokenHex, address, location;
    int64_t price = 0, quantity = 0, stockOption = 0;
};

// Positions count data elements, the marker being 0. The elements member must exceed both
// positions, since the count check is what keeps e[addressAt] and e[locationAt] in range.
struct AnnouncementKind {
    const char* name;  // "Listing" or "Bidding"
    std::size_t elements;
    std::size_t addressAt, locationAt;
    bool hasStockOption;
};
constexpr AnnouncementKind kListing{"Listing", 8, 5, 7, true};
constexpr AnnouncementKind kBidding{"Bidding", 7, 5, 6, false};

Result<Announcement> readAnnouncement(std::span<const uint8_t> script, const AnnouncementKind& kind) {
    auto parsed = dataElements(script);
    if (!parsed) return fail(parsed.error());
    const auto& e = *parsed;
    const std::string hex1 = e.size() > 1 ? crypto::toHex(e[1]) : "";
    auto refuse = [&](const std::string& what) { return fail(std::string(kind.name) + " search " + what + ":" + hex1); };

    Announcement a;
    // Number fields are checked as soon as they are present, before the element count, so a short
    // record with a bad price is refused for its price.
    if (e.size() > 3) {
        const auto n = e[3].size();
        if (n < 4) return refuse("tx price element is shorter than 4 bytes");
        if (n > 4 && n < 8) return refuse("tx price element holds " + std::to_string(n) + " bytes, not 4 or 8");
        // Four bytes are read unsigned, so FF FF FF FF is 4294967295. Of eight or more the first
        // eight count, and a set top bit makes the price negative, to be refused below.
        a.price = n == 4 ? static_cast<int64_t>(littleEndian(e[3], 4)) : static_cast<int64_t>(littleEndian(e[3], 8));
    }
    if (e.size() > 4) {
        if (e[4].size() < 4) return refuse("tx quantity element is shorter than 4 bytes");
        a.quantity = readInt32(e[4]);
    }
    if (kind.hasStockOption && e.size() > 6) {
        if (e[6].size() < 4) return refuse("tx stock option element is shorter than 4 bytes");
        a.stockOption = readInt32(e[6]);
    }

    if (e.size() < kind.elements) return refuse("tx op_return is invalid");
    if (e[2].size() != 32) return refuse("tx token id len is invalid");
    if (e[1].size() != 32) return refuse("tx hash is invalid");
    if (a.price <= 0 || a.quantity <= 0) return refuse("price is invalid");
    // The market views encode these texts as JSON: one invalid text would
    // make every later view fail.
    if (!isValidUtf8(e[kind.addressAt])) return refuse("tx address element is not valid UTF-8");
    if (!isValidUtf8(e[kind.locationAt])) return refuse("tx location element is not valid UTF-8");

    // The marker needs no UTF-8 check because the callers only compare it with fixed texts and
    // leave it out of their messages.
    a.marker = std::string(asText(e[0]));
    a.txHex = hex1;
    a.tokenHex = crypto::toHex(e[2]);
    a.address = std::string(asText(e[kind.addressAt]));
    a.location = std::string(asText(e[kind.locationAt]));
    return a;
}

}  // namespace

Result<std::vector<Element>> dataElements(std::span<const uint8_t> script) {
    auto ops = bch::parseScript(script);
    if (!ops) return fail(ops.error());
    std::vector<Element> out;
    out.reserve(ops->size());
    // OP_RETURN lies above this range, which puts the marker at index 0. A skipped OP_0 leaves no
    // gap: the elements after it move up by one.
    for (const auto& op : *ops)
        if (op.opcode >= 0x01 && op.opcode <= bch::OP_PUSHDATA4) out.push_back(op.data);
    return out;
}

Result<DbPublicListing> parseListingTx(std::span<const uint8_t> script, int64_t date, const WalletAddresses& addresses) {
    auto a = readAnnouncement(script, kListing);
    if (!a) return fail(a.error());
    // The listing refers to the token by its row ID, so that row must exist first. Records refused
    // by readAnnouncement do not get this far and create none.
    auto token = addPartialToken(a->tokenHex);
    if (!token) return fail(token.error());

    DbPublicListing row;
    if (a->marker == "TLKA") row.Type = "SILVER-LOTTERY";
    else if (a->marker == "TLKG") row.Type = "GOLD-LOTTERY";
    else if (a->marker == "TLKT") row.Type = "TOKEN-SELL";
    else return fail("Listing search tx marker element is not TLKA, TLKG or TLKT:" + a->txHex);
    row.InsertDate = date;
    row.AskingValue = a->price;
    row.Quantity = a->quantity;
    row.StockOptionQuantity = a->stockOption;
    row.SellTxHash = a->txHex;
    row.SellTxSequence = 1;
    row.SlpTokenID = token->ID;
    row.SellingAddressStr = a->address;
    row.WalletID = addresses.GetWalletIdFromAddress(a->address);
    row.Location = a->location;
    return row;
}

Result<DbPublicBidding> parseBiddingTx(std::span<const uint8_t> script, int64_t date, const WalletAddresses& addresses) {
    auto a = readAnnouncement(script, kBidding);
    if (!a) return fail(a.error());
    auto token = addPartialToken(a->tokenHex);
    if (!token) return fail(token.error());

    DbPublicBidding row;
    if (a->marker == "TLKB") row.Type = "TOKEN-BUY";
    else if (a->marker == "TLKF") row.Type = "FAUCET";
    else return fail("Bidding search tx marker element is not TLKB or TLKF:" + a->txHex);
    row.InsertDate = date;
    row.BiddingValue = a->price;
    row.Quantity = a->quantity;
    row.BiddingTxHash = a->txHex;
    row.BiddingTxSequence = 0;
    row.SlpTokenID = token->ID;
    row.BiddingAddress = a->address;
    row.Location = a->location;
    row.WalletID = addresses.GetWalletIdFromAddress(a->address);
    return row;
}

Result<std::string> extractTokenHashFromSuppressTx(std::span<const uint8_t> script) {
    auto e = dataElements(script);
    if (!e) return fail(e.error());
    // A script without elements gives an empty marker and is refused like a wrong one.
    const std::string_view marker = e->empty() ? std::string_view{} : asText((*e)[0]);
    if (marker != "TLKH") return fail("the lokad:" + utils::PrintableText(marker) + " is not equal to:TLKH");
    if (e->size() < 2 || (*e)[1].empty()) return fail("was not able to extract tokenId");
    return std::string(asText((*e)[1]));
}

bool processSuppressTx(std::span<const uint8_t> script, const bch::Transaction& tx, int32_t height, bool inBlock) {
    // Checked before the record is read, so another sender's record never reaches the suppressed
    // tokens.
    if (!IsPublishedByOperator(tx, height, inBlock)) {
        log::Warn("Ignored token suppress tx", tx.txid(), "as the operator did not publish it");
        return false;
    }
    log::Fine("Found token suppress tx, extracting tokenId");
    auto id = extractTokenHashFromSuppressTx(script);
    if (!id) {
        log::Warn("Failed to extract token hash from suppress custom token tx due to", id.error());
        return true;
    }
    tdb::maps::SuppressedTokensMap().SuppressTokenFromMarketView(*id);
    return true;
}

std::optional<std::string> extractShopLottery(const std::vector<DbTxOut>& allTxOut) {
    for (const auto& out : allTxOut) {
        // Value and address must match on the same output: 547 to a non-shop address is passed
        // over, and a later 548 to a shop still gives SILVER.
        if (out.Value != kGoldLotteryValue && out.Value != kSilverLotteryValue) continue;
        if (!config::IsShopAddressFromStr(out.Address)) continue;
        return out.Value == kGoldLotteryValue ? "GOLD" : "SILVER";
    }
    return std::nullopt;
}

std::optional<LotteryExtractContainer> extractLotteryTx(const TxExtractorContainer& c) {
    auto type = extractShopLottery(c.AllTxOut);
    if (!type) return std::nullopt;
    int64_t award = 0;
    for (std::size_t i : c.OwnOutputs) {
        // An index beyond the outputs, or a sum too large for int64_t, drops the whole award
        // instead of giving a partial one.
        if (i >= c.AllTxOut.size() || __builtin_add_overflow(award, c.AllTxOut[i].Value, &award)) return std::nullopt;
    }
    // The floor is a threshold and is not subtracted: a sum of 546 gives nothing, 1546 gives an
    // award of 1546.
    if (award <= kLotteryFloor) return std::nullopt;
    // Tested last, so the warning appears only for transactions that otherwise qualify. A null
    // WireTx counts as not published by the operator.
    if (!c.WireTx || !IsPublishedByOperator(*c.WireTx, c.Height, c.InBlock)) {
        log::Warn("Ignored lottery award of tx", c.TxHash, "as the operator did not publish it");
        return std::nullopt;
    }
    return LotteryExtractContainer{std::move(*type), award};
}

Result<DbSlpToken> addPartialToken(const std::string& tokenId) {
    if (auto known = tdb::maps::SlpTokenMap().GetSlpTokenByHex(tokenId)) return std::move(*known);
    // The registry learns of new rows a moment after their insert: the table
    // decides, so two records of one new token never make two rows.
    return tdb::WithUnit([&](tdb::AppDatabase& db) -> Result<DbSlpToken> {
        // The lowest ID wins should several rows hold the token id, which keeps the answer stable.
        auto stored = db.SlpToken.Where("TokenID", "=", tokenId).Sort("ID", "ASC").Limit(1).FirstOrDefault();
        if (!stored) return fail(stored.error());
        if (*stored) return std::move(**stored);
        DbSlpToken row;
        row.TokenID = tokenId;
        if (auto ins = db.SlpToken.Insert(row); !ins) return fail(ins.error());
        return row;
    });
}

}  // namespace tlk::chainmote
