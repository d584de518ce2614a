/*
 * Builds a one-day P-256 certificate in memory and writes it and its key as PEM. The fields and
 * extensions are filled in first and the signature comes last, because it covers them all. A
 * failed check ends the process through die, so callers get no error to handle.
 */
#include "support/test_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tlk::test {

namespace {

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "test certificate: %s\n", what);
    std::abort();
}

void addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject here, as it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext || X509_add_ext(cert, ext, -1) != 1) die("extension");
    X509_EXTENSION_free(ext);
}

void writePem(const std::filesystem::path& path, auto&& write) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f || write(f) != 1) die("write");
    std::fclose(f);
}

}  // namespace

TestCertificate MakeTestCertificate(const std::filesystem::path& dir) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    if (!key) die("key");
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    if (!cert) die("certificate");
    // The version field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from an hour ago, so a small clock difference doesn't make it not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    addExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1");
    // CA:TRUE, with keyCertSign below, lets a client use this same file as its trust anchor.
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) die("sign");

    TestCertificate out{dir / "cert.pem", dir / "key.pem"};
    writePem(out.certFile, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
    // No cipher and no pass phrase: the key is written in the clear, so a server can load it
    // without a prompt.
    writePem(out.keyFile,
             [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return out;
}

}  // namespace tlk::test
