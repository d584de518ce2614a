/*
 * Wraps one file descriptor as an array of fixed-size records. Appends go to the end of the file
 * and either complete or are cut off again, while reads use explicit offsets and so do not depend
 * on a shared file position. Truncation by record count serves both rollback and the removal of a
 * partial last record. The object owns the descriptor, and moving it leaves the source with none.
 */
#include "chainmote/neutrino/headerfs/header_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tlk::chainmote::neutrino::headerfs {

namespace {
// Reads errno, so it must be called before any other system call can change it.
Error sysError(const std::string& what, const std::string& path) {
    return Error(what + " " + path + ": " + std::strerror(errno));
}
}  // namespace

Result<HeaderFile> HeaderFile::open(const std::string& path, size_t recordSize) {
    // Private to the user as every other file of the game; a file an older
    // version made readable to others is made private too (where the file
    // system allows; the headers are public chain data).
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(sysError("open", path));
    struct stat st {};
    // Only the owner's permission bits are kept: mode 0644 becomes 0600. A failed change does not
    // stop the open.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) {
        // Kept as it is.
    }
    return HeaderFile(fd, path, recordSize);
}

HeaderFile::HeaderFile(HeaderFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)), recordSize_(o.recordSize_) {
    // Without this the source's destructor would close the descriptor now owned here.
    o.fd_ = -1;
}
HeaderFile& HeaderFile::operator=(HeaderFile&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        path_ = std::move(o.path_);
        recordSize_ = o.recordSize_;
        o.fd_ = -1;
    }
    return *this;
}
HeaderFile::~HeaderFile() { close(); }

void HeaderFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<uint64_t> HeaderFile::size() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return std::unexpected(sysError("stat", path_));
    return static_cast<uint64_t>(st.st_size);
}

Result<uint64_t> HeaderFile::records() const {
    auto s = size();
    if (!s) return s;
    return *s / recordSize_;
}

Status HeaderFile::append(const std::vector<uint8_t>& bytes) {
    // The length to return to if a write fails partway through the batch.
    auto before = size();
    if (!before) return std::unexpected(before.error());
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop continues from where it stopped.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            Error err = sysError("write", path_);
            // A partial batch would shift every later record off its height.
            if (::ftruncate(fd_, static_cast<off_t>(*before)) != 0)
                return std::unexpected(err.wrap(sysError("truncate", path_).message()));
            return std::unexpected(err);
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

Result<std::vector<uint8_t>> HeaderFile::read(uint64_t first, uint64_t count) const {
    // Caps a read at 2^40 bytes, so the length below cannot overflow and a wild count does not
    // lead to a huge allocation.
    if (count > (uint64_t(1) << 40) / recordSize_) return fail(kErrUnexpectedEof);
    auto sz = size();
    if (!sz) return std::unexpected(sz.error());
    const uint64_t off = first * recordSize_;
    const uint64_t len = count * recordSize_;
    // With five records of 32 bytes the file has 160: reading record 5 starts at 160 and gives
    // EOF, while reading two records from 4 would end at 192 and gives unexpected EOF.
    if (off >= *sz) return fail(kErrEof);
    if (off + len > *sz) return fail(kErrUnexpectedEof);
    std::vector<uint8_t> out(len);
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::pread(fd_, out.data() + done, len - done, static_cast<off_t>(off + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(sysError("read", path_));
        }
        // Reached when the file became shorter after its size was taken.
        if (n == 0) return fail(done == 0 ? kErrEof : kErrUnexpectedEof);
        done += static_cast<size_t>(n);
    }
    return out;
}

Status HeaderFile::truncateRecords(uint64_t records) {
    // ftruncate would extend a shorter file with zero bytes, so records must not exceed the number
    // held.
    if (::ftruncate(fd_, static_cast<off_t>(records * recordSize_)) != 0)
        return std::unexpected(sysError("truncate", path_));
    return {};
}

Status HeaderFile::cutTornTail() {
    auto s = size();
    if (!s) return std::unexpected(s.error());
    if (*s % recordSize_ == 0) return {};
    // A file of 170 bytes with 80-byte records is cut to 2 records, 160 bytes.
    return truncateRecords(*s / recordSize_);
}

}  // namespace tlk::chainmote::neutrino::headerfs
