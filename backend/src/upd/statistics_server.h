// The download statistics server: serves the files of a downloads folder
// under "/downloads/", counts downloads per platform and site visits in the
// update store, and answers a small HTML page of those counters for any name
// containing "stats". The start-up never starts it.
//
// Each request is answered on a task of the server's pool; counter updates
// are serialised. Start and Stop from one owning thread.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tlk::upd {

class StoreUpdateInfo;

class StatisticsServer {
public:
    StatisticsServer(std::shared_ptr<StoreUpdateInfo> store, std::string downloadsDir);
    // Stops the server.
    ~StatisticsServer();
    StatisticsServer(const StatisticsServer&) = delete;
    StatisticsServer& operator=(const StatisticsServer&) = delete;

    // Creates the downloads folder when missing, binds host:port (port 0:
    // one the system picks) and serves on a thread of its own; answers the
    // bound port.
    Result<int> Start(const std::string& host, int port);
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A counter as the page shows it: decimal with "," between groups of three
// digits ("1,234", "-12,345"); text that is not a number shows "0".
std::string FormatCounter(const std::string& value);

}  // namespace tlk::upd
