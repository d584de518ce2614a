// A fresh encrypted game database in a temporary working directory: the
// built-in configuration is loaded, the data folders are created, and the
// store is started with the given pass phrase. The store is process-wide, so one
// fixture at a time; its end forgets the store again.
#pragma once

#include "support/temp_dir.h"

#include <filesystem>
#include <string>

namespace tlk::test {

class TdbFixture {
public:
    // Starts the store unless start is false (then call start() yourself).
    explicit TdbFixture(const std::string& passphrase = "correct horse battery", bool start = true);
    ~TdbFixture();

    void start(const std::string& passphrase);
    // data/db/gamedb.dat below the temporary folder.
    std::filesystem::path dbFile() const;
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    ScopedCwd cwd_;
};

}  // namespace tlk::test
