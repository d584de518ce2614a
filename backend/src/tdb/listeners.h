// Table-change listeners: caches register per table and are told when rows
// of that table changed, so they reload on their next read.
//
// A change made inside a transaction is held back and delivered once per
// table when that transaction ends (commit or rollback), so caches never
// reload half-written data, and by the time the end returns every listener
// has been told. Inserts and updates outside a transaction report on the
// delivery task, after the statement; deletes report on the deleting thread.
// Listeners must
// return quickly and run no statement (deletes report while the statement
// lock is held). Any thread may register or report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tlk::tdb {

class DbEventListener {
public:
    virtual ~DbEventListener() = default;
    virtual void OnDbModelChanged(const std::string& table) = 0;
};

// Appends the listener to the table's list; registering twice calls twice.
void RegisterListener(const std::string& table, std::shared_ptr<DbEventListener> listener);

// While disabled, reports made outside a transaction are held back until the
// next end of any transaction (EnableListeners delivers nothing).
void DisableListeners();
void EnableListeners();
bool ListenersAreEnabled();

namespace detail {

// A report of one change ("INSERT", "UPDATE", "DELETE"); tx is the id of the
// transaction the change belongs to, 0 for none. Delivered or held back at once.
void executeListeners(const std::string& table, const std::string& op, uint64_t tx);
// The same report, made on the delivery task.
void reportLater(const std::string& table, const std::string& op, uint64_t tx);
void transactionBegan(uint64_t tx);
// Delivers what the transaction held back and what was held back while
// listeners were disabled.
void transactionEnded(uint64_t tx);
// True when nothing is held back or queued (tests wait for this).
bool idle();
// True when the delivery task has nothing queued or running.
bool drained();
// Forgets every registration and held-back report (tests only).
void resetForTesting();
// Listeners registered for the table (tests only).
std::size_t listenerCount(const std::string& table);

}  // namespace detail

}  // namespace tlk::tdb
