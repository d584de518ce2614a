// FilteredLineEdit: a one-line text field that keeps only what a pattern
// allows. After every edit (typing, pasting, deleting, setText) the whole new
// text is replaced by the concatenation of the pattern's matches, scanned
// left to right over empty matches, and the cursor is put after the kept
// part of what stood before it. The filter runs as the field's validator, so
// textEdited and textChanged carry the kept text only.
//
// Patterns: kDigits keeps ASCII digits ("1,000" → "1000"); kDecimalRuns keeps
// runs of digits with at most one point each ("1,000.5" → "1000.5", "1.2.3"
// stays). Both are written with [0-9], never \d, so that other scripts'
// digits are dropped.
//
// Threads: the GUI thread.
#pragma once

#include <QLineEdit>
#include <QRegularExpression>

namespace tlk::widgets::common_widgets {

inline constexpr const char* kDigits = "[0-9]";
inline constexpr const char* kDecimalRuns = "[0-9]*\\.?[0-9]*";

struct FilteredText {
    QString text;
    int cursor = 0;  // the cursor's new place
};
// What the field keeps of `text` with the cursor at `cursor`.
FilteredText filterText(const QRegularExpression& pattern, const QString& text, int cursor);

class FilteredLineEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit FilteredLineEdit(const QString& pattern, QWidget* parent = nullptr);
};

}  // namespace tlk::widgets::common_widgets
