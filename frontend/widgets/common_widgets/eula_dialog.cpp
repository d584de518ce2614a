/*
 * Holds the agreement text and shows it in a scrolling panel that can be left only by an answer.
 * showEulaDialog lays out the title, the text from eulaText and the two buttons, then opens the
 * panel and wires the clicks. Yes leads back to the opener through the dialog's result, while No
 * goes to endAfterRefusal and on to the game's exit.
 */
#include "widgets/common_widgets/eula_dialog.h"

#include "app_exit.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tlk::widgets::common_widgets {

// The adjacent literals are joined with nothing between them, so each piece that breaks inside a
// sentence must carry its own trailing space. The paragraph breaks come only from the \n\n pairs.
QString eulaText() {
    return QStringLiteral(
        "Permission is hereby granted, free of charge, to any person obtaining a copy of this software and "
        "associated documentation files (the \"Software\"), to deal in the Software without restriction, "
        "including without limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, "
        "and/or sell copies of the Software, and to permit persons to whom the Software is furnished to do so, "
        "subject to the following conditions:\n\n"
        "The above copyright notice and this permission notice shall be included in all copies or substantial "
        "portions of the Software.\n\n"
        "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT "
        "LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO "
        "EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER "
        "IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR "
        "THE USE OR OTHER DEALINGS IN THE SOFTWARE.\n\n"
        "When you use the Product, you agree and undertake to comply with the following provisions:\n\n"
        "1. Your use of the Product complies with applicable laws and regulations, this agreement and the "
        "Product's guidelines.\n\n"
        "2. Your use of the Product does not violate public interests, public morals or the legitimate interests "
        "of others, and does not interfere with other users' use of the Product.\n\n"
        "3. You do not use the services for market manipulation (pump and dump, wash trading, self-trading, front "
        "running, quote stuffing, spoofing or layering), whether or not it is prohibited by law.");
}

void endAfterRefusal() { frontend::endGame(0); }

OverlayDialog* showEulaDialog(QWidget* context) {
    auto* panel = new GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(25, 20, 25, 20);
    layout->setSpacing(10);
    layout->addWidget(plainLabel("Accept EULA?", dialogFont(28, true), Qt::AlignCenter, "title"));
    // The text is far longer than the panel is high, so it sits in a scroll area; AlignTop makes
    // it start at the first line.
    QScrollArea* scroll = panelScrollArea(
        plainLabel(eulaText(), dialogFont(12), Qt::AlignJustify | Qt::AlignTop, "eulaText"), "eulaScroll");
    // Leaves 12 pixels free at the right of the text, so that its lines do not run up to the
    // scroll bar.
    scroll->widget()->setContentsMargins(0, 0, 12, 0);
    // Stretch 1 gives the text all the height that the title and the buttons leave.
    layout->addWidget(scroll, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* no = imageButton("assets/buttons/no.png", 110, "noButton");
    QPushButton* yes = imageButton("assets/buttons/yes.png", 110, "yesButton");
    row->addWidget(no);
    row->addSpacing(10);
    row->addWidget(yes);
    row->addStretch(1);
    layout->addLayout(row);
    // With dismissible off, the two buttons are the ways out that this dialog offers.
    OverlayDialog* dialog =
        DialogHost::of(context).open(panel, {.size = kEulaDialogSize, .dismissible = false});
    dialog->setObjectName("eulaDialog");
    // Acceptance is told only by this result string; nothing is stored here, so the opener has to
    // act on it.
    QObject::connect(yes, &QPushButton::clicked, dialog, [dialog] { dialog->close(QStringLiteral("yes")); });
    // The dialog is not closed with a result here, so a refusal is not reported to the opener.
    QObject::connect(no, &QPushButton::clicked, dialog, [] { endAfterRefusal(); });
    return dialog;
}

}  // namespace tlk::widgets::common_widgets
