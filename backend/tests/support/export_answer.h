#pragma once
// The text an export answered, with the answer freed as every caller of the
// library must free it. A null answer reads as an empty text.
#include <cstdlib>
#include <string>

namespace tlk::test {

inline std::string take(char* answer) {
    std::string text = answer ? answer : "";
    std::free(answer);
    return text;
}

}  // namespace tlk::test
