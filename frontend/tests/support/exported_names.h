// The names a shared library exports: the defined symbols of its dynamic
// table, as `nm -D --defined-only` lists them.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace tlk::test {

std::set<std::string> exportedNames(const std::filesystem::path& library);

}  // namespace tlk::test
