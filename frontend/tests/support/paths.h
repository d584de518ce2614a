// Where frontend tests find the source tree, the build tree, the fake backend
// libraries and the place for their artefacts. TLK_SOURCE_DIR and
// TLK_BINARY_DIR override the folders the build compiled in.
#pragma once

#include <filesystem>
#include <string>

namespace tlk::test {

std::filesystem::path sourceDir();
std::filesystem::path binaryDir();

// Where the build's asset generator draws the pictures and animations.
std::filesystem::path generatedAssetsDir();

// The deliverables' folder (tlk_1_0.so, App.so, TideLurker).
std::filesystem::path deliverablesDir();
std::filesystem::path fakeLibraryPath();
// The fake without M36, M57, M88 and M93c.
std::filesystem::path partialFakeLibraryPath();
// A stand-in App.so for the host's tests.
std::filesystem::path testHostAppPath();

// The bytes of a file of the source tree ("" when it cannot be read).
std::string readSourceFile(const std::filesystem::path& relative);

// build/test-artifacts/frontend/<sub>, created on demand.
std::filesystem::path artifactsDir(const std::filesystem::path& sub = {});

}  // namespace tlk::test
