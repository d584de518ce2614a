// What the wallet's chain binding shares with the chain-record extractor and
// with tests: the extractor's queue item, the scan progress, the wallet
// database and the seams by which tests replace the light client and time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/timers.h"
#include "chainmote/neutrino/chain_service.h"
#include "log/log.h"
#include "platform/bch/block_header.h"
#include "platform/bch/transaction.h"

namespace tlk::kvdb {
class Db;
}

namespace tlk::chainmote {

inline constexpr std::size_t kWalletExtractCapacity = 10'000;
inline constexpr std::size_t kWatchMailboxCapacity = 10'000;
// Script checks for inputs of unconfirmed transactions that spend own outputs.
inline constexpr uint32_t kMempoolVerifyFlags = 0xFDDDFF;

struct UxtoEntry {
    std::string PrevHash;  // transaction id text
    uint32_t PrevIdx = 0;
    bool operator==(const UxtoEntry&) const = default;
};

// One item for the chain-record extractor: a seen transaction (with its
// block, or height -1 before it is in one) and/or outpoints to close, or
// the own undone transactions the block at Height holds: queued before the
// block's transactions, so their rows are back before any pass reads them.
struct TxExtractEntry {
    std::optional<bch::BlockHeader> Header;
    std::shared_ptr<const bch::Transaction> Tx;  // null for an item that only closes outpoints
    int32_t Height = 0;
    std::vector<UxtoEntry> UxtosToClose;
    std::vector<std::string> Redo;
};

struct ScannerProgress {
    int32_t ScanHeight = 0;
    int32_t LastBlockHeight = 0;  // the client's best height when the rescan started
    float PercentComplete = 0;    // may pass 100 as new blocks arrive

    void UpdateProgress(int32_t height);
};

// Builds the light client; the shipped one until a test installs another.
using ChainServiceFactory =
    std::function<Result<std::unique_ptr<neutrino::ChainService>>(const neutrino::ChainServiceConfig&)>;
// Null restores the shipped factory.
void SetChainServiceFactory(ChainServiceFactory factory);
// The timers the wallets made from now on pause with; null restores real time.
void SetWalletTimers(std::shared_ptr<Timers> timers);
// Capacity of the extractor queue of wallets made from now on (0: the default).
void SetWalletExtractCapacity(std::size_t capacity);

// A stored output as a rescan input: its outpoint and locking script (hex);
// none (logged) when either does not decode.
std::optional<neutrino::InputWithScript> WatchedInput(const std::string& txHash, int32_t idx,
                                                      const std::string& scriptHex);

// The logger the light client's packages write to: error level, standard output.
log::Logger& WalletLogger();

// The wallet database at path, opened once per process and shared: the file
// is created (mode 0600) when missing.
Result<std::shared_ptr<kvdb::Db>> OpenWalletDb(const std::string& path);

}  // namespace tlk::chainmote
