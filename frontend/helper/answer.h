// Reading the backend's answers. Two forms exist:
// - the result envelope, a JSON object whose "errorDescription" is "" on
//   success and whose "Content" text holds a second JSON document;
// - a bare text, which means success exactly when it is "OK".
// Anything that cannot be read as its form is a failure whose text is the
// answer itself ("ok", " OK", the backend's fallback text, a bare error text
// from an envelope export), so screens raise it as they raise an error
// description. A facade failure or a failed worker keeps its own text.
//
// Threads: any.
#pragma once

#include "base/result.h"

#include <QString>

#include <string>
#include <string_view>

namespace tlk::helper {

// The Content text of a successful envelope ("" when it has none); on
// failure the error description, or the whole answer when it is no envelope.
Result<std::string> envelopeAnswer(const Result<QString>& answer);

// Success exactly when the answer is "OK"; otherwise the answer is the error.
Status bareAnswer(const Result<QString>& answer);

// The Content of a successful envelope decoded by `decode` (a record reader
// of models/, with its strict rules); a Content that does not decode fails
// with the reader's text.
template <class T>
Result<T> envelopeRecord(const Result<QString>& answer, Result<T> (*decode)(std::string_view)) {
    auto content = envelopeAnswer(answer);
    if (!content) return fail(content.error());
    return decode(*content);
}

// A bare JSON answer decoded by `decode`; an answer that does not decode
// (an error text such as "no such vehicle:B7") is itself the failure.
template <class T>
Result<T> bareRecord(const Result<QString>& answer, Result<T> (*decode)(std::string_view)) {
    if (!answer) return fail(answer.error());
    auto decoded = decode(answer->toStdString());
    if (!decoded) return fail(answer->toStdString());
    return decoded;
}

}  // namespace tlk::helper
