// FrontEndAssets: the read-only tree of frontend files built into the library
// (images, tile maps, sounds, texts), addressed by "/"-separated relative
// paths. Reading a path gives its bytes, or the error text of a file-system
// read: "open <path>: file does not exist" for a path that is not a file of
// the tree (empty, absolute, with "." or ".." parts, or simply unknown) and
// "read <path>: is a directory" for a folder. The tree never changes, so any
// thread may read it without locking.
#pragma once

#include "base/result.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tlk::assets {

class FrontEndAssets {
public:
    // The whole file; the bytes live as long as the process.
    Result<std::string_view> ReadFile(std::string_view path) const;
    bool IsDir(std::string_view path) const;
    bool Exists(std::string_view path) const { return files_.contains(std::string(path)); }

    // The tree built into this library.
    static const FrontEndAssets& Get();

private:
    FrontEndAssets();

    std::unordered_map<std::string, std::string_view> files_;
    std::unordered_set<std::string> dirs_;
};

// A valid path of the tree: not empty, no leading or trailing "/", and no
// empty, "." or ".." part (the root itself is ".").
bool IsValidPath(std::string_view path);

// Unicode simple lower-case mapping of UTF-8 text; bytes that are not valid
// UTF-8 are kept as they are.
std::string LowerCase(std::string_view text);

}  // namespace tlk::assets
