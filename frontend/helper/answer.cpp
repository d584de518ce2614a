#include "helper/answer.h"

#include "models/backend/a_loop.h"

namespace tlk::helper {

Result<std::string> envelopeAnswer(const Result<QString>& answer) {
    if (!answer) return fail(answer.error());
    const std::string text = answer->toStdString();
    // The record reader accepts only an object whose keys have their types,
    // so a bare text, the unquoted fallback text and a non-text description
    // all land here.
    auto envelope = models::backend::a_loop::aLoopFromJson(text);
    if (!envelope || !envelope->errorDescription) return fail(text);
    if (!envelope->errorDescription->empty()) return fail(*envelope->errorDescription);
    return std::move(envelope->content).value_or(std::string());
}

Status bareAnswer(const Result<QString>& answer) {
    if (!answer) return fail(answer.error());
    if (*answer != QStringLiteral("OK")) return fail(answer->toStdString());
    return {};
}

}  // namespace tlk::helper
