/*
 * Downloads a body over HTTPS with libcurl and streams it piece by piece into a sink that the
 * caller supplies. FetchHttps sets up the handle and blocks while libcurl calls onBody, and the
 * two share a Transfer on the stack that carries the byte count and the reason for a refusal. The
 * text variant is the same download with a sink that appends to a string.
 */
#include "platform/http/https_fetch.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace tlk::http {

namespace {

struct Transfer {
    CURL* curl = nullptr;
    const BodySink* sink = nullptr;
    uint64_t maxBytes = 0;
    // Never above maxBytes, so the subtraction in onBody cannot wrap: with a cap of 1000 and 900
    // received, a piece of 100 passes and one of 101 is refused.
    uint64_t received = 0;
    std::string refusal;  // why the write callback stopped the transfer
};

// Returning 0 for a non-empty piece makes libcurl abort the transfer, so each refusal first
// records its reason for FetchHttps to report.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        t->refusal = "the server answered status " + std::to_string(status);
        return 0;
    }
    // Counted here as well: a body without a length, or one longer than it
    // announced, is cut off at the cap.
    if (n > t->maxBytes - t->received) {
        t->refusal = "the download is larger than " + std::to_string(t->maxBytes) + " bytes";
        return 0;
    }
    t->received += n;
    if (!(*t->sink)(std::string_view(data, n))) {
        t->refusal = "the download could not be stored";
        return 0;
    }
    return n;
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Compares the scheme alone, in any letter case; the rest of the address is left to libcurl.
bool IsHttpsUrl(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() < kScheme.size()) return false;
    for (size_t i = 0; i < kScheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
    return true;
}

// On failure the sink may already have taken part of the body, so the caller must discard what it
// stored.
Result<uint64_t> FetchHttps(const std::string& url, const FetchOptions& options, const BodySink& sink) {
    if (!IsHttpsUrl(url)) return fail("only https addresses are fetched: " + url);
    globalInit();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return fail("cannot start a download");
    Transfer t{curl.get(), &sink, options.maxBytes, 0, {}};
    char errorText[CURL_ERROR_SIZE] = {};

    CURL* c = curl.get();
    // The chain stops at the first option libcurl rejects, and no transfer starts without, say,
    // the certificate checks in place. Redirects are limited to https too, since IsHttpsUrl sees
    // only the first address.
    bool ok = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count())) ==
                  CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeout.count())) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedBytes) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.lowSpeedTime.count())) ==
                  CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes)) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEDATA, &t) == CURLE_OK;
    if (ok && !options.caFile.empty()) ok = curl_easy_setopt(c, CURLOPT_CAINFO, options.caFile.c_str()) == CURLE_OK;
    if (!ok) return fail("cannot set up the download of " + url);

    const CURLcode rc = curl_easy_perform(c);
    // Checked before rc, which for a stopped callback holds just a general write error.
    if (!t.refusal.empty()) return fail(t.refusal);
    if (rc != CURLE_OK) return fail(std::string(errorText[0] ? errorText : curl_easy_strerror(rc)));
    // An answer without a body may finish with CURLE_OK and no refusal from onBody, so an empty
    // 404 is caught here.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return fail("the server answered status " + std::to_string(status));
    return t.received;
}

Result<std::string> FetchHttpsText(const std::string& url, const FetchOptions& options) {
    std::string body;
    auto r = FetchHttps(url, options, [&](std::string_view piece) {
        body.append(piece);
        return true;
    });
    if (!r) return fail(r.error());
    return body;
}

}  // namespace tlk::http
