// A flat file of fixed-size records (record n at byte n × size), opened for
// appending. Used by the header stores, which serialise access with their own
// locks; reads may run concurrently with each other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace tlk::chainmote::neutrino::headerfs {

// Texts of the read errors: a read at or past the end, and a read cut short.
inline constexpr const char* kErrEof = "EOF";
inline constexpr const char* kErrUnexpectedEof = "unexpected EOF";

class HeaderFile {
public:
    static Result<HeaderFile> open(const std::string& path, size_t recordSize);
    HeaderFile(HeaderFile&& o) noexcept;
    HeaderFile& operator=(HeaderFile&& o) noexcept;
    HeaderFile(const HeaderFile&) = delete;
    ~HeaderFile();

    Result<uint64_t> size() const;
    // Whole records held; a torn tail does not count.
    Result<uint64_t> records() const;
    Status append(const std::vector<uint8_t>& bytes);
    // Exactly count records from record first, or kErrEof / kErrUnexpectedEof.
    Result<std::vector<uint8_t>> read(uint64_t first, uint64_t count) const;
    Status truncateRecords(uint64_t records);
    // Cuts a partial record left by a write torn by a crash.
    Status cutTornTail();
    void close();
    const std::string& path() const { return path_; }
    size_t recordSize() const { return recordSize_; }

private:
    HeaderFile(int fd, std::string path, size_t recordSize) : fd_(fd), path_(std::move(path)), recordSize_(recordSize) {}
    int fd_ = -1;
    std::string path_;
    size_t recordSize_ = 0;
};

}  // namespace tlk::chainmote::neutrino::headerfs
