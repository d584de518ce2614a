/*
 * Converts Unix seconds to the machine's time zone in one shared step, then applies one pattern
 * per function. cardDate goes through a fixed English locale because its pattern spells out day
 * and month names; the others are purely numeric.
 */
#include "helper/dates.h"

#include <QDateTime>
#include <QLocale>

namespace tlk::helper {
namespace {

QDateTime local(std::int64_t unixSeconds) { return QDateTime::fromSecsSinceEpoch(unixSeconds).toLocalTime(); }

}  // namespace

QString calendarDate(std::int64_t unixSeconds) { return local(unixSeconds).toString(QStringLiteral("yyyy-MM-dd")); }

QString dateAndMinutes(std::int64_t unixSeconds) {
    return local(unixSeconds).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString timeOfDay(std::int64_t unixSeconds) { return local(unixSeconds).toString(QStringLiteral("HH:mm:ss")); }

QString cardDate(std::int64_t unixSeconds) {
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(local(unixSeconds), QStringLiteral("ddd, MMM d, yyyy HH:mm"));
}

}  // namespace tlk::helper
