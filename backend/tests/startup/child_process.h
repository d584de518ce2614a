// Start-up sets state that lives as long as the process (the log's writers,
// the open database, the current player and wallet, the started services),
// so each scenario runs in a child process: a plain fork, so that the child
// works in the folder its parent made (and removes). The parent starts no
// thread of its own.
#pragma once

#include "startup/startup.h"
#include "support/fake_chain.h"
#include "support/startup_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tlk::startup {

inline void useForkedChildren() { GTEST_FLAG_SET(death_test_style, "fast"); }

// Runs body in a child working in `dir`, with the fake light client (at
// `height`, synced or not) and a fresh recorder bound; what start-up started
// is stopped before the child ends. The child's failed expectations go to
// its error output, which the parent shows when the child does not pass.
inline void runInChild(const std::filesystem::path& dir, const std::function<void(test::StartupRecorder&)>& body,
                       bool synced = true, int32_t height = 681400) {
    EXPECT_EXIT(
        {
            test::ScopedCwd cwd(dir);
            test::ScopedFakeChainFactory chains(height, synced);
            auto recorder = std::make_shared<test::StartupRecorder>();
            bindStartupServices(recorder);
            testing::TestPartResultArray results;
            {
                testing::ScopedFakeTestPartResultReporter reporter(
                    testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
                body(*recorder);
                StopStartedServices();
            }
            int failures = 0;
            for (int i = 0; i < results.size(); ++i) {
                const auto& r = results.GetTestPartResult(i);
                if (!r.failed()) continue;
                ++failures;
                std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
                             r.message());
            }
            std::_Exit(failures ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// The names of the files in dir's database folder, sorted.
inline std::vector<std::string> dbFiles(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir / "data" / "db"))
        names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    return names;
}

}  // namespace tlk::startup
