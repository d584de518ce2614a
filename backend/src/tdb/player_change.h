// Changes of the current player's record in memory (the record itself is
// kept by store.h). Any thread may call.
#pragma once

#include "tdb/models/wallet_records.h"

#include <functional>

namespace tlk::tdb {

// Applies change to the current player in memory under the record's lock, so
// that changes of different fields made at the same time are all kept (a
// changed copy set back whole would undo the other's change). Nothing
// happens without a current player.
void ChangeCurrentPlayer(const std::function<void(models::DbPlayer&)>& change);

}  // namespace tlk::tdb
