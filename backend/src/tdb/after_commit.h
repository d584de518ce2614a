// Work that must follow a committed transaction (announcing what it stored),
// in commit order and after the write lock is free.
//
// A unit with a transaction keeps its actions until the transaction ends; a
// successful commit hands them here as one batch while the committing task
// still holds the write lock, so batches line up in commit order. Once the
// lock is released, the committing task runs every queued batch in order, or
// waits while another task does. An action runs on whichever task drains the
// queue; one that commits a transaction of its own with actions queues them
// behind the current batch instead of waiting for itself. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tlk::tdb::detail {

using AfterCommitAction = std::function<void()>;

// Queues a committed transaction's actions; the batch's place in line. Called
// under the write lock. An empty batch is not queued and gets 0.
uint64_t queueCommitted(std::vector<AfterCommitAction> actions);

// Runs queued batches in order until the one at place has run. Called with
// no lock held. Returns at once for 0 and on a task that is already running
// batches (its loop takes the new batch in turn).
void runCommitted(uint64_t place);

}  // namespace tlk::tdb::detail
