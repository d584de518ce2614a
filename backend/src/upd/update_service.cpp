/*
 * Takes an upgrade announcement from JSON to an installed package that waits for a restart.
 * UpdateFromRawContent decodes it and calls Update, which filters by digest, restart flag,
 * versions and free space; install then downloads, compares the digest, unpacks and swaps the
 * files in. The mutex guards the store pointer, the options and the statistics server, and the
 * private getters return copies so that no download runs under it. The restart flag is atomic and
 * is set only after a successful install. The stored version is not touched by an install: it is
 * written by SetFirstRunAfterInstallDone, and IsNewVersionFirstRun compares it with the running
 * version.
 */
#include "upd/update_service.h"

#include "base/random.h"
#include "config/config.h"
#include "game/event_poll_hooks.h"
#include "log/log.h"
#include "platform/json/reader.h"
#include "tdb/maps/player_configuration_map.h"
#include "upd/package.h"
#include "upd/statistics_server.h"
#include "utils/utils.h"
#include "ver/version.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

namespace tlk::upd {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLastUpdateVersion = "LastUpdateVersion";

// A stored version: a decimal number and nothing else.
std::optional<double> parseVersion(std::string_view text) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The end check refuses trailing text such as "1.5beta". The finite check is needed because
    // from_chars accepts "inf" and "nan".
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Lower case is required because install compares the digest as text with the output of hex, which
// writes lower case only.
bool isDigest(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string hex(const std::array<uint8_t, 32>& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        // The high half of the byte comes first: 0xAF becomes "af".
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

class PlayerSettingsStore final : public StoreUpdateInfo {
public:
    std::string GetUpdateInfo(std::string_view key) override {
        return tdb::maps::PlayerConfigurationMap().GetUpdateInfo(key);
    }
    void SetUpdateInfo(std::string_view key, std::string_view value) override {
        tdb::maps::PlayerConfigurationMap().SetUpdateInfo(key, value);
    }
};

// Fetches url into a new private file of the staging folder; answers its path.
Result<std::string> download(const std::string& url, const std::string& staging, const http::FetchOptions& options) {
    std::string path = staging + "/package-XXXXXX";
    // mkstemp replaces the X's in place, so path holds the real name from here on. It creates a
    // file that did not exist before, open to the owner only.
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return fail(std::string("cannot create a file in ") + staging + ": " + std::strerror(errno));
    bool written = true;
    auto got = http::FetchHttps(url, options, [&](std::string_view piece) {
        // write may take fewer bytes than offered, so the loop goes on with the rest, and a call
        // interrupted by a signal is repeated.
        while (!piece.empty()) {
            const ssize_t w = ::write(fd, piece.data(), piece.size());
            if (w < 0 && errno == EINTR) continue;
            // Records the failure and hands false back to the fetch. The flag is checked again
            // below, so a failed write cannot pass as a complete download.
            if (w <= 0) return written = false;
            piece.remove_prefix(static_cast<size_t>(w));
        }
        return true;
    });
    // close can be the first call to report a delayed write error, so its result counts as well.
    if (::close(fd) != 0) written = false;
    // The first failure wins: a fetch error is kept as it is, and the empty-file and write errors
    // are set only if there was none. On any of them the file is removed, so a returned path
    // stands for a complete file.
    if (got && *got == 0) got = fail("empty file downloaded");
    if (got && !written) got = fail("cannot write " + path);
    if (!got) {
        ::unlink(path.c_str());
        return fail(got.error());
    }
    return path;
}

}  // namespace

Result<AppUpgradeInfo> DecodeAppUpgradeInfo(std::string_view text) {
    // With exceptions switched off, malformed text gives a discarded value, which the next line
    // turns into an error.
    auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return fail("the upgrade announcement is not a JSON object");
    AppUpgradeInfo info;
    // All six fields are read before the loop looks at the results, so the error returned is the
    // first one in this order.
    for (auto s : {json::readField(doc, "downloadUrls", info.downloadUrls), json::readField(doc, "version", info.version),
                   json::readField(doc, "hashStringWin", info.hashStringWin),
                   json::readField(doc, "hashStringMac", info.hashStringMac),
                   json::readField(doc, "hashStringLin", info.hashStringLin),
                   json::readField(doc, "isMandatoryUpdate", info.isMandatoryUpdate)})
        if (!s) return fail(s.error());
    if (!std::isfinite(info.version)) return fail("the announced version is not a number");
    return info;
}

std::shared_ptr<StoreUpdateInfo> PlayerConfigurationStore() { return std::make_shared<PlayerSettingsStore>(); }

Result<std::array<uint8_t, 32>> GetFileSha256Hash(const std::string& path) {
    log::Debug("Calculating hash for file:", path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("open " + path + ": " + std::strerror(errno));
    // The unique_ptr frees the context on every return below.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    std::string error;
    // Reading in pieces of 1 MiB keeps memory use the same for any file size.
    std::vector<char> buf(1 << 20);
    while (ok) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        // The message is built here because the close after the loop may change errno. Every way
        // out of the loop passes that close before an error is returned.
        if (n < 0) error = "read " + path + ": " + std::strerror(errno);
        if (n <= 0) break;
        ok = EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) == 1;
    }
    ::close(fd);
    if (!error.empty()) return fail(error);
    std::array<uint8_t, 32> digest{};
    unsigned int len = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != digest.size())
        return fail("cannot compute the digest of " + path);
    return digest;
}

