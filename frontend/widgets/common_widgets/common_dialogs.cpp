#include "widgets/common_widgets/common_dialogs.h"

#include "helper/image_cache.h"
#include "widgets/common_widgets/answer_buttons.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tlk::widgets::common_widgets {

namespace {

constexpr int kButtonWidth = 110;

// A panel with a column layout.
std::pair<GamePanel*, QVBoxLayout*> column(QMargins margins) {
    auto* panel = new GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    return {panel, layout};
}

OverlayDialog* openOn(DialogHost& host, const QString& name, GamePanel* panel, DialogOptions options) {
    OverlayDialog* dialog = host.open(panel, std::move(options));
    dialog->setObjectName(name);
    return dialog;
}

}  // namespace

OverlayDialog* showInfoDialog(QWidget* context, const QString& header, const QString& body) {
    auto [panel, layout] = column({20, 10, 20, 12});
    layout->addWidget(plainLabel(header, dialogFont(28, true), Qt::AlignCenter, "header"));
    layout->addSpacing(20);
    layout->addWidget(plainLabel(body, dialogFont(16, false, true), Qt::AlignCenter, "body"));
    layout->addStretch(1);
    QPushButton* close = imageButton("assets/buttons/close.png", kButtonWidth, "closeButton");
    layout->addWidget(close, 0, Qt::AlignHCenter);
    // A body longer than the panel holds makes the panel taller, never cut.
    QSize size = kInfoDialogSize;
    size.setHeight(std::max(size.height(), layout->totalHeightForWidth(size.width())));
    OverlayDialog* dialog = openOn(DialogHost::of(context), "infoDialog", panel, {.size = size});
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
    return dialog;
}

OverlayDialog* showEventDialog(QWidget* context, const QString& header, const QVariant& body,
                               const QString& imagePath) {
    auto [panel, layout] = column({20, 20, 20, 20});
    layout->addWidget(plainLabel(header, dialogFont(28, true), Qt::AlignCenter, "header"));
    layout->addSpacing(10);
    layout->addWidget(plainLabel(body.toString(), dialogFont(14, false, true), Qt::AlignJustify, "body"));
    layout->addStretch(1);
    auto* picture = new PictureView(imagePath, "picture");
    picture->setFixedHeight(200);
    layout->addWidget(picture);
    OverlayDialog* dialog = openOn(DialogHost::of(context), "eventDialog", panel, {.size = kEventDialogSize});
    addCloseX(dialog, 30, 5, 8);
    return dialog;
}

OverlayDialog* showConfirmDialog(QWidget* context, const QString& question, YesAction yes) {
    auto [panel, layout] = column({20, 10, 20, 12});
    layout->addWidget(plainLabel(question, dialogFont(28, true), Qt::AlignCenter, "question"));
    layout->addStretch(1);
    const auto [no, yesButton] = addAnswerButtons(layout, AnswerPair::NoYes);
    OverlayDialog* dialog = openOn(DialogHost::of(context), "confirmDialog", panel, {.size = kConfirmDialogSize});
    QObject::connect(no, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
    QObject::connect(yesButton, &QPushButton::clicked, dialog, [dialog, yes = std::move(yes)] {
        if (yes) yes(dialog);
    });
    return dialog;
}

OverlayDialog* showAchievementDialog(const QString& header, const QString& body, const QString& imagePath) {
    DialogHost* host = DialogHost::application();
    if (!host) return nullptr;
    auto [panel, layout] = column({15, 60, 15, 15});
    layout->addWidget(plainLabel(header, dialogFont(24, true), Qt::AlignCenter, "header"));
    layout->addSpacing(5);
    layout->addWidget(plainLabel(body, dialogFont(13, false, true), Qt::AlignCenter, "body"));
    layout->addSpacing(10);
    layout->addWidget(new PictureView(imagePath, "picture"), 1);
    OverlayDialog* dialog = openOn(*host, "achievementDialog", panel,
                                   {.size = kAchievementDialogSize, .frame = kAchievementFrameSize});
    dialog->addDecoration(new PictureView("assets/achievement/star-illumination-background.png", "glow"),
                          kAchievementGlow, true);
    auto* stars = new PictureView("assets/achievement/stars.png", "stars");
    QSize starsSize = helper::InternalImageCache::instance()
                          .getCachedImage("assets/achievement/stars.png")
                          ->image()
                          .size()
                          .scaled(kAchievementStarsWidth, 1000, Qt::KeepAspectRatio);
    dialog->addDecoration(stars, QRect(kAchievementStars, starsSize.isValid() ? starsSize : QSize(180, 90)));
    addCloseX(dialog, 30, 5, 8);
    return dialog;
}

OverlayDialog* showAboutAppDialog(QWidget* context, const QString& text) {
    auto [panel, layout] = column({25, 15, 25, 10});
    QLabel* title = plainLabel("About", dialogFont(28, true), Qt::AlignCenter, "title");
    title->setFixedHeight(40);
    layout->addWidget(title);
    QScrollArea* scroll = panelScrollArea(
        plainLabel(text, dialogFont(16, false, true), Qt::AlignJustify | Qt::AlignTop, "body"), "aboutScroll");
    layout->addWidget(scroll, 1);
    layout->addSpacing(10);
    OverlayDialog* dialog = openOn(DialogHost::of(context), "aboutDialog", panel, {.size = kAboutDialogSize});
    addCloseX(dialog, 40, 8, 10);
    return dialog;
}

}  // namespace tlk::widgets::common_widgets
