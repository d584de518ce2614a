// The files of backend/assets, linked into the library by the build.
#pragma once

namespace tlk::assets {

struct EmbeddedFile {
    const char* path;  // below the asset root, lower case, "/"-separated
    const unsigned char* begin;
    const unsigned char* end;
};

// Ends with an entry whose path is null.
extern const EmbeddedFile kEmbeddedFiles[];

}  // namespace tlk::assets
