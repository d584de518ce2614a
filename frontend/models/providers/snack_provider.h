// The toast queue: short notices of the loop snapshot (a payment arrived,
// the market is blocked), one per snapshot, spaced two seconds apart per
// toast counted since the count was last reset, each shown for about five
// seconds and leaving the queue five seconds after its time.
//
// Times are the scheduler's clock (helper/scheduler.h), so tests move them.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"
#include "models/backend/a_loop.h"
#include "observable.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tlk::models::providers::snack_provider {

// One queued toast; the queue tells toasts apart by identity, not by text.
struct SnackClass {
    QString message;
    std::chrono::milliseconds time;  // counts as shown from here; leaves 5 s later
};

using Snack = std::shared_ptr<const SnackClass>;
using SnackList = std::vector<Snack>;

class SnackDataNotifier : public frontend::Observable<std::shared_ptr<const SnackList>> {
public:
    explicit SnackDataNotifier(frontend::GlobalStateContainer& container);

    // Appends the toast and raises the queue count.
    void addSnack(Snack snack);
    // Removes that very toast.
    void removeSnack(const Snack& snack);

private:
    frontend::GlobalStateContainer& container_;
};

inline const frontend::Provider<SnackDataNotifier> allSnacksProvider{
    "allSnacksProvider", [](frontend::GlobalStateContainer& c) { return std::make_unique<SnackDataNotifier>(c); }};
// Toasts added since the count was last set to 0; only spaces new toasts.
inline const frontend::Provider<frontend::Observable<int>> snackCountProvider{"snackCountProvider",
                                                                               &frontend::makeValue<int, 0>};

// The dispatcher's step: queues the first toast of the snapshot with its
// sound, or resets the count when the snapshot has none.
void takeSnack(frontend::GlobalStateContainer& container,
               const std::optional<std::vector<backend::a_loop::SnackEntry>>& snacks);

// The overlay's periodic check: drops the toasts 5 whole seconds past their
// time, and resets the count when the queue is empty.
void expireSnacks(frontend::GlobalStateContainer& container);

}  // namespace tlk::models::providers::snack_provider
