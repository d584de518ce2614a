/*
 * Copies answers into buffers that outlive the call. The size is explicit because a string_view
 * need not end in NUL.
 */
#include "app/export.h"

#include "base/result.h"

#include <cstring>

namespace tlk::app {

char* answer(std::string_view text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) fatal("out of memory while answering an export");
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

}  // namespace tlk::app
