// What a listing and a bid share: the small encoders of their transactions,
// the check that no open order of ours already locks the same covenant
// output, and the store, send and announce sequence of their confirmation.
#pragma once

#include "base/result.h"
#include "market/market_service.h"
#include "platform/bch/transaction.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tlk::chainmote {
class PlayerWallet;
class WalletTransactionBuilder;
struct BaseTransaction;
}  // namespace tlk::chainmote

namespace tlk::tdb {
class AppDatabase;
}

namespace tlk::market {

int64_t nowUnix();
Result<bch::Bytes> fromHexText(const std::string& hex);
// Rolls the open transaction back and fails with e.
Status rollback(tdb::AppDatabase& db, Error e);
// The pay-to-script-hash locking script of a covenant.
bch::Bytes covenantLock(const bch::Bytes& covenant);
// v as `bytes` little-endian bytes.
void appendLe(bch::Bytes& out, uint64_t v, int bytes);

// Funds an order's announcement: the order's change when it is worth more
// than twice dust (the announcement spends it, so the wallet keeps no row of
// it), and the order's own inputs as coins the builder must not choose again.
void fundAnnouncement(chainmote::WalletTransactionBuilder& search, chainmote::WalletTransactionBuilder& order,
                      int32_t walletId);

// Whether an own order (OrderKind::Sale or OrderKind::Buy) with this covenant
// output is still open: its row is open, or it has no row yet and its
// covenant output is not known spent.
Result<bool> hasOpenOrder(tdb::AppDatabase& db, chainmote::PlayerWallet& wallet, OrderKind kind,
                          const bch::Bytes& lock);

// An order transaction and its announcement, ready to confirm.
struct AnnouncedOrder {
    OrderKind kind = OrderKind::Sale;  // Sale or Buy
    std::string_view noun;             // "listing" or "bid", in logs
    std::string_view duplicateText;    // the refusal when an open order holds the same output
    std::string_view persistText;      // the failure when the order's row gets no id
    chainmote::BaseTransaction* order = nullptr;
    chainmote::BaseTransaction* search = nullptr;
    bch::Bytes covenant;
    // In the storing transaction, before the rows: what the order takes from
    // the player (the wallet's undo gives it back).
    std::function<Status(tdb::AppDatabase&)> hold;
    // Once the order may be out.
    std::function<void()> onSent;
};

// Stores both transactions as pending with the announcement's retry record in
// one database transaction (checking again, under the write lock, that no
// open order holds the same covenant output), then sends the order. A
// definite refusal undoes all of it; once the order may be out it stands, and
// the announcement follows a second later, its retry record left in place
// when it reached no memory pool.
ConfirmOutcome sendAnnouncedOrder(chainmote::PlayerWallet& wallet, const AnnouncedOrder& o);

}  // namespace tlk::market
