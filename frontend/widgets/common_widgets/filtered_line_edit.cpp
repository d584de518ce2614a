#include "widgets/common_widgets/filtered_line_edit.h"

#include <QValidator>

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

namespace {

// A validator that never refuses: it rewrites the text to what it keeps.
class PatternFilter : public QValidator {
public:
    PatternFilter(const QString& pattern, QObject* parent) : QValidator(parent), pattern_(pattern) {}

    State validate(QString& text, int& cursor) const override {
        FilteredText kept = filterText(pattern_, text, cursor);
        text = std::move(kept.text);
        cursor = kept.cursor;
        return Acceptable;
    }

private:
    QRegularExpression pattern_;
};

}  // namespace

FilteredLineEdit::FilteredLineEdit(const QString& pattern, QWidget* parent) : QLineEdit(parent) {
    setValidator(new PatternFilter(pattern, this));
}

}  // namespace tlk::widgets::common_widgets
