// StringHelper: the user-visible texts by key, from the backend's app-string
// file, fetched once at the first use. A key the table lacks gives
// "missing_text in: " and the key, with nothing logged.
//
// Every key the frontend asks for must be in the file: a test scans the
// source for getAppString calls with a literal key, and for keys kept in
// tables, which are written through appStringKey so that the scan sees them.
//
// Threads: one table per thread (the GUI thread in practice).
#pragma once

#include "api/backend.h"

#include <QHash>
#include <QString>

#include <optional>
#include <string>

namespace tlk::helper {

// Marks a literal as an app-string key for the key scan; the key is unchanged.
constexpr const char* appStringKey(const char* key) { return key; }

class StringHelper {
public:
    // The calling thread's table, fetched through the process's facade.
    static StringHelper& instance();

    // Fetches "strings/app_strings.json" through `backend`. A table that
    // cannot be fetched or decoded is logged and left empty.
    explicit StringHelper(api::Backend& backend);

    QString getAppString(const QString& key) const;

private:
    QHash<QString, QString> texts_;
};

// The calling thread's text for `key` (what the screens show).
inline QString appString(const char* key) { return StringHelper::instance().getAppString(key); }

// A text the backend may leave out, as shown: empty when absent.
inline QString optionalText(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QString();
}

}  // namespace tlk::helper
