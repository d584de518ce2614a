#include "support/exported_names.h"

#include <gtest/gtest.h>
#include <QProcess>

namespace tlk::test {

std::set<std::string> exportedNames(const std::filesystem::path& library) {
    QProcess nm;
    nm.start("nm", {"-D", "--defined-only", QString::fromStdString(library.string())});
    EXPECT_TRUE(nm.waitForFinished(30000)) << "nm did not run";
    EXPECT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
    std::set<std::string> names;
    for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
        auto parts = line.split(' ');
        if (parts.size() == 3) names.insert(parts[2].toStdString());
    }
    return names;
}

}  // namespace tlk::test
