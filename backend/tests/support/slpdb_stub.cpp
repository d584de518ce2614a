/*
 * Serves scripted SLPDB answers over HTTPS: a request's query is decoded from its path, recorded,
 * held while the stub is stalled, then answered by the test's handler or with an empty list. The
 * server's thread and the test share the handler, the stall flag and the queries under one mutex.
 * install() turns the wallet's client to this server, and the destructor puts the client and the
 * configuration back.
 */
#include "support/slpdb_stub.h"

#include "chainmote/slpdb_client.h"
#include "config/config.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace tlk::test {

namespace {

// Collects 6 bits per character and emits a byte once 8 are there. "SGk=" brings 18 bits: two
// bytes, "Hi", and 2 spare bits that are dropped at the padding.
std::string fromBase64(const std::string& text) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const auto at = kAlphabet.find(c);
        if (at == std::string::npos) return "<not base64>";
        acc = (acc << 6) | static_cast<uint32_t>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

}  // namespace

SlpdbStub::SlpdbStub() {
    server_.routes().Get(R"(/q/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string query = fromBase64(req.matches[1]);
        Handler handler;
        {
            std::unique_lock lock(mu_);
            // Recorded before the wait, so a test can see a query while its request is still held.
            queries_.push_back(query);
            // Bounded, in case a test forgets to release.
            released_.wait_for(lock, std::chrono::seconds(30), [this] { return !stalled_; });
            // Copied under the lock but called without it, so a handler may call back into the
            // stub without a deadlock.
            handler = handler_;
        }
        Reply reply = handler ? handler(query) : Reply{200, R"({"t":[]})"};
        res.status = reply.status;
        res.set_content(reply.body, "application/json");
    });
    server_.start();
}

SlpdbStub::~SlpdbStub() {
    // Comes before the stop, since a held request would otherwise wait out its 30 seconds.
    release();
    server_.stop();
    chainmote::SlpdbService().resetForTesting();
    config::LoadConfigFromAssets();
}

void SlpdbStub::install(std::shared_ptr<const Clock> clock, const std::string& endpoint) {
    std::string text = config::ReleaseConfigText();
    const auto brace = text.find('{');
    nlohmann::json value = endpoint.empty() ? this->endpoint() : endpoint;
    // Goes in right after the opening brace, with a comma to join it to the release settings that
    // follow; dump() adds the quotes and escapes.
    text.insert(brace + 1, "\"slpdbEndpoint\": " + value.dump() + ",");
    (void)config::LoadConfigFromText(text, true);
    chainmote::SlpdbOptions options;
    options.caFile = caFile();
    options.clock = std::move(clock);
    chainmote::SlpdbService().resetForTesting();
    chainmote::SlpdbService().SetOptions(std::move(options));
}

void SlpdbStub::setHandler(Handler handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
}

void SlpdbStub::answerNames(const std::string& symbol, const std::string& name) {
    setHandler([symbol, name](const std::string&) { return Reply{200, namesAnswer(symbol, name)}; });
}

void SlpdbStub::stall() {
    std::lock_guard lock(mu_);
    stalled_ = true;
}

void SlpdbStub::release() {
    {
        std::lock_guard lock(mu_);
        stalled_ = false;
    }
    // Wakes every held request, not just one.
    released_.notify_all();
}

std::vector<std::string> SlpdbStub::queries() const {
    std::lock_guard lock(mu_);
    return queries_;
}

std::string SlpdbStub::namesAnswer(const std::string& symbol, const std::string& name, const std::string& listKey) {
    nlohmann::json entry;
    entry["tokenDetails"] = {{"decimals", 0}, {"symbol", symbol}, {"name", name}, {"containsBaton", false}};
    entry["tokenStats"] = {{"block_created", 700000}};
    nlohmann::json doc;
    doc[listKey] = nlohmann::json::array({entry});
    return doc.dump();
}

}  // namespace tlk::test
