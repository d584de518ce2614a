// FrontEndAssets: the read-only tree of frontend files built into the library
// (images, tile maps, sounds, texts), addressed by "/"-separated relative
// paths. Reading a path gives its bytes, or the error text of a file-system
// read: "open <path>: file does not exist" for a path that is not a file of
// the tree (empty, absolute, with "." or ".." parts, or simply unknown),
// "read <path>: is a directory" for a folder, and "open <start of path>...:
// file name too long" beyond kMaxPathBytes. The path in an error text is
// written printable (utils::PrintableText), so the text is always valid UTF-8.
// The tree never changes, so any thread may read it without locking.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tlk::assets {

// The longest path the tree looks up; no file of it comes near.
inline constexpr std::size_t kMaxPathBytes = 4096;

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
