/*
 * Runs nm on a library and gathers the symbol names it prints into a sorted set.
 */
#include "support/exported_names.h"

#include "support/spawned_program.h"

#include <gtest/gtest.h>
#include <QByteArray>

namespace tlk::test {

std::set<std::string> exportedNames(const std::filesystem::path& library) {
    const auto nm = runProgram("nm", {"-D", "--defined-only", library.string()}, {}, std::chrono::seconds(30));
    EXPECT_EQ(nm.exitCode, 0) << "nm: " << nm.err;
    std::set<std::string> names;
    for (const QByteArray& line : QByteArray::fromStdString(nm.out).split('\n')) {
        auto parts = line.split(' ');
        // A defined symbol prints as address, type and name; the empty piece after the last
        // newline is skipped.
        if (parts.size() == 3) names.insert(parts[2].toStdString());
    }
    return names;
}

}  // namespace tlk::test
