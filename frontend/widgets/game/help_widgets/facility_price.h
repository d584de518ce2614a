// The price of a facility in metals, as the city menu's hover panel shows
// it: one row per metal that costs something (icon, then amount), in the
// order aluminium, iron, copper, titanium.
//
// Threads: the GUI thread only.
#pragma once

#include <QWidget>

#include <cstdint>

namespace tlk::widgets::game::help_widgets {

inline constexpr int kMetalIconWidth = 30;

// A column, centred vertically and aligned to the start; amounts of 0 or
// less are left out, so a free facility gives an empty column. The caller
// takes the widget.
QWidget* getFacilityPrice(std::int64_t al, std::int64_t cu, std::int64_t fe, std::int64_t ti);

}  // namespace tlk::widgets::game::help_widgets
