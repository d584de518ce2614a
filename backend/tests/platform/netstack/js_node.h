// The js-libp2p node of tools/interop, run by the interop tests: started
// once per suite, driven by JSON lines on its standard input, read back from
// its standard output. Closing its input ends it.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tlk::netstack::test {

class JsNode {
public:
    JsNode() = default;
    ~JsNode();
    JsNode(const JsNode&) = delete;
    JsNode& operator=(const JsNode&) = delete;

    // Starts the node (with the script's arguments, such as "--dht") and
    // waits for it to listen; the error names what to do.
    std::optional<std::string> start(const std::vector<std::string>& args = {});
    const std::string& peerId() const { return peerId_; }
    const std::string& address() const { return address_; }

    void send(const nlohmann::json& command);
    // The first event (later ones stay queued) for which match holds, or
    // nullopt after limit.
    std::optional<nlohmann::json> waitFor(const std::function<bool(const nlohmann::json&)>& match,
                                          std::chrono::seconds limit = std::chrono::seconds(20));

private:
    std::optional<std::string> readLine(std::chrono::steady_clock::time_point until);
    void stop();

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::vector<nlohmann::json> pending_;
    std::string peerId_;
    std::string address_;
};

}  // namespace tlk::netstack::test
