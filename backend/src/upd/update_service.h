// The self-update: upgrade announcements published on the chain, the
// download and check of the announced package, its installation beside the
// executable, the restart flag the event poll reports, the version
// bookkeeping that tells the start-up whether this is a new version's first
// run, and the clean-up of what an installation moved aside.
//
// An announcement is acted on only when its Linux digest is 64 lower-case
// hex digits, its version is above the running one and above the stored
// "LastUpdateVersion", and no update was installed yet in this process. The
// package is fetched over https only (platform/http), written to a private
// staging folder inside the install folder, and installed only when its
// SHA-256 equals the digest and every entry passes the checks of package.h.
//
// Update runs on the task that consumes chain publications; Start,
// IsNewVersionFirstRun, RemoveOldFiles and SetFirstRunAfterInstallDone on
// the start-up thread; IsRestartRequired on any thread.
#pragma once

#include "base/result.h"
#include "platform/http/https_fetch.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tlk::upd {

class StatisticsServer;

// An upgrade announcement as published.
struct AppUpgradeInfo {
    std::vector<std::string> downloadUrls;
    double version = 0;
    std::string hashStringWin;
    std::string hashStringMac;
    std::string hashStringLin;
    bool isMandatoryUpdate = false;

    // The digest of the platform this build runs on ("hashStringLin").
    const std::string& GetHashString() const { return hashStringLin; }
};

// Keys match without regard to case, missing keys stay empty; anything but a
// JSON object, a wrong-typed key or a version that is not a finite number is
// an error.
Result<AppUpgradeInfo> DecodeAppUpgradeInfo(std::string_view json);

// Where the service keeps "LastUpdateVersion" and the download counters.
class StoreUpdateInfo {
public:
    virtual ~StoreUpdateInfo() = default;
    virtual std::string GetUpdateInfo(std::string_view key) = 0;
    virtual void SetUpdateInfo(std::string_view key, std::string_view value) = 0;
};

// The player configuration store, as the start-up passes it.
std::shared_ptr<StoreUpdateInfo> PlayerConfigurationStore();

inline constexpr uint64_t kMaxPackageBytes = uint64_t{512} << 20;
inline constexpr uint64_t kMinFreeBytes = uint64_t{250} << 20;

struct UpdateOptions {
    // Empty: the executable's folder.
    std::string installDir;
    // maxBytes is the package size cap.
    http::FetchOptions fetch = [] {
        http::FetchOptions f;
        f.maxBytes = kMaxPackageBytes;
        return f;
    }();
};

class UpdateService {
public:
    UpdateService();
    ~UpdateService();

    // Keeps the store; with startStatisticsServer also serves download
    // statistics on all interfaces at the configured "appDownloadPort".
    void Start(bool startStatisticsServer, std::shared_ptr<StoreUpdateInfo> store);
    bool IsNewVersionFirstRun();
    // Stores the running version as "LastUpdateVersion".
    void SetFirstRunAfterInstallDone();
    // Deletes the files the last installation moved aside (see package.h).
    Status RemoveOldFiles();
    Status UpdateFromRawContent(std::string_view json);
    Status Update(const std::vector<std::string>& downloadUrls, double version, const std::string& hashWin,
                  const std::string& hashMac, const std::string& hashLin, bool isMandatoryUpdate);
    bool IsRestartRequired() const { return restartRequired_.load(); }

    void SetOptions(UpdateOptions options);
    // Forgets the store, options and restart flag, and stops the server.
    void resetForTesting();

private:
    std::shared_ptr<StoreUpdateInfo> store();
    UpdateOptions options();
    Status install(const std::vector<std::string>& urls, const std::string& digest, const UpdateOptions& options);

    mutable std::mutex mu_;
    std::shared_ptr<StoreUpdateInfo> store_;
    UpdateOptions options_;
    std::unique_ptr<StatisticsServer> server_;
    std::atomic<bool> restartRequired_{false};
};

UpdateService& Service();

// SHA-256 of the file's content.
Result<std::array<uint8_t, 32>> GetFileSha256Hash(const std::string& path);

}  // namespace tlk::upd
