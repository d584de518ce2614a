// Start-up and the poll. The poll (M15) runs every 3 seconds for the life of
// the game, here over a home location of 10,000 inventory lines (goal: under
// 2 ms per poll). A warm start-up (M14 on an existing database of 10,000
// lines, the peer network answered by the recorder) runs in a child process
// per iteration, since start-up runs once per process (goal: under 1 s).
#include "startup/startup.h"
#include "support/fake_chain.h"
#include "support/startup_recorder.h"
#include "support/temp_dir.h"
#include "tdb/store.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

extern "C" {
char* M14(const char* passphrase, const char* userName);
char* M15();
}

namespace {

using namespace tlk;
using namespace tlk::tdb::models;

constexpr const char* kPhrase = "bench pass phrase";
constexpr int kLines = 10'000;

std::string take(char* answer) {
    std::string text = answer ? answer : "";
    std::free(answer);
    return text;
}

bool startUp() {
    return take(M14(kPhrase, "captain")).find("\"errorId\": 0") != std::string::npos;
}

// 10,000 lines at the player's home, each of an asset of its own.
void addInventoryLines() {
    auto db = tdb::Open().value();
    auto home = db->InventoryLocation.Where("IsDefault", "=", 1).First().value();
    const auto player = tdb::CurrentPlayer().value();
    db->BeginTran();
    for (int n = 0; n < kLines; ++n) {
        DbAssetType asset;
        asset.Code = "bench-asset-" + std::to_string(n);
        asset.Label = "Bench asset " + std::to_string(n);
        asset.Image = "assets/fishes/01-rudd.png";
        asset.Tier = 1 + n % 7;
        asset.Volume = 1;
        asset.EcoSystem = 1;
        (void)db->AssetType.Insert(asset);
        DbInventory row;
        row.InventoryLocationID = home.ID;
        row.PlayerID = player.ID;
        row.AssetTypeID = asset.ID;
        row.Quantity = 1 + n % 5;
        (void)db->Inventory.Insert(row);
    }
    (void)db->CommitTran();
}

// Runs body in a child working in dir with the fake light client and the
// recorder; true when it exited with 0.
bool inChild(const test::TempDir& dir, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        test::ScopedCwd cwd(dir.path());
        test::ScopedFakeChainFactory chains;
        startup::bindStartupServices(std::make_shared<test::StartupRecorder>());
        const int code = body();
        startup::StopStartedServices();
        std::_Exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The folder of a game that ran once and holds 10,000 lines.
const test::TempDir& preparedGame() {
    static auto* dir = [] {
        auto* d = new test::TempDir;
        if (!inChild(*d, [] {
                if (!startUp()) return 1;
                addInventoryLines();
                return 0;
            }))
            std::abort();
        return d;
    }();
    return *dir;
}

void BM_WarmStartUpOf10kLines(benchmark::State& state) {
    const auto& dir = preparedGame();
    for (auto _ : state)
        if (!inChild(dir, [] { return startUp() ? 0 : 1; })) state.SkipWithError("start-up failed");
}
BENCHMARK(BM_WarmStartUpOf10kLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The poll, measured inside one started child that reports its mean time.
void BM_PollWith10kLines(benchmark::State& state) {
    const auto& dir = preparedGame();
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    const auto rounds = static_cast<int>(state.max_iterations);
    const bool ok = inChild(dir, [&] {
        ::close(pipeFds[0]);
        if (!startUp()) return 1;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i) benchmark::DoNotOptimize(take(M15()));
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / rounds;
        return ::write(pipeFds[1], &us, sizeof us) == sizeof us ? 0 : 1;
    });
    ::close(pipeFds[1]);
    double us = 0;
    const bool read = ::read(pipeFds[0], &us, sizeof us) == sizeof us;
    ::close(pipeFds[0]);
    if (!ok || !read) {
        state.SkipWithError("the poll did not run");
        return;
    }
    for (auto _ : state) {
    }
    state.counters["poll_us"] = us;
}
BENCHMARK(BM_PollWith10kLines)->Iterations(200);

}  // namespace
