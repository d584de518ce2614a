// A local HTTPS server for tests: cpp-httplib's SSLServer on 127.0.0.1 at a
// port the system picks, presenting a fresh self-signed certificate, with the
// requests it saw counted per path. Register handlers on routes(), then
// start(); the server stops when the object ends.
#pragma once

#include "support/temp_dir.h"
#include "support/test_certificate.h"

#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tlk::test {

class HttpsTestServer {
public:
    HttpsTestServer();
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    httplib::Server& routes() { return *server_; }
    void start();
    void stop();

    int port() const { return port_; }
    // "https://127.0.0.1:<port>" + path
    std::string url(const std::string& path) const;
    // The PEM file a client must trust.
    std::string caFile() const { return cert_.certFile.string(); }

    int requests(const std::string& path) const;
    int totalRequests() const;
    // Request paths in the order they arrived.
    std::vector<std::string> requestLog() const;

private:
    TempDir dir_;
    TestCertificate cert_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mu_;
    std::map<std::string, int> counts_;
    std::vector<std::string> log_;
};

}  // namespace tlk::test
