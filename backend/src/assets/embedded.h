// The files of backend/assets, linked into the library by the build.
#pragma once

#include <cstring>
#include <optional>
#include <string_view>

namespace tlk::assets {

struct EmbeddedFile {
    const char* path;  // below the asset root, lower case, "/"-separated
    const unsigned char* begin;
    const unsigned char* end;
};

// Ends with an entry whose path is null.
extern const EmbeddedFile kEmbeddedFiles[];

// The bytes of the file at exactly this path, if there is one.
inline std::optional<std::string_view> findEmbedded(std::string_view path) {
    for (const EmbeddedFile* f = kEmbeddedFiles; f->path; ++f)
        if (path == f->path)
            return std::string_view(reinterpret_cast<const char*>(f->begin), static_cast<std::size_t>(f->end - f->begin));
    return std::nullopt;
}

}  // namespace tlk::assets
