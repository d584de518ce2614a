#include "widgets/common_widgets/common_dialogs.h"

#include "helper/image_cache.h"
#include "widgets/common_widgets/answer_buttons.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tlk::widgets::common_widgets {

namespace {

constexpr int kButtonWidth = 110;
constexpr int kBodyClearance = 12;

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
    // However long the body, its last line keeps clear of the button.
    layout->addSpacing(kBodyClearance);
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
    layout->addSpacing(10);
    // Up to 200 high, in what the text leaves of the panel: a long text
    // shrinks the picture rather than push it out of the panel.
    auto* picture = new PictureView(imagePath, "picture");
    picture->setMinimumHeight(60);
    picture->setMaximumHeight(200);
    picture->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    layout->addWidget(picture, 1);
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

namespace {

struct PendingAchievement {
    QString header;
    QString body;
    QString imagePath;
};

OverlayDialog* openAchievement(DialogHost& host, const PendingAchievement& shown);

// The achievements waiting for the window's dialogs to close, one shown at
// a time; it lives as long as the window's dialog host.
class AchievementQueue : public QObject {
public:
    explicit AchievementQueue(DialogHost& host) : QObject(&host), host_(host) {
        setObjectName("achievementQueue");
        // Queued: the closing dialog has gone from the host's list by then,
        // and a dialog its closing opens counts.
        connect(&host, &DialogHost::dialogClosed, this, [this] { showNext(); }, Qt::QueuedConnection);
    }

    static AchievementQueue& of(DialogHost& host) {
        if (auto* queue = host.findChild<AchievementQueue*>("achievementQueue", Qt::FindDirectChildrenOnly))
            return *queue;
        return *new AchievementQueue(host);
    }

    void add(PendingAchievement achievement) { pending_.append(std::move(achievement)); }
    bool empty() const { return pending_.isEmpty(); }

private:
    void showNext() {
        if (pending_.isEmpty() || !host_.dialogs().isEmpty()) return;
        openAchievement(host_, pending_.takeFirst());
    }

    DialogHost& host_;
    QList<PendingAchievement> pending_;
};

// Where the pop-up covers neither the widget under the pointer nor the one
// with the keyboard focus: the centre, else a bottom corner.
void placeAchievement(OverlayDialog* dialog, QWidget* window) {
    const QPoint pointer = window->mapFromGlobal(QCursor::pos());
    QRect focus;
    if (QWidget* focused = QApplication::focusWidget(); focused && window->isAncestorOf(focused))
        focus = QRect(focused->mapTo(window, QPoint()), focused->size());
    for (Placement placement : {Placement::Centre, Placement::BottomLeft, Placement::BottomRight}) {
        dialog->setPlacement(placement);
        const QRect covered = dialog->coveredRect();
        if (!covered.contains(pointer) && !covered.intersects(focus)) return;
    }
    dialog->setPlacement(Placement::Centre);
}

OverlayDialog* openAchievement(DialogHost& host, const PendingAchievement& shown) {
    const auto& [header, body, imagePath] = shown;
    auto [panel, layout] = column({15, 60, 15, 15});
    layout->addWidget(plainLabel(header, dialogFont(24, true), Qt::AlignCenter, "header"));
    layout->addSpacing(5);
    layout->addWidget(plainLabel(body, dialogFont(13, false, true), Qt::AlignCenter, "body"));
    layout->addSpacing(10);
    layout->addWidget(new PictureView(imagePath, "picture"), 1);
    // Modeless: it comes unasked, so it takes no click meant for the screen.
    OverlayDialog* dialog = openOn(host, "achievementDialog", panel,
                                   {.size = kAchievementDialogSize, .frame = kAchievementFrameSize, .modal = false});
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
    placeAchievement(dialog, host.window());
    return dialog;
}

}  // namespace

OverlayDialog* showAchievementDialog(const QString& header, const QString& body, const QString& imagePath) {
    DialogHost* host = DialogHost::application();
    if (!host) return nullptr;
    // A dialog in use keeps its clicks: the pop-up waits until it closes.
    AchievementQueue& queue = AchievementQueue::of(*host);
    if (!host->dialogs().isEmpty() || !queue.empty()) {
        queue.add({header, body, imagePath});
        return nullptr;
    }
    return openAchievement(*host, {header, body, imagePath});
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
