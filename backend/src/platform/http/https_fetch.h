// One HTTPS GET whose body goes to a caller's sink: the only way the backend
// fetches from outside addresses (update packages, token names).
//
// Only https is spoken, for the request and for each of at most
// kMaxRedirects redirects; the peer's certificate and host name are verified
// against the system store or a given CA file; the fetch gives up on a slow
// connect, a stalled transfer, a total time-out or a body over the size cap;
// and only a final status 200 delivers bytes: an error page never reaches the
// sink. Any thread; fetches run on the caller's thread and share nothing.
#pragma once

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tlk::http {

inline constexpr long kMaxRedirects = 5;

struct FetchOptions {
    // Largest body accepted, in bytes; callers set it.
    uint64_t maxBytes = 0;
    // PEM file of the certificates to trust; empty means the system store.
    std::string caFile;
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(20)};
    std::chrono::milliseconds totalTimeout{std::chrono::minutes(30)};
    // A transfer slower than lowSpeedBytes per second for lowSpeedTime aborts.
    long lowSpeedBytes = 1024;
    std::chrono::seconds lowSpeedTime{60};
};

// Receives the body in pieces; false aborts the fetch.
using BodySink = std::function<bool(std::string_view piece)>;

// Fetches url; answers the number of body bytes delivered. Any failure
// (refused scheme, redirect, certificate, time-out, size, status) is an error
// naming it; bytes already delivered are then the caller's to discard.
Result<uint64_t> FetchHttps(const std::string& url, const FetchOptions& options, const BodySink& sink);

// The whole body as text.
Result<std::string> FetchHttpsText(const std::string& url, const FetchOptions& options);

// True when url names the https scheme (case-insensitive).
bool IsHttpsUrl(std::string_view url);

}  // namespace tlk::http