UpdateService::UpdateService() = default;
UpdateService::~UpdateService() = default;

void UpdateService::Start(bool startStatisticsServer, std::shared_ptr<StoreUpdateInfo> store) {
    // The callback keeps a raw this, so the service must outlive the hook; the instance from
    // Service() is never destroyed.
    game::setRestartRequiredSource([this] { return IsRestartRequired(); });
    std::lock_guard lock(mu_);
    store_ = store;
    // A second Start replaces the service's store, but a server that exists already keeps the one
    // it was built with.
    if (!startStatisticsServer || server_) return;
    server_ = std::make_unique<StatisticsServer>(store, "downloads");
    const auto port = static_cast<int>(config::GetConfig()->AppDownloadPort);
    // A server that cannot start is only logged; updates do not depend on it.
    if (auto r = server_->Start("0.0.0.0", port); !r) log::Error("Failed to start the download server", r.error());
}

// Returns a shared copy, so the store stays alive for the caller even if resetForTesting drops it
// meanwhile.
std::shared_ptr<StoreUpdateInfo> UpdateService::store() {
    std::lock_guard lock(mu_);
    return store_;
}

UpdateOptions UpdateService::options() {
    std::lock_guard lock(mu_);
    return options_;
}

void UpdateService::SetOptions(UpdateOptions options) {
    std::lock_guard lock(mu_);
    options_ = std::move(options);
}

void UpdateService::resetForTesting() {
    // The server is moved out under the lock and destroyed at the end of the function, because its
    // destructor joins a thread and other callers need not wait for that.
    std::unique_ptr<StatisticsServer> server;
    {
        std::lock_guard lock(mu_);
        store_.reset();
        options_ = {};
        server = std::move(server_);
    }
    restartRequired_.store(false);
}

// With no store or nothing stored the answer is true, so the first-run work is done when in doubt.
bool UpdateService::IsNewVersionFirstRun() {
    auto s = store();
    const std::string stored = s ? s->GetUpdateInfo(kLastUpdateVersion) : std::string();
    log::Debug("The last version fully completed is", stored);
    if (!stored.empty()) {
        auto last = parseVersion(stored);
        if (!last) {
            log::Error("failed to obtain last installed version", stored);
            // An unreadable version also counts as a first run, so the database update is repeated
            // rather than skipped.
            return true;
        }
        // A stored version above the running one is no first run either: stored 1.5 with 1.4
        // running answers false.
        if (*last >= ver::kAppVersion) {
            log::Fine("Skipping database update as the current version is equal to last updated", stored,
                      ver::ToVersionString(ver::kAppVersion));
            return false;
        }
    }
    log::Fine("This is new version first run, db update required");
    return true;
}

void UpdateService::SetFirstRunAfterInstallDone() {
    if (auto s = store()) s->SetUpdateInfo(kLastUpdateVersion, ver::ToVersionString(ver::kAppVersion));
}

Status UpdateService::RemoveOldFiles() {
    auto dir = options().installDir;
    // Falls back to the same folder as Update, so the clean-up looks where the installation took
    // place.
    return RemoveMovedFiles(dir.empty() ? utils::GetExecutableDirectory() : dir);
}

Status UpdateService::UpdateFromRawContent(std::string_view json) {
    auto info = DecodeAppUpgradeInfo(json);
    if (!info) return fail(info.error());
    return Update(info->downloadUrls, info->version, info->hashStringWin, info->hashStringMac, info->hashStringLin,
                  info->isMandatoryUpdate);
}

