// A scripted SLPDB query service for tests, on the local HTTPS test server
// (127.0.0.1, a port the system picks, a fresh certificate). It answers
// GET /q/<Base64> with what the test scripted and keeps each query decoded
// from its Base64 path, so tests compare the exact query JSON.
//
// install() points the wallet's SLPDB client at it: the configuration gets
// its address as slpdbEndpoint, the client trusts its certificate and reads
// the given clock. The stub's end undoes both.
#pragma once

#include "base/clock.h"
#include "support/https_test_server.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tlk::test {

class SlpdbStub {
public:
    struct Reply {
        int status = 200;
        std::string body;
    };
    // Called on the server's thread with the decoded query JSON.
    using Handler = std::function<Reply(const std::string& query)>;

    SlpdbStub();
    ~SlpdbStub();
    SlpdbStub(const SlpdbStub&) = delete;
    SlpdbStub& operator=(const SlpdbStub&) = delete;

    // Publishes the configuration with endpoint (the stub's own when empty)
    // and sets the client's CA file and clock.
    void install(std::shared_ptr<const Clock> clock, const std::string& endpoint = "");

    std::string endpoint() const { return server_.url(""); }
    std::string caFile() const { return server_.caFile(); }

    void setHandler(Handler handler);
    // Answers every query with one entry of this symbol and name.
    void answerNames(const std::string& symbol, const std::string& name);
    // Holds every request until release() or the stub's end.
    void stall();
    void release();

    // Decoded queries in arrival order.
    std::vector<std::string> queries() const;
    int requestCount() const { return server_.totalRequests(); }

    // An answer with one entry under listKey.
    static std::string namesAnswer(const std::string& symbol, const std::string& name,
                                   const std::string& listKey = "t");

private:
    HttpsTestServer server_;
    mutable std::mutex mu_;
    std::condition_variable released_;
    bool stalled_ = false;
    Handler handler_;
    std::vector<std::string> queries_;
};

}  // namespace tlk::test
