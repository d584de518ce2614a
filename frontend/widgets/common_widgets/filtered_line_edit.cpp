#include "widgets/common_widgets/filtered_line_edit.h"

namespace tlk::widgets::common_widgets {

FilteredText filterText(const QRegularExpression& pattern, const QString& text, int cursor) {
    FilteredText out;
    // globalMatch steps over an empty match by one character itself.
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        const auto start = match.capturedStart();
        const auto end = match.capturedEnd();
        if (end == start) continue;
        out.text += match.captured();
        if (start < cursor) out.cursor += static_cast<int>(std::min<qsizetype>(end, cursor) - start);
    }
    return out;
}

FilteredLineEdit::FilteredLineEdit(const QString& pattern, QWidget* parent)
    : QLineEdit(parent), pattern_(pattern) {
    connect(this, &QLineEdit::textEdited, this, &FilteredLineEdit::filter);
}

void FilteredLineEdit::filter(const QString& text) {
    const FilteredText kept = filterText(pattern_, text, cursorPosition());
    if (kept.text != text) {
        setText(kept.text);
        setCursorPosition(kept.cursor);
    }
    emit filteredEdit(kept.text);
}

}  // namespace tlk::widgets::common_widgets
