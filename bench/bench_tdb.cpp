// Cost of the query builder over the same statement through the raw SQLite
// API, for a single-row read and a single-row insert on the encrypted store.
// The counters show the builder's overhead ratio and that the scrypt key
// derivation ran once for the process, not per statement.
#include "support/tdb_fixture.h"
#include "tdb/db_key.h"
#include "tdb/store.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>

namespace {

using namespace tlk;
using namespace tlk::tdb;
using namespace tlk::tdb::models;

struct Env {
    test::TdbFixture fx{"bench pass phrase"};
    std::unique_ptr<sql::Connection> raw;
    int32_t playerId = 0;

    Env() {
        auto key = DeriveDbKey("bench pass phrase");
        raw = std::move(*tdb::detail::openKeyed(fx.dbFile().string(), *key, sql::Connection::Mode::kCreate));
        DbPlayer p;
        p.Username = "bench";
        (void)Open().value()->Player.Insert(p);
        playerId = p.ID;
    }
};

Env& env() {
    static Env* e = new Env;  // the store is process-wide; keep it for the run
    return *e;
}

const char* kSelect = "SELECT * FROM PLAYER WHERE ID =?";
const char* kInsert =
    "INSERT INTO MELDS(PLAYER_ID,ASSET_TYPE_ID,QUANTITY) VALUES (?,?,?)";

void rawSelect(sqlite3* db, int32_t id) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, kSelect, -1, &s, nullptr);
    sqlite3_bind_int64(s, 1, id);
    while (sqlite3_step(s) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_int64(s, 0));
        benchmark::DoNotOptimize(sqlite3_column_text(s, 1));
    }
    sqlite3_finalize(s);
}

void rawInsert(sqlite3* db) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &s, nullptr);
    sqlite3_bind_int64(s, 1, 1);
    sqlite3_bind_int64(s, 2, 2);
    sqlite3_bind_int64(s, 3, 3);
    sqlite3_step(s);
    sqlite3_finalize(s);
    benchmark::DoNotOptimize(sqlite3_last_insert_rowid(db));
}

// The same read on a statement prepared once and reset after each use: the
// floor for a builder that keeps its statements.
void rawSelectKept(sqlite3* db, int32_t id) {
    static sqlite3_stmt* s = [db] {
        sqlite3_stmt* p = nullptr;
        sqlite3_prepare_v3(db, kSelect, -1, SQLITE_PREPARE_PERSISTENT, &p, nullptr);
        return p;
    }();
    sqlite3_bind_int64(s, 1, id);
    while (sqlite3_step(s) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_int64(s, 0));
        benchmark::DoNotOptimize(sqlite3_column_text(s, 1));
    }
    sqlite3_reset(s);
}

void builderSelect(AppDatabase& db, int32_t id) {
    auto r = db.Player.Where("ID", "=", id).First();
    benchmark::DoNotOptimize(r);
}

void builderInsert(AppDatabase& db) {
    DbMelds m;
    m.PlayerID = 1;
    m.AssetTypeID = 2;
    m.Quantity = 3;
    auto r = db.Melds.Insert(m);
    benchmark::DoNotOptimize(r);
}

void BM_SelectOneRow_Builder(benchmark::State& state) {
    auto& e = env();
    auto db = Open().value();
    uint64_t before = KeyDerivationCount();
    for (auto _ : state) builderSelect(*db, e.playerId);
    state.counters["key_derivations_in_run"] = static_cast<double>(KeyDerivationCount() - before);
}
BENCHMARK(BM_SelectOneRow_Builder);

void BM_SelectOneRow_Raw(benchmark::State& state) {
    auto& e = env();
    for (auto _ : state) rawSelect(e.raw->raw(), e.playerId);
}
BENCHMARK(BM_SelectOneRow_Raw);

void BM_SelectOneRow_RawKeptStatement(benchmark::State& state) {
    auto& e = env();
    for (auto _ : state) rawSelectKept(e.raw->raw(), e.playerId);
}
BENCHMARK(BM_SelectOneRow_RawKeptStatement);

void BM_InsertOneRow_Builder(benchmark::State& state) {
    env();
    auto db = Open().value();
    uint64_t before = KeyDerivationCount();
    for (auto _ : state) builderInsert(*db);
    state.counters["key_derivations_in_run"] = static_cast<double>(KeyDerivationCount() - before);
}
BENCHMARK(BM_InsertOneRow_Builder);

void BM_InsertOneRow_Raw(benchmark::State& state) {
    auto& e = env();
    for (auto _ : state) rawInsert(e.raw->raw());
}
BENCHMARK(BM_InsertOneRow_Raw);

// Both paths timed side by side in one loop, so the ratio compares like with
// like on this machine at this moment.
template <class Builder, class Raw>
void overheadRatio(benchmark::State& state, Builder&& builder, Raw&& raw) {
    using Clock = std::chrono::steady_clock;
    Clock::duration b{}, r{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        builder();
        auto t1 = Clock::now();
        raw();
        auto t2 = Clock::now();
        b += t1 - t0;
        r += t2 - t1;
    }
    state.counters["builder_over_raw"] = static_cast<double>(b.count()) / static_cast<double>(r.count());
    state.counters["key_derivations_total"] = static_cast<double>(KeyDerivationCount());
}

void BM_SelectOverheadRatio(benchmark::State& state) {
    auto& e = env();
    auto db = Open().value();
    overheadRatio(state, [&] { builderSelect(*db, e.playerId); }, [&] { rawSelect(e.raw->raw(), e.playerId); });
}
BENCHMARK(BM_SelectOverheadRatio)->Iterations(20000);

void BM_SelectOverheadRatioKeptStatement(benchmark::State& state) {
    auto& e = env();
    auto db = Open().value();
    overheadRatio(state, [&] { builderSelect(*db, e.playerId); }, [&] { rawSelectKept(e.raw->raw(), e.playerId); });
}
BENCHMARK(BM_SelectOverheadRatioKeptStatement)->Iterations(20000);

void BM_InsertOverheadRatio(benchmark::State& state) {
    auto& e = env();
    auto db = Open().value();
    overheadRatio(state, [&] { builderInsert(*db); }, [&] { rawInsert(e.raw->raw()); });
}
BENCHMARK(BM_InsertOverheadRatio)->Iterations(300);

}  // namespace
