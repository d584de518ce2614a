// An update package on disk: unpacked whole into a staging folder and checked
// there, then swapped into the install folder all or nothing, with every file
// it replaces kept beside it (path + "_updold") and listed in a manifest until
// the next start deletes exactly those.
//
// Names inside a package are paths relative to the install folder. A package
// is refused as a whole when any entry's name is absolute, climbs with "..",
// holds a backslash or a NUL byte, is longer than kMaxEntryNameBytes, or
// names the manifest or the staging folder below; when an entry is a
// symbolic link, device or anything but a file or folder; when it has more
// than kMaxEntries entries; or when it unpacks to more than maxUnpackedBytes.
// Installed files get mode 0755 (executable) or 0644.
//
// These run on the task that handles updates, and at start-up; not on two
// threads for one install folder at once.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tlk::upd {

inline constexpr std::size_t kMaxEntries = 10'000;
inline constexpr std::size_t kMaxEntryNameBytes = 1024;
inline constexpr uint64_t kMaxUnpackedBytes = uint64_t{1} << 30;
inline constexpr std::string_view kMovedSuffix = "_updold";
// In the install folder: the list of moved-aside files, and the staging folder.
inline constexpr std::string_view kManifestName = ".update-moved";
inline constexpr std::string_view kStagingName = ".update-staging";

// What a package unpacked to: paths relative to the staging folder, in
// archive order.
struct StagedPackage {
    std::vector<std::string> files;
    std::vector<std::string> folders;
};

// Unpacks the archive at zipPath into the existing folder into, checking
// every entry as described above; a refusal is an error naming the entry.
Result<StagedPackage> UnpackPackage(const std::string& zipPath, const std::string& into,
                                    uint64_t maxUnpackedBytes = kMaxUnpackedBytes);

// Moves the staged files into installDir: each existing file first goes to
// its path + "_updold" (listed in the manifest), then the staged file takes
// its place. Refused before anything moves when a target exists and is not
// a regular file, or a folder on its way is not a real folder. Any failure
// undoes the moves in reverse order and is returned.
Status SwapIn(const std::string& installDir, const std::string& stagingDir, const StagedPackage& package);

// Deletes the files the manifest lists, each only when its path is relative,
// stays inside installDir, ends in "_updold" and is a regular file (not a
// link); then the manifest and a stale staging folder. Refused lines are
// logged. An unreadable manifest is the error.
Status RemoveMovedFiles(const std::string& installDir);

// True for a relative path without "..", backslash or NUL, of at most
// kMaxEntryNameBytes bytes.
bool IsSafeRelativePath(std::string_view path);

}  // namespace tlk::upd
