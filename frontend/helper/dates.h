// Dates and times of Unix seconds as the screens write them, in local time.
// Day and month names are English (United States) whatever the system's
// language, so that every player reads the same words.
//
// Threads: any.
#pragma once

#include <QString>

#include <cstdint>

namespace tlk::helper {

// "2024-09-05": table cells.
QString calendarDate(std::int64_t unixSeconds);
// "2024-09-05 14:05": the review dialogs.
QString dateAndMinutes(std::int64_t unixSeconds);
// "14:05:09": the wallet card.
QString timeOfDay(std::int64_t unixSeconds);
// "Thu, Sep 5, 2024 14:05": the market card.
QString cardDate(std::int64_t unixSeconds);

}  // namespace tlk::helper
