/*
 * Serves HTTPS from a thread of its own and notes the path of each request before it is routed.
 * start() returns only once the accept loop runs; stop() ends the loop and joins the thread. The
 * counts and the log are written on the server's threads and read on the test's, so mu_ guards
 * both. A failed setup aborts the test program.
 */
#include "support/https_test_server.h"

#include <cstdio>
#include <cstdlib>

namespace tlk::test {

// The certificate goes into dir_ and server_ loads cert_'s files, so these members must stay
// declared in this order.
HttpsTestServer::HttpsTestServer()
    : cert_(MakeTestCertificate(dir_.path())),
      server_(std::make_unique<httplib::SSLServer>(cert_.certFile.c_str(), cert_.keyFile.c_str())) {
    if (!server_->is_valid()) {
        std::fprintf(stderr, "https test server: cannot load the certificate\n");
        std::abort();
    }
    // Unhandled passes the request on to the routes, so paths without a route are counted too.
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mu_);
        ++counts_[req.path];
        log_.push_back(req.path);
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

HttpsTestServer::~HttpsTestServer() { stop(); }

void HttpsTestServer::start() {
    // Bound and listening before this returns, so a client may connect at once.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        std::fprintf(stderr, "https test server: cannot bind 127.0.0.1\n");
        std::abort();
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only takes effect once the accept loop runs.
    if (!waitFor([this] { return server_->is_running(); }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "https test server: did not start\n");
        std::abort();
    }
}

void HttpsTestServer::stop() {
    // Makes a second stop, or one without a start(), do nothing.
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
}

std::string HttpsTestServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

int HttpsTestServer::requests(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
}

int HttpsTestServer::totalRequests() const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& [_, c] : counts_) n += c;
    return n;
}

std::vector<std::string> HttpsTestServer::requestLog() const {
    std::lock_guard lock(mu_);
    return log_;
}

}  // namespace tlk::test
