/*
 * Unpacks a zip archive into a staging folder, exchanges the result with the installed files by
 * renaming, and later deletes the files that were set aside. UnpackPackage returns the normalised
 * relative paths that SwapIn takes, and SwapIn appends each backup's path to a manifest that
 * RemoveMovedFiles reads on a later run. Paths go through pathParts at each of these stages, so
 * one set of rules decides what may be touched. Folders are examined with lstat, which reports a
 * link as a link instead of following it. Failures come back as a Status or Result, while trouble
 * during undo or clean-up is mostly just logged.
 */
#include "upd/package.h"

#include "log/log.h"
#include "utils/utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_set>

namespace tlk::upd {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to be called right after the system call that failed, before another call
// can change it.
std::string errnoText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Owns one descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Reads a little-endian number of up to 8 bytes, starting from the highest byte: the bytes 34 12
// (hex) give 0x1234.
uint64_t le(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

Status readAt(int fd, void* buf, size_t n, uint64_t offset) {
    auto* out = static_cast<char*>(buf);
    while (n > 0) {
        // pread may deliver less than asked, so the loop goes on from where it stopped. A result
        // of 0 is the end of the file and, like a read error, ends in the truncation message.
        const ssize_t r = ::pread(fd, out, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return fail("the package is truncated");
        out += r;
        n -= static_cast<size_t>(r);
        offset += static_cast<uint64_t>(r);
    }
    return {};
}

// Entry names exactly as the archive's central directory stores them. The zip
// library turns NUL bytes of a name into blanks, so this reads the raw bytes.
Result<std::vector<std::string>> rawEntryNames(const std::string& path) {
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) return fail(errnoText("cannot open", path));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return fail(errnoText("cannot read", path));
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    constexpr uint64_t kEocd = 22;
    if (size < kEocd) return fail("the package is no zip archive");
    // The end record has 22 fixed bytes and then a comment of at most 0xFFFF bytes, so it must
    // begin within this tail of the file.
    const uint64_t tailSize = std::min<uint64_t>(size, kEocd + 0xFFFF);
    std::vector<unsigned char> tail(tailSize);
    if (auto r = readAt(f.fd, tail.data(), tail.size(), size - tailSize); !r) return fail(r.error());
    int64_t at = -1;
    // Searches backwards from the last place where a whole record fits. In a 1000-byte archive
    // without a comment the match is at 978, on the first try.
    for (int64_t i = static_cast<int64_t>(tailSize - kEocd); i >= 0; --i)
        if (le(&tail[static_cast<size_t>(i)], 4) == 0x06054b50) {
            at = i;
            break;
        }
    if (at < 0) return fail("the package is no zip archive");
    const unsigned char* e = &tail[static_cast<size_t>(at)];
    uint64_t entries = le(e + 10, 2), cdSize = le(e + 12, 4), cdOffset = le(e + 16, 4);
    // A field filled with ones means the real value is in the zip64 record. Its locator takes the
    // 20 bytes just before the end record and holds the zip64 record's offset at byte 8.
    if (entries == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) {
        if (at < 20 || le(e - 20, 4) != 0x07064b50) return fail("the package's directory is damaged");
        std::array<unsigned char, 56> z{};
        if (auto r = readAt(f.fd, z.data(), z.size(), le(e - 20 + 8, 8)); !r) return fail(r.error());
        if (le(z.data(), 4) != 0x06064b50) return fail("the package's directory is damaged");
        entries = le(z.data() + 32, 8);
        cdSize = le(z.data() + 40, 8);
        cdOffset = le(z.data() + 48, 8);
    }
    // Both limits come before the directory is read: the count bounds the loop, and a directory no
    // larger than the file bounds the allocation below.
    if (entries > kMaxEntries) return fail("the package has more than " + std::to_string(kMaxEntries) + " entries");
    // Subtracting after the first test avoids the overflow that cdOffset + cdSize could have with
    // 64-bit values from the archive.
    if (cdSize > size || cdOffset > size - cdSize) return fail("the package's directory is damaged");
    std::vector<unsigned char> cd(cdSize);
    if (auto r = readAt(f.fd, cd.data(), cd.size(), cdOffset); !r) return fail(r.error());
    std::vector<std::string> names;
    size_t pos = 0;
    for (uint64_t i = 0; i < entries; ++i) {
        // pos never passes cd.size(), because the variable part is checked before pos moves on;
        // the subtraction therefore cannot wrap. Each header has 46 fixed bytes, then the name,
        // the extra field and the comment.
        if (cd.size() - pos < 46 || le(&cd[pos], 4) != 0x02014b50) return fail("the package's directory is damaged");
        const size_t nameLen = le(&cd[pos + 28], 2), extra = le(&cd[pos + 30], 2), comment = le(&cd[pos + 32], 2);
        if (cd.size() - pos - 46 < nameLen + extra + comment) return fail("the package's directory is damaged");
        names.emplace_back(reinterpret_cast<const char*>(&cd[pos + 46]), nameLen);
        pos += 46 + nameLen + extra + comment;
    }
    return names;
}

// The path's parts without empty and "." parts; nullopt when unsafe.
std::optional<std::vector<std::string>> pathParts(std::string_view path) {
    // The result is the one spelling used for comparing and joining: "a/./b//c" gives a, b, c. A
    // path such as "./" passes the check but has no parts left, so it gives nullopt.
    if (!IsSafeRelativePath(path)) return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

// Joins the first count parts with single slashes; a count of 0 gives an empty string.
std::string join(const std::vector<std::string>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

// Creates the folders of parts[0, count) below root that are missing; with
// created, records each one made (for undoing).
Status makeFolders(const fs::path& root, const std::vector<std::string>& parts, size_t count,
                   std::vector<fs::path>* created = nullptr) {
    fs::path p = root;
    for (size_t i = 0; i < count; ++i) {
        p /= parts[i];
        // Tries to create first and looks only when something is already there. lstat then accepts
        // a real folder but not a link to one. Callers pass size() - 1 to leave off the file name.
        if (::mkdir(p.c_str(), 0755) == 0) {
            if (created) created->push_back(p);
            continue;
        }
        struct stat st {};
        if (errno != EEXIST || ::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return fail("cannot create the folder " + p.string());
    }
    return {};
}

// True when each of parts[0, count) below root is absent or a real folder
// (a link there could lead a write or delete outside root).
bool foldersAreReal(const fs::path& root, const std::vector<std::string>& parts, size_t count) {
    fs::path p = root;
    for (size_t i = 0; i < count; ++i) {
        p /= parts[i];
        struct stat st {};
        // Below a missing folder nothing can exist, so the first ENOENT settles the answer as
        // true. Any other error counts as not real.
        if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT;
        if (!S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

struct ZipCloser {
    // zip_discard closes the archive without writing anything back to it.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

Status writeEntry(zip_t* zip, zip_uint64_t index, const fs::path& target, mode_t mode, uint64_t& unpacked,
                  uint64_t maxUnpacked) {
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(zip, index, 0));
    if (!in) return fail(std::string("cannot read the entry: ") + zip_strerror(zip));
    // O_EXCL makes an existing file an error instead of overwriting it. The file stays at 0600
    // until its content is complete.
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd < 0) return fail(errnoText("cannot create", target.string()));
    std::vector<char> buf(1 << 16);
    for (;;) {
        const zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
        if (n < 0) return fail(std::string("cannot read the entry: ") + zip_file_strerror(in.get()));
        if (n == 0) break;
        // Counts the bytes really produced, not a size the archive declares, and unpacked runs on
        // across all entries. It never exceeds the limit, so the subtraction cannot wrap: with a
        // limit of 100 and 60 used, a block of 50 is refused because only 40 remain.
        if (static_cast<uint64_t>(n) > maxUnpacked - unpacked)
            return fail("the package unpacks to more than " + std::to_string(maxUnpacked) + " bytes");
        unpacked += static_cast<uint64_t>(n);
        // write may take only part of the block, so done marks where the next attempt starts.
        for (zip_int64_t done = 0; done < n;) {
            const ssize_t w = ::write(out.fd, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return fail(errnoText("cannot write", target.string()));
            done += w;
        }
    }
    // fchmod sets the exact mode, which the mode given to open would not, since the umask applies
    // there.
    if (::fchmod(out.fd, mode) != 0) return fail(errnoText("cannot set the mode of", target.string()));
    const int fd = out.fd;
    // Ownership is taken from the Fd before closing, so the destructor does not close the number
    // again and an error reported by close reaches the caller.
    out.fd = -1;
    if (::close(fd) != 0) return fail(errnoText("cannot write", target.string()));
    return {};
}

}  // namespace

bool IsSafeRelativePath(std::string_view path) {
    if (path.empty() || path.size() > kMaxEntryNameBytes || path.front() == '/') return false;
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        // Compares whole parts, so "a/../b" is refused while "a..b" and "..a" are allowed.
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

Result<StagedPackage> UnpackPackage(const std::string& zipPath, const std::string& into, uint64_t maxUnpackedBytes) {
    auto raw = rawEntryNames(zipPath);
    if (!raw) return fail(raw.error());
    int err = 0;
    std::unique_ptr<zip_t, ZipCloser> zip(zip_open(zipPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err));
    if (!zip) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        std::string text = std::string("the package is no zip archive: ") + zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return fail(text);
    }
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    // The raw names are matched to the library's entries by index, which holds only if both
    // readings found the same number of entries.
    if (count < 0 || static_cast<uint64_t>(count) != raw->size()) return fail("the package's directory is damaged");

    StagedPackage staged;
    std::unordered_set<std::string> seen;
    uint64_t unpacked = 0;
    const fs::path root(into);
    // Stops at the first refusal, and entries already written stay in the folder into.
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const std::string& name = (*raw)[index];
        // Names are outside text: shown printable and cut short.
        const std::string shown = utils::Excerpt(name, 200);
        log::Debug("Extracting update file", shown);
        auto parts = pathParts(name);
        if (!parts) return fail("refused package entry with an unsafe name: " + shown);
        // The update's own bookkeeping is not the package's to replace.
        if (parts->front() == kManifestName || parts->front() == kStagingName)
            return fail("refused package entry with a reserved name: " + shown);

        // back() is valid here because pathParts has already refused an empty name.
        bool folder = name.back() == '/';
        mode_t mode = 0644;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(zip.get(), index, 0, &system, &attributes) != 0)
            return fail("cannot read the entry " + shown);
        // Archives made on Unix keep the file mode in the upper 16 bits. Mode 0100755 is a regular
        // file with execute bits and becomes 0755; a link, 0120777, is refused. Without such a
        // mode the entry stays at 0644.
        if (system == ZIP_OPSYS_UNIX && (attributes >> 16) != 0) {
            const mode_t unixMode = attributes >> 16;
            if (S_ISDIR(unixMode)) {
                folder = true;
            } else if (!S_ISREG(unixMode) || folder) {
                return fail("refused package entry that is not a regular file: " + shown);
            }
            if (unixMode & 0111) mode = 0755;
        }

        const std::string rel = join(*parts, parts->size());
        // Compares the normalised path, so "a//b" and "a/b" count as the same entry, and so do a
        // file and a folder of one name.
        if (!seen.insert(rel).second) return fail("refused package entry named twice: " + shown);
        if (folder) {
            if (auto r = makeFolders(root, *parts, parts->size()); !r) return fail(r.error());
            staged.folders.push_back(rel);
            continue;
        }
        // Parent folders need no entry of their own. Those made here are not added to
        // staged.folders; SwapIn creates them again for each file.
        if (auto r = makeFolders(root, *parts, parts->size() - 1); !r) return fail(r.error());
        if (auto s = writeEntry(zip.get(), index, root / rel, mode, unpacked, maxUnpackedBytes); !s)
            return fail(s.error().wrap("cannot extract " + shown));
        staged.files.push_back(rel);
    }
    return staged;
}

Status SwapIn(const std::string& installDir, const std::string& stagingDir, const StagedPackage& package) {
    const fs::path root(installDir);
    // Everything is checked before the first move, so a refusal touches nothing.
    std::vector<std::vector<std::string>> fileParts;
    // A missing target is fine and will be a new file; lstat makes a link at the target fail the
    // regular-file test.
    for (const auto& rel : package.files) {
        auto parts = pathParts(rel);
        if (!parts) return fail("refused unsafe path " + rel);
        if (!foldersAreReal(root, *parts, parts->size() - 1))
            return fail("a folder on the way to " + rel + " is not a folder");
        struct stat st {};
        if (::lstat((root / rel).c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return fail("the installed " + rel + " is not a regular file");
        fileParts.push_back(std::move(*parts));
    }
    for (const auto& rel : package.folders) {
        auto parts = pathParts(rel);
        if (!parts || !foldersAreReal(root, *parts, parts->size()))
            return fail("the installed " + rel + " is not a folder");
    }

    // The old size is taken before anything is appended, so undoing can cut the manifest back: if
    // 40 bytes grew to 90, it is truncated to 40 and earlier lines remain.
    const fs::path manifest = root / kManifestName;
    struct stat before {};
    const bool hadManifest = ::lstat(manifest.c_str(), &before) == 0;
    Fd list(::open(manifest.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (list.fd < 0) return fail(errnoText("cannot write", manifest.string()));

    struct Move {
        fs::path target, backup;
    };
    std::vector<Move> moves;         // targets that had a file, moved aside
    std::vector<fs::path> newFiles;  // targets that had none
    std::vector<fs::path> created;

    auto swap = [&]() -> Status {
        for (const auto& rel : package.folders) {
            // Dereferenced without a test because the checking loop above has already accepted
            // every folder path.
            const auto parts = *pathParts(rel);
            // Each folder is recorded as soon as it is made, so a failure halfway down a path
            // still leaves the new ones known to the undo.
            if (auto r = makeFolders(root, parts, parts.size(), &created); !r) return fail(r.error());
        }
        for (size_t i = 0; i < package.files.size(); ++i) {
            const auto& rel = package.files[i];
            if (auto r = makeFolders(root, fileParts[i], fileParts[i].size() - 1, &created); !r) return fail(r.error());
            const fs::path target = root / rel;
            const fs::path staged = fs::path(stagingDir) / rel;
            struct stat st {};
            if (::lstat(target.c_str(), &st) == 0) {
                Move m{target, fs::path(target.string() + std::string(kMovedSuffix))};
                // Listed before the move, so a crash between the two still
                // leaves the backup known.
                const std::string line = rel + std::string(kMovedSuffix) + "\n";
                // A short write counts as a failure, and fdatasync puts the line on disk before
                // the rename below.
                if (::write(list.fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
                    ::fdatasync(list.fd) != 0)
                    return fail(errnoText("cannot write", manifest.string()));
                log::Debug("Renaming file:", target.string(), "to", m.backup.string());
                if (::rename(target.c_str(), m.backup.c_str()) != 0)
                    return fail(errnoText("cannot move aside", target.string()));
                // Recorded before the staged file goes in, so if that second rename fails the undo
                // still puts the old file back.
                moves.push_back(std::move(m));
                if (::rename(staged.c_str(), target.c_str()) != 0)
                    return fail(errnoText("cannot install", target.string()));
            } else {
                // rename works only within one file system, so stagingDir has to be on the same
                // one as installDir.
                if (::rename(staged.c_str(), target.c_str()) != 0)
                    return fail(errnoText("cannot install", target.string()));
                newFiles.push_back(target);
            }
        }
        return {};
    };
    Status s = swap();
    if (s) return {};

    log::Error("Failed to install the update, restoring the installed files", s.error());
    // Renaming a backup onto its target also replaces the new file if that was already installed,
    // so no separate delete is needed.
    for (auto it = moves.rbegin(); it != moves.rend(); ++it)
        if (::rename(it->backup.c_str(), it->target.c_str()) != 0)
            log::Error("Failed to restore", it->target.string(), std::strerror(errno));
    for (auto it = newFiles.rbegin(); it != newFiles.rend(); ++it) ::unlink(it->c_str());
    // New files are gone by now, and reverse order takes the deepest folder first; rmdir removes
    // only empty folders.
    for (auto it = created.rbegin(); it != created.rend(); ++it) ::rmdir(it->c_str());
    if (hadManifest) {
        if (::ftruncate(list.fd, before.st_size) != 0) log::Error("Failed to restore", manifest.string());
    } else {
        ::unlink(manifest.c_str());
    }
    return s;
}

Status RemoveMovedFiles(const std::string& installDir) {
    const fs::path root(installDir);
    const fs::path manifest = root / kManifestName;
    std::error_code ec;
    Fd list(::open(manifest.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // A missing manifest is the normal case when no update was installed; the staging folder is
    // still cleared below.
    if (list.fd < 0 && errno != ENOENT) return fail(errnoText("cannot read", manifest.string()));
    if (list.fd >= 0) {
        struct stat st {};
        constexpr off_t kMaxManifest = 16 << 20;
        // The size limit of 16 MiB is tested before the text is allocated.
        if (::fstat(list.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxManifest)
            return fail("the list of moved files is damaged: " + manifest.string());
        std::string text(static_cast<size_t>(st.st_size), '\0');
        if (auto r = readAt(list.fd, text.data(), text.size(), 0); !r) return fail(r.error());
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            // The last line may lack its line feed and is handled all the same. If it was cut to
            // "lib/a_upd", the suffix test below refuses it.
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            if (line.empty()) continue;
            auto parts = pathParts(line);
            struct stat file {};
            if (!parts || !line.ends_with(kMovedSuffix) || !foldersAreReal(root, *parts, parts->size() - 1)) {
                log::Error("Refusing to delete a listed file:", line);
                continue;
            }
            const fs::path path = root / join(*parts, parts->size());
            // SwapIn lists a backup before making it, so a line without a file can be left by a
            // crash between the two steps.
            if (::lstat(path.c_str(), &file) != 0) continue;  // already gone
            if (!S_ISREG(file.st_mode)) {
                log::Error("Refusing to delete a listed file that is not a regular file:", line);
                continue;
            }
            log::Debug("Removing file", path.string());
            if (::unlink(path.c_str()) != 0)
                log::Error("failed to delete file:" + path.string() + " due to " + std::strerror(errno));
        }
        if (::unlink(manifest.c_str()) != 0) log::Error("failed to delete file:" + manifest.string());
    }
    // Removing a folder that does not exist is no error here, and the ec form reports failures
    // without throwing.
    fs::remove_all(root / kStagingName, ec);
    if (ec) log::Error("failed to delete folder:" + (root / kStagingName).string() + " due to " + ec.message());
    return {};
}

}  // namespace tlk::upd
