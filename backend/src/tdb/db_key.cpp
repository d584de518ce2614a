/*
 * Derives the database key with scrypt and keeps the last pass phrase and key in one mutex-guarded
 * slot, so asking again with the same phrase skips the derivation.
 */
#include "tdb/db_key.h"

#include "platform/crypto/hash.h"
#include "utils/utils.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <mutex>

namespace tlk::tdb {

namespace {

std::atomic<uint64_t> derivations{0};

struct KeyCache {
    std::mutex mu;
    bool valid = false;
    std::string passphrase;
    std::string key;
};

KeyCache& cache() {
    static KeyCache* c = new KeyCache;  // outlives every static user
    return *c;
}

void wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

}  // namespace

Result<std::string> DeriveDbKey(const std::string& passphrase) {
    auto& c = cache();
    // Held through the derivation too, so threads asking at once for the same new phrase cause one
    // scrypt run if it succeeds.
    std::lock_guard lock(c.mu);
    if (c.valid && c.passphrase.size() == passphrase.size() &&
        CRYPTO_memcmp(c.passphrase.data(), passphrase.data(), passphrase.size()) == 0)
        return c.key;

    std::string salt;
    // For the phrase abc the salt is SEAFARINGcbaHARBOUR, 19 bytes.
    salt += kSaltHead;
    salt += utils::ReverseString(passphrase);
    salt += kSaltTail;
    unsigned char out[32];
    int ok = EVP_PBE_scrypt(passphrase.data(), passphrase.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                            salt.size(), 16384, 8, 1, 64u * 1024 * 1024, out, sizeof out);
    wipe(salt);
    derivations.fetch_add(1, std::memory_order_relaxed);
    if (ok != 1) return fail("bad key, cannot generate proper key!");
    std::string key = crypto::toHex(std::span<const uint8_t>(out, sizeof out));
    OPENSSL_cleanse(out, sizeof out);

    // Reached only on success, so a failed derivation leaves the earlier entry usable. The old
    // text is wiped before the assignments replace it.
    wipe(c.passphrase);
    wipe(c.key);
    c.passphrase = passphrase;
    c.key = key;
    c.valid = true;
    return key;
}

uint64_t KeyDerivationCount() { return derivations.load(std::memory_order_relaxed); }

}  // namespace tlk::tdb
