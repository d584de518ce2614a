/*
 * Builds the tests' paths from two roots, each taken from the environment or else from a
 * compiled-in default, and reads source files.
 */
#include "support/paths.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tlk::test {

namespace {

std::filesystem::path envPath(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as unset.
    return v && *v ? std::filesystem::path(v) : std::filesystem::path(fallback);
}

}  // namespace

std::filesystem::path sourceDir() { return envPath("TLK_SOURCE_DIR", TLK_TEST_SOURCE_DIR); }
std::filesystem::path binaryDir() { return envPath("TLK_BINARY_DIR", TLK_TEST_BINARY_DIR); }
std::filesystem::path deliverablesDir() { return binaryDir() / "bin"; }
std::filesystem::path generatedAssetsDir() { return binaryDir() / "generated-assets"; }
std::filesystem::path fakeLibraryPath() { return TLK_FAKE_LIB; }
std::filesystem::path partialFakeLibraryPath() { return TLK_FAKE_PARTIAL_LIB; }
std::filesystem::path testHostAppPath() { return TLK_TEST_HOST_APP; }

// With no sub this is the frontend artefact folder itself; folders that exist already are left as
// they are.
std::filesystem::path artifactsDir(const std::filesystem::path& sub) {
    auto dir = binaryDir() / "test-artifacts" / "frontend" / sub;
    std::filesystem::create_directories(dir);
    return dir;
}

std::string readSourceFile(const std::filesystem::path& relative) {
    // Binary mode keeps the bytes unchanged. An absolute path would replace sourceDir() instead of
    // being joined to it.
    std::ifstream in(sourceDir() / relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace tlk::test
