#include "widgets/common_widgets/own_style.h"

#include <QWidget>

namespace tlk::widgets::common_widgets {

void setOwnStyle(QWidget* widget, const QString& declarations) {
    if (declarations.isEmpty()) {
        widget->setStyleSheet(QString());
        return;
    }
    // A mark of this widget's own: an object name may be shared, and a type
    // would match its children of that type. A number, so that the style's
    // text holds no colour-like word of its own.
    static quint64 marks = 0;
    QString mark = widget->property("ownStyle").toString();
    if (mark.isEmpty()) {
        mark = QString::number(++marks);
        widget->setProperty("ownStyle", mark);
    }
    widget->setStyleSheet(QString("[ownStyle=\"%1\"] { %2 }").arg(mark, declarations));
}

}  // namespace tlk::widgets::common_widgets
