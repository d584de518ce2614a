// Calling the backend's exports from text, for programs of the tests that
// answer export calls read from a pipe (the test node's export channel), and
// the one-line form those calls and answers travel in.
//
// A call is one line: the export's name, then its arguments, separated by
// tabs. An answer is one line: "export NAME " and the answer. In both, a
// backslash, a line break, a carriage return and a tab inside a text are
// written "\\", "\n", "\r" and "\t", so any text survives the trip and
// decodeLineText gives back exactly what the export answered.
//
// Any thread may call these; the exports guard their own state.
#pragma once

#include "base/result.h"

#include <string>
#include <vector>

namespace tlk::test {

// Every export of the library by name ("M1" … "M101", "M17c", "M93c").
std::vector<std::string> exportNames();

// The answer of export `name` called with `args`; a missing argument is the
// empty text (as a null pointer reads). Refused: an unknown name, or more
// arguments than the export takes.
Result<std::string> callExport(const std::string& name, const std::vector<std::string>& args);

// The fields of a call line: the name first, then the arguments, decoded.
std::vector<std::string> splitCallLine(const std::string& line);
// A call line for `name` and `args`, encoded.
std::string callLine(const std::string& name, const std::vector<std::string>& args);

// The answer line of `name` (without its line break).
std::string answerLine(const std::string& name, const std::string& answer);

// The text as it goes into a line, and back.
std::string encodeLineText(const std::string& text);
std::string decodeLineText(const std::string& text);

}  // namespace tlk::test
