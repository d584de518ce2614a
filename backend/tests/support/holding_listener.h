// A table-change listener that holds the delivery task in its reports until
// released (each wait bounded), as a slow task or a busy machine may: the
// reports queued behind it wait, and caches learn of changes only late.
#pragma once

#include "support/hold_point.h"
#include "tdb/listeners.h"

#include <string>

namespace tlk::test {

class HoldingListener : public tdb::DbEventListener {
public:
    void OnDbModelChanged(const std::string&) override { point_.hold(); }
    // Whether the delivery task has come into a report (bounded wait).
    bool waitEntered() { return point_.waitHeld(); }
    void release() { point_.release(); }

private:
    HoldPoint point_;
};

}  // namespace tlk::test
