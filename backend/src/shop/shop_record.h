// The "TLKS" record of a shop payment: the data-carrier output that names the
// bought items, by which every wallet recognises the payment as a purchase
// from the shop. Plain functions; any thread.
#pragma once

#include "platform/bch/script.h"
#include "tdb/models/market_records.h"

#include <cstddef>
#include <vector>

namespace tlk::shop {

// The largest data-carrier output that peers relay.
inline constexpr std::size_t kMaxRecordBytes = 223;

// Highest price first; equal prices keep their order.
void sortByPrice(std::vector<tdb::models::DbSalesOrderItem>& items);

// OP_RETURN, a push of "TLKS", then one push per item code in the items'
// order. A count that starts at 6 grows by each code's length + 2, and the
// code that takes it past 210 is the last; a code that would take the record
// past kMaxRecordBytes is left out with everything after it. Codes left out
// are still delivered: the order rows, not the record, say what was bought.
bch::Bytes shopOrderRecord(const std::vector<tdb::models::DbSalesOrderItem>& items);

}  // namespace tlk::shop
