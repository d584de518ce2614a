/*
 * Stores announced listings and bids, and works out what it means when a transaction spends one.
 * addListing and addBidding share storeAnnounced and queue an event only for a row that was really
 * inserted. determineMarketType finds the row behind a spent outpoint and classifies the close
 * from whose addresses are involved; it writes no rows, but may set a flag on the extractor
 * record. closeMarketItem then closes that one row, while closeAllMarketItems closes by outpoint
 * without classifying. The last two functions judge a transaction by the wallet's stored outputs.
 */
#include "chainmote/market_close.h"

#include "base/clock.h"
#include "chainmote/player_wallet.h"
#include "chainmote/script_address.h"
#include "log/log.h"
#include "platform/bch/script.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/maps/player_record_maps.h"
#include "tdb/store.h"

namespace tlk::chainmote {

using tdb::models::DbPublicBidding;
using tdb::models::DbPublicListing;

namespace {

constexpr const char* kSatLake = "SAT-LAKE";

int64_t unixNow() { return systemClock()->unixSeconds(); }

// Status is not part of the query, so an output counts as stored whether it is open, spent or held
// back.
Result<bool> isStoredOutput(tdb::AppDatabase& db, const bch::OutPoint& prev) {
    auto n = db.Uxto.Where("TxHash", "=", bch::hashToHex(prev.hash))
                 .Where("Idx", "=", static_cast<int32_t>(prev.index))
                 .Count();
    if (!n) return fail(n.error());
    return *n > 0;
}

// What the listing and bid writers tell apart.
struct AnnouncedKind {
    const char* spentText;   // "Detected already spent listing"
    const char* failedText;  // "Failed to add listing"
    const char* addedText;   // "Added listing"
    // Must name a column of the table handed to storeAnnounced along with this kind.
    const char* idField;     // the row's announcement id
};

// Stores the announced row unless its covenant output was seen spent or a
// row with its id exists; whether it was stored. Failures are logged.
template <class Row, class Table>
bool storeAnnounced(const PlayerWallet& wallet, const TxExtractorContainer& c, Row& row, const std::string& id,
                    int32_t sequence, Table tdb::AppDatabase::*table, const AnnouncedKind& kind) {
    // A row that already carries a database ID is taken as stored and is not inserted again.
    if (row.ID != 0) return false;
    // The spend can be seen before the announcement. Inserting the row then would show an open
    // offer whose output is already gone.
    if (wallet.isTxAlreadySpent(id, static_cast<uint32_t>(sequence))) {
        log::Fine(kind.spentText, id);
        return false;
    }
    auto added = tdb::WithUnit([&](tdb::AppDatabase& db) -> Result<bool> {
        // The match is on the transaction id alone, without the sequence, so one row is kept per
        // announcing transaction.
        auto n = (db.*table).Where(kind.idField, "=", id).Count();
        if (!n) return fail(n.error());
        if (*n > 0) return false;
        if (auto ins = (db.*table).Insert(row); !ins) return fail(ins.error());
        return true;
    });
    if (!added) {
        log::Error(kind.failedText, c.TxHash, "due to", added.error());
        return false;
    }
    if (*added) log::Fine(kind.addedText, id);
    return *added;
}

constexpr AnnouncedKind kListingKind{"Detected already spent listing", "Failed to add listing", "Added listing",
                                     "SellTxHash"};
constexpr AnnouncedKind kBiddingKind{"Detected already spent bidding", "Failed to add bid", "Added bidding",
                                     "BiddingTxHash"};

}  // namespace

void addListing(PlayerWallet& wallet, TxExtractorContainer& c, std::stop_token stop) {
    if (!c.ListToAdd) return;
    auto& row = *c.ListToAdd;
    // Everything below depends on a fresh insert: an announcement seen again returns here and
    // queues no second event.
    if (!storeAnnounced(wallet, c, row, row.SellTxHash, row.SellTxSequence, &tdb::AppDatabase::PublicListing,
                        kListingKind))
        return;
    c.IsBidOrListAdded = true;
    events::TokenSellTxEvent ev;
    ev.EventName = "PUBLIC_LISTING";
    // The time of processing, not that of the block.
    ev.EventTime = unixNow();
    ev.Quantity = row.Quantity;
    ev.AskingPrice = row.AskingValue;
    wallet.EventQueues().EventTokenSellChannel.put(std::move(ev), stop);
}

void addBidding(PlayerWallet& wallet, TxExtractorContainer& c, std::stop_token stop) {
    if (!c.BidToAdd) return;
    auto& row = *c.BidToAdd;
    // The table and the kind must both be those of bids, as the helper takes its duplicate column
    // from the kind.
    if (!storeAnnounced(wallet, c, row, row.BiddingTxHash, row.BiddingTxSequence, &tdb::AppDatabase::PublicBidding,
                        kBiddingKind))
        return;
    c.IsBidOrListAdded = true;
    events::TokenBuyTxEvent ev;
    ev.EventName = "PUBLIC_BIDDING";
    ev.EventTime = unixNow();
    ev.Quantity = row.Quantity;
    ev.OfferingPrice = row.BiddingValue;
    wallet.EventQueues().EventTokenBuyChannel.put(std::move(ev), stop);
}

bool hasMarketItemSplashSeenByPlayer(const std::string& txId) {
    // Tries all the actions because the caller does not know yet which one applies. One match is
    // enough, so an item handled as "LISTING-CLOSE" cannot come back as "LISTING-CANCEL".
    for (const char* action : kMarketActions) {
        auto seen = tdb::maps::TxLogMap().HasKey(txId + "_" + action);
        if (!seen) {
            log::Error("Unable to tell whether the market event of", txId, "was fired", seen.error());
            return true;
        }
        if (*seen) return true;
    }
    return false;
}

std::optional<MarketTxContainer> determineMarketType(const PlayerWallet& wallet, TxExtractorContainer& c,
                                                     const std::string& txId, uint32_t index) {
    // Comes first so that an item whose event was already fired is not classified again.
    if (hasMarketItemSplashSeenByPlayer(txId)) return std::nullopt;

    MarketTxContainer m;
    auto found = tdb::WithUnit([&](tdb::AppDatabase& db) -> Status {
        // A listing wins and ends the search, so at most one of Listing and Bidding is set; the
        // choices below rely on that. Closed rows are found as well, since IsClosed is not in the
        // query.
        auto listing = db.PublicListing.Where("SellTxHash", "=", txId)
                           .Where("SellTxSequence", "=", static_cast<int32_t>(index))
                           .Limit(1)
                           .FirstOrDefault();
        if (!listing) return fail(listing.error());
        if (*listing) {
            m.Listing = std::move(**listing);
            return {};
        }
        auto bid = db.PublicBidding.Where("BiddingTxHash", "=", txId)
                       .Where("BiddingTxSequence", "=", static_cast<int32_t>(index))
                       .Limit(1)
                       .FirstOrDefault();
        if (!bid) return fail(bid.error());
        if (*bid) m.Bidding = std::move(**bid);
        return {};
    });
    if (!found) {
        log::Error("Unable to look for the market item of", txId, index, found.error());
        return std::nullopt;
    }
    // The spent output belongs to no known listing or bid, so this is no market close. Past this
    // line exactly one of the two is set, which makes the dereferences below valid.
    if (!m.Listing && !m.Bidding) return std::nullopt;

    const int32_t tokenRow = m.Listing ? m.Listing->SlpTokenID : m.Bidding->SlpTokenID;
    if (auto token = tdb::maps::SlpTokenMap().GetSlpTokenByDbID(tokenRow)) m.SlpTokenHash = token->TokenID;
    m.TxHash = txId;
    m.DeliveryLocation = m.Listing ? m.Listing->Location : m.Bidding->Location;
    m.Price = m.Listing ? m.Listing->AskingValue : m.Bidding->BiddingValue;
    m.Quantity = m.Listing ? m.Listing->Quantity : m.Bidding->Quantity;
    // This code is not passed on as a delivery location; the default inventory location's code
    // takes its place.
    if (m.DeliveryLocation == kSatLake) {
        tdb::maps::InvLocationMap().resetDirty();
        m.DeliveryLocation = tdb::maps::InvLocationMap().GetDefaultLocation().Code;
    }

    // Gives outputs something to refer to when the record has no wire transaction, without copying
    // the real vector. It is allocated once and never destroyed, so it stays valid during shutdown
    // too.
    static const std::vector<bch::TxOut>& kNoOutputs = *new std::vector<bch::TxOut>();
    const auto& outputs = c.WireTx ? c.WireTx->outputs : kNoOutputs;
    // The fourth output names the party that receives the close. With three outputs or fewer the
    // address stays empty and so counts as not own.
    if (outputs.size() >= 4) m.CloseAddress = extractAddressFromPubScript(outputs[3].script, wallet.NetParams());
    auto isOwn = [&](const std::string& address) {
        // Empty text and text beginning with "error" are no addresses, so they are ruled out
        // before the wallet is asked.
        return !address.empty() && !address.starts_with("error") && wallet.IsWatchedAddress(address);
    };
    // Not const, because the bid branch below may still turn it true.
    bool closeOwn = isOwn(m.CloseAddress);

    if (m.Listing) {
        const bool sellerOwn = isOwn(m.Listing->SellingAddressStr);
        // The seller and the receiver of the fourth output decide. Both own: the player took the
        // listing back. Only the seller: someone else bought it. Only the receiver: the player
        // bought it. Neither: the action is empty, but the container is still returned so that the
        // row can be closed.
        m.ActionType = sellerOwn && closeOwn ? "LISTING-CANCEL"
                       : sellerOwn           ? "LISTING-CLOSE"
                       : closeOwn            ? "BOUGHT-LISTING"
                                             : "";
        if (sellerOwn) c.IsOwnBidOrListing = true;
    } else {
        const bool bidderOwn = isOwn(m.Bidding->BiddingAddress);
        // A bid taken back by its own bidder pays the bidder without a
        // separate close output.
        if (bidderOwn && c.HasOwnOutput() && outputs.size() < 4) {
            m.CloseAddress = m.Bidding->BiddingAddress;
            closeOwn = true;
        }
        m.ActionType = bidderOwn && closeOwn ? "BIDDING-CANCEL"
                       : bidderOwn           ? "BIDDING-CLOSE"
                       : closeOwn            ? "BOUGHT-BID"
                                             : "";
        if (bidderOwn) c.IsOwnBidOrListing = true;
    }

    int64_t ownTokens = 0;
    // OwnOutputs holds indexes into AllUxtos, and an index beyond its end is passed over.
    for (std::size_t i : c.OwnOutputs) {
        // On overflow the builtin leaves a wrapped value in ownTokens, possibly negative, which
        // would read as no tokens below. Setting the maximum keeps the sum positive.
        if (i < c.AllUxtos.size() && c.AllUxtos[i].SlpQuantity > 0 &&
            __builtin_add_overflow(ownTokens, c.AllUxtos[i].SlpQuantity, &ownTokens))
            ownTokens = INT64_MAX;
    }
    // It is enough that some tokens reached an own output; the amount is not compared with the
    // item's quantity, and the action plays no part.
    m.MoveTokenToInventory = m.Quantity >= 1 && ownTokens >= 1;
    return m;
}

void closeMarketItem(const MarketTxContainer& close) {
    if (close.Listing) {
        log::Fine("Closing listing", close.Listing->SellTxHash, close.CloseAddress);
        auto r = tdb::WithUnit([&](tdb::AppDatabase& db) {
            // The row is found by its own ID, and the IsClosed condition keeps a repeated close
            // from overwriting the buyer recorded the first time.
            return db.PublicListing.Where("ID", "=", close.Listing->ID)
                .Where("IsClosed", "=", 0)
                .Set("BuyersAddress", close.CloseAddress)
                .Set("IsClosed", 1)
                .Update();
        });
        if (!r) log::Error("Failed to close listing due to", r.error());
    } else if (close.Bidding) {
        log::Fine("Closing bidding", close.Bidding->BiddingTxHash);
        auto r = tdb::WithUnit([&](tdb::AppDatabase& db) {
            // Unlike for a listing, the close address is not written to the row.
            return db.PublicBidding.Where("ID", "=", close.Bidding->ID).Where("IsClosed", "=", 0).Set("IsClosed", 1).Update();
        });
        if (!r) log::Error("Failed to close bidding due to", r.error());
    }
}

void closeAllMarketItems(const std::vector<MarketCloseInfo>& outpoints) {
    // Saves opening the database when there is nothing to close.
    if (outpoints.empty()) return;
    auto opened = tdb::Open();
    if (!opened) {
        log::Error("Failed to closeAllMarketItems due to", opened.error());
        return;
    }
    auto& db = **opened;
    // An outpoint does not tell whether it belonged to a bid or a listing, so both tables are
    // tried. The updates share a connection but no transaction: a failed one is logged and the
    // rest still run.
    for (const auto& op : outpoints) {
        const auto idx = static_cast<int32_t>(op.Idx);
        auto bids = db.PublicBidding.Where("BiddingTxHash", "=", op.TxHash)
                        .Where("BiddingTxSequence", "=", idx)
                        .Where("IsClosed", "=", 0)
                        .Set("IsClosed", 1)
                        .Update();
        if (!bids) log::Error("Failed to closeAllMarketItems due to", bids.error());
        auto listings = db.PublicListing.Where("SellTxHash", "=", op.TxHash)
                            .Where("SellTxSequence", "=", idx)
                            .Where("IsClosed", "=", 0)
                            .Set("IsClosed", 1)
                            .Update();
        if (!listings) log::Error("Failed to closeAllMarketItems due to", listings.error());
    }
}

bool areAllInputsAndOutputsOwn(const PlayerWallet& wallet, const bch::Transaction& tx) {
    log::Debug("Checking whether", tx.txid(), "is token transfer helper tx");
    auto opened = tdb::Open();
    if (!opened) {
        log::Error("Unable to check the inputs of", tx.txid(), opened.error());
        return false;
    }
    for (const auto& in : tx.inputs) {
        auto stored = isStoredOutput(**opened, in.prevout);
        if (!stored) {
            log::Error("Unable to check the inputs of", tx.txid(), stored.error());
            return false;
        }
        // One input from outside the wallet settles the answer, and the outputs are not looked at.
        if (!*stored) return false;
    }
    for (const auto& out : tx.outputs) {
        // The empty check protects the read of the first byte. An output with an empty script is
        // not skipped; it goes on to the address test.
        if (!out.script.empty() && out.script[0] == bch::OP_RETURN) continue;
        if (!wallet.Addresses().IsAddressForWallet(extractAddressFromPubScript(out.script, wallet.NetParams())))
            return false;
    }
    return true;
}

// The counterpart for "some" instead of "all": it stops at the first stored input and ignores the
// outputs. A failed lookup ends the search at once, even if a later input would have matched.
bool isAnyInputFromThisWallet(const bch::Transaction& tx) {
    auto opened = tdb::Open();
    if (!opened) {
        log::Error("Unable to check the inputs of", tx.txid(), opened.error());
        return false;
    }
    for (const auto& in : tx.inputs) {
        auto stored = isStoredOutput(**opened, in.prevout);
        if (!stored) {
            log::Error("Unable to check the inputs of", tx.txid(), stored.error());
            return false;
        }
        if (*stored) return true;
    }
    return false;
}

}  // namespace tlk::chainmote
