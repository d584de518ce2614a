// The parts the trading and player screens share above and beside their
// lists: the teal header bar, the city choice in its pill, and the slim teal
// scroll bar of the lists on the game's sea.
//
// Threads: the GUI thread.
#pragma once

#include <QColor>

class QComboBox;
class QHBoxLayout;
class QScrollBar;
class QString;
class QWidget;

namespace tlk::widgets::common_widgets {

inline const QColor kHeaderTeal(0x00, 0x96, 0x88);
// The teal of a tier strip's title, in a shade light enough to read on the
// strip's dark blue-green.
inline const QColor kStripText(0x80, 0xCB, 0xC4);

// A full-width teal bar of `height`; its row (`row`) takes the header's
// controls.
QWidget* screenHeaderBar(const QString& objectName, int height, QHBoxLayout*& row);

// A drop-down in a light cyan pill, 29 high, showing `hint` while nothing
// is chosen; the caller adds the entries.
QComboBox* cityChoicePill(const QString& hint);

// 12 points thick (the list's own bar widens to 14 on hover), with a teal
// handle.
void styleListScrollBar(QScrollBar* bar);

}  // namespace tlk::widgets::common_widgets
