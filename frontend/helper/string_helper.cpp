/*
 * Loads the app's texts from a backend resource into a hash once per thread, then answers lookups
 * from that hash alone. A failed load is logged and not repeated.
 */
#include "helper/string_helper.h"

#include "models/backend/message_strings.h"

#include <QDebug>

namespace tlk::helper {

StringHelper& StringHelper::instance() {
    thread_local StringHelper helper(api::Backend::instance());
    return helper;
}

StringHelper::StringHelper(api::Backend& backend) {
    auto text = backend.game().getJsonResource(QStringLiteral("strings/app_strings.json"));
    // A fetch error is wrapped in the parser's result type, so one check below covers both
    // failures.
    auto entries = text ? models::backend::message_strings::messageStringsFromJson(text->toStdString())
                        : Result<std::vector<models::backend::message_strings::MessageStrings>>(fail(text.error()));
    if (!entries) {
        qWarning().noquote() << "TideLurker: the app strings cannot be read:"
                             << QString::fromStdString(entries.error().message());
        // The table stays empty, so every later lookup gives the "missing_text in: " form.
        return;
    }
    texts_.reserve(static_cast<qsizetype>(entries->size()));
    // In file order, so that a later entry with the same area wins.
    for (const auto& e : *entries) {
        // An entry without an area has no key to be found by. One without a message is stored as
        // an empty text, which counts as found.
        if (!e.area) continue;
        texts_.insert(QString::fromStdString(*e.area), QString::fromStdString(e.message.value_or(std::string())));
    }
}

QString StringHelper::getAppString(const QString& key) const {
    auto it = texts_.constFind(key);
    if (it != texts_.constEnd()) return *it;
    return QStringLiteral("missing_text in: ") + key;
}

}  // namespace tlk::helper