// Success means either installed or ignored; a caller that must know which asks IsRestartRequired.
// The Windows and macOS digests are only logged.
Status UpdateService::Update(const std::vector<std::string>& downloadUrls, double version, const std::string& hashWin,
                             const std::string& hashMac, const std::string& hashLin, bool /*isMandatoryUpdate*/) {
    const std::string& digest = hashLin;
    if (digest.empty()) {
        log::Debug("The hash string received is empty...ignoring update, os");
        log::Debug("Windows hash", hashWin);
        log::Debug("Linux hash", hashLin);
        log::Debug("Macos hash", hashMac);
        log::Debug("Operating system detected", "linux");
        return {};
    }
    if (!isDigest(digest)) {
        log::Error("Ignoring an update whose digest is not 64 lower-case hex digits:", utils::Excerpt(digest, 80));
        return {};
    }
    // Neither the running version nor the stored one changes with an install, so without this flag
    // the same announcement would pass the checks below again.
    if (IsRestartRequired()) {
        log::Info("An update is installed already, waiting for the restart; ignoring version", version);
        return {};
    }
    auto s = store();
    if (!s) return fail("Store provider not set at update service!");

    const std::string stored = s->GetUpdateInfo(kLastUpdateVersion);
    if (!stored.empty()) {
        auto last = parseVersion(stored);
        if (!last) log::Error("Failed to parse version string, current value:", stored);
        log::Debug("Checking whether", version, "is installed,current version", stored);
        // An unreadable stored version counts as 0 and so does not hold back a positive version;
        // the comparison with the running version below still applies. An equal version is
        // refused: stored 1.5 and announced 1.5 ends here.
        if (last.value_or(0) >= version) {
            log::Debug("The version", version, digest, "is already installed");
            return {};
        }
    }
    if (downloadUrls.empty()) return fail("update request sent, but the download urls are empty");
    if (!ver::IsNewerVersion(version)) {
        log::Fine("Current version is newer");
        return {};
    }

    // A copy, so a SetOptions call during the update does not affect the one under way.
    UpdateOptions opts = options();
    if (opts.installDir.empty()) opts.installDir = utils::GetExecutableDirectory();
    // The package lands beside the installation, so that file system must have the room.
    auto disk = utils::GetDiskInfo(opts.installDir);
    // The limit itself is refused too: exactly 250 MiB, 262,144,000 bytes, is not enough.
    if (!disk || disk->Free <= kMinFreeBytes) return fail("there is not enough free space on the disk to perform update");

    std::vector<std::string> urls = downloadUrls;
    if (urls.size() > 1) {
        log::Debug("Shuffling download urls for the new version of the app");
        // A Fisher-Yates shuffle: each position from the last down to 1 swaps with a drawn
        // position. For three urls i is 2 and then 1.
        for (size_t i = urls.size() - 1; i > 0; --i)
            std::swap(urls[i], urls[static_cast<size_t>(random::intn(static_cast<int64_t>(i + 1)))]);
    }
    auto installed = install(urls, digest, opts);
    if (!installed) return installed;
    // Set after success only, so a failed install leaves the next announcement free to try again.
    restartRequired_.store(true);
    log::Info("The update to version", ver::ToVersionString(version), "is installed; a restart is required");
    return {};
}

Status UpdateService::install(const std::vector<std::string>& urls, const std::string& digest,
                              const UpdateOptions& opts) {
    const fs::path staging = fs::path(opts.installDir) / kStagingName;
    std::error_code ec;
    // Clears what an interrupted run left behind, since mkdir fails on an existing folder. The
    // error is not checked here because mkdir then reports the problem.
    fs::remove_all(staging, ec);
    if (::mkdir(staging.c_str(), 0700) != 0)
        return fail("cannot create " + staging.string() + ": " + std::strerror(errno));
    // Removes the package and any unpacked leftovers on every return below. The error_code
    // overload keeps the destructor from throwing on a file system error.
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code e;
            fs::remove_all(dir, e);
        }
    } cleanup{staging};

    std::optional<std::string> package;
    // Urls are tried in order until one yields a file with the right digest; a bad url, a failed
    // download or a wrong digest moves on to the next.
    for (const auto& raw : urls) {
        auto url = utils::DecorateDownloadUrl(raw);
        if (!url) {
            log::Error("failed to download file", utils::Excerpt(raw, 200), "due to", url.error());
            continue;
        }
        auto file = download(*url, staging.string(), opts.fetch);
        if (!file) {
            log::Error("failed to download file", utils::Excerpt(*url, 200), "due to", file.error());
            continue;
        }
        auto hash = GetFileSha256Hash(*file);
        // Failing to read back the local file ends the install, as the fault lies with this
        // machine and not with the url.
        if (!hash) return fail(hash.error());
        if (hex(*hash) != digest) {
            log::Error("the hash in info:", digest, "does not match downloaded file", hex(*hash));
            ::unlink(file->c_str());
            continue;
        }
        package = *file;
        break;
    }
    if (!package) return fail("failed to download new version of the app from all given url's");

    const fs::path unpacked = staging / "files";
    if (::mkdir(unpacked.c_str(), 0700) != 0)
        return fail("cannot create " + unpacked.string() + ": " + std::strerror(errno));
    // Unpacking starts only after the digest matched. Up to SwapIn just the staging folder is
    // written, so a failure before it leaves the installed files as they were.
    auto staged = UnpackPackage(*package, unpacked.string());
    if (!staged) return fail(staged.error());
    return SwapIn(opts.installDir, unpacked.string(), *staged);
}

UpdateService& Service() {
    // Initialised once even with concurrent first calls, and never deleted, so callbacks holding
    // its address stay valid until the process ends.
    static auto* s = new UpdateService();
    return *s;
}

}  // namespace tlk::upd
