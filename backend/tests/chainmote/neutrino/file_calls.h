// What the code under test asks of the disk, seen from inside this test
// program: the program's own fstat, ftruncate and fdatasync stand in front of
// the C library's and pass every call on. While a FileCalls lives, the
// truncates and syncs of each file are counted by the file's name, and one
// step can be run just before the next fstat of a named file, which is
// where a header store begins reading a record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tlk::chainmote::neutrino::file_calls {

class FileCalls {
public:
    // One at a time.
    FileCalls();
    ~FileCalls();
    FileCalls(const FileCalls&) = delete;
    FileCalls& operator=(const FileCalls&) = delete;

    // Calls since the start on the file at path.
    uint64_t truncates(const std::string& path) const;
    uint64_t syncs(const std::string& path) const;
    // Runs step once, on the thread that makes the call, before the next
    // fstat of the file at path; stepRan tells whether it has run.
    void beforeNextStat(const std::string& path, std::function<void()> step);
    bool stepRan() const;
};

}  // namespace tlk::chainmote::neutrino::file_calls
