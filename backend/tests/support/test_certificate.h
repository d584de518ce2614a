// A self-signed certificate for 127.0.0.1 (an IP subject-alternative name),
// made fresh with OpenSSL, written as PEM files into a folder: the local
// HTTPS servers of the tests present it, and clients trust it through the
// certificate file.
#pragma once

#include <filesystem>

namespace tlk::test {

struct TestCertificate {
    std::filesystem::path certFile;  // also the CA file a client trusts
    std::filesystem::path keyFile;
};

// Writes cert.pem and key.pem into dir; a failure ends the test program.
TestCertificate MakeTestCertificate(const std::filesystem::path& dir);

}  // namespace tlk::test
