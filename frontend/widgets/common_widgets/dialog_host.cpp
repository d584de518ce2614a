/*
 * Opens panels as child widgets laid over a window and keeps track of them until they close.
 * DialogHost::open() wraps a panel in an OverlayDialog, lists it and shows it; the overlay lays
 * out its panel and decorations, paints the barrier and shadow, and ends through close(), whose
 * signal takes it off the host's list. The host passes each resize of the window on to its
 * overlays, which lay themselves out again. The rest builds the content: the painted panel,
 * labels, picture buttons, a scroll area and a spinner.
 */
#include "widgets/common_widgets/dialog_host.h"

#include "app_fonts.h"
#include "helper/image_cache.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QBuffer>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>

namespace tlk::widgets::common_widgets {

const QColor GamePanel::kFill(0xE0, 0xF7, 0xFA);
const QColor GamePanel::kBorder(0x00, 0x4D, 0x40);
const QColor GamePanel::kShadow(0x00, 0x96, 0x88);
const QColor GamePanel::kText(0x00, 0x4D, 0x55);
const QColor GamePanel::kDeepText(0x00, 0x1F, 0x22);
const QColor GamePanel::kFadedText(0x00, 0x0A, 0x0B);
const QColor GamePanel::kPaleText(0x45, 0x77, 0x7B);

namespace {

constexpr QPoint kShadowOffset(8, 8);
constexpr int kShadowSpread = -1;

// A guarded pointer, so it turns null when the window is destroyed and application() then answers
// nullptr instead of a dangling host.
QPointer<QWidget>& applicationWindow() {
    static QPointer<QWidget> window;
    return window;
}

}  // namespace

OverlayDialog::OverlayDialog(QWidget* window, QWidget* panel, DialogOptions options)
    : QWidget(window), panel_(panel), options_(std::move(options)) {
    setObjectName("overlayDialog");
    // Mouse events the overlay leaves unhandled stop here instead of travelling up to the window
    // below.
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
    panel_->setParent(this);
    if (!options_.fullWindow) panel_->setFixedSize(options_.size);
    setGeometry(window->rect());
}

QRect OverlayDialog::panelGeometry(QSize size) const {
    if (options_.fullWindow) return QRect(QPoint(), size);
    if (options_.placement == Placement::BottomLeft)
        return QRect(QPoint(kBottomLeftMargin, size.height() - kBottomLeftMargin - options_.size.height()),
                     options_.size);
    if (options_.placement == Placement::BottomRight)
        return QRect(QPoint(size.width() - kBottomLeftMargin - options_.size.width(),
                            size.height() - kBottomLeftMargin - options_.size.height()),
                     options_.size);
    // A frame moves the centring but not the panel's size. In a window of 1000 by 700, a frame of
    // 350 by 300 starts at (325, 200); a panel of 350 by 400 sharing that corner reaches down to y
    // = 600, past the frame's end at 500.
    QSize box = options_.frame.isValid() ? options_.frame : options_.size;
    QPoint topLeft((size.width() - box.width()) / 2, (size.height() - box.height()) / 2);
    return QRect(topLeft, options_.size);
}

void OverlayDialog::setPlacement(Placement placement) {
    options_.placement = placement;
    layoutChildren();
    update();
}

// One bounding rectangle around all the parts, with any gaps between them included. For a modeless
// dialog it is also the mask, so anything drawn outside it would be clipped.
QRect OverlayDialog::coveredRect() const {
    QRect covered = panel_->geometry();
    if (options_.shadow) covered |= covered.translated(kShadowOffset);
    for (const auto& [widget, rect] : decorations_)
        if (widget) covered |= widget->geometry();
    return covered;
}

void OverlayDialog::addDecoration(QWidget* widget, QRect rect, bool behind) {
    // The parent comes first: stacking works only among siblings, and setParent() hides the
    // widget, hence the show() at the end, once it has its place. The guarded pointer in the list
    // lets a decoration be deleted before the dialog.
    widget->setParent(this);
    decorations_.append({widget, rect});
    if (behind)
        widget->stackUnder(panel_);
    else
        widget->raise();
    layoutChildren();
    widget->show();
}

void OverlayDialog::close(const QVariant& result) {
    if (closing_) return;
    // Set before anything else, so a slot of `closed` that calls close() again returns at once and
    // the signal goes out once. Deletion is deferred because the call may come from a button
    // inside this dialog, whose click handler is still running.
    closing_ = true;
    hide();
    emit closed(result);
    deleteLater();
}

void OverlayDialog::layoutChildren() {
    QRect panelRect = panelGeometry(size());
    panel_->setGeometry(panelRect);
    for (const auto& [widget, rect] : decorations_)
        if (widget) widget->setGeometry(rect.translated(panelRect.topLeft()));
    // Without a barrier the overlay is only where it draws: a click beside
    // it goes to the widget below.
    if (!options_.modal) setMask(coveredRect());
}

void OverlayDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (options_.modal) p.fillRect(rect(), options_.barrier);
    if (!options_.shadow) return;
    p.setRenderHint(QPainter::Antialiasing);
    // The negative spread shrinks the shadow by one pixel on each side: a panel of 400 by 250
    // casts one of 398 by 248, moved 8 right and 8 down.
    QRect shadow = panelGeometry(size())
                       .translated(kShadowOffset)
                       .adjusted(-kShadowSpread, -kShadowSpread, kShadowSpread, kShadowSpread);
    QPainterPath path;
    path.addRoundedRect(shadow, GamePanel::kRadius, GamePanel::kRadius);
    p.fillPath(path, GamePanel::kShadow);
}

void OverlayDialog::resizeEvent(QResizeEvent*) { layoutChildren(); }

void OverlayDialog::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // Only clicks on the barrier reach here: the panel and the decorations
    // take their own. A modeless dialog has no barrier, only its shadow.
    if (options_.dismissible && options_.modal) close();
}

void OverlayDialog::keyPressEvent(QKeyEvent* event) {
    // Accepted whatever the key, so keys the panel's widgets leave unused do not reach the screens
    // below.
    event->accept();
    if (event->key() == Qt::Key_Escape && options_.dismissible && options_.modal) close();
}

DialogHost::DialogHost(QWidget* window) : QObject(window), window_(window) {
    setObjectName("dialogHost");
    window_->installEventFilter(this);
}

// Finds the host by its object name among the window's direct children, so the name set in the
// constructor must match the one here; otherwise each call would make another host with its own
// list. As a child of the window, the host is deleted with it.
DialogHost& DialogHost::of(QWidget* context) {
    QWidget* window = context->window();
    if (auto* host = window->findChild<DialogHost*>("dialogHost", Qt::FindDirectChildrenOnly)) return *host;
    return *new DialogHost(window);
}

void DialogHost::setApplicationWindow(QWidget* window) { applicationWindow() = window; }

DialogHost* DialogHost::application() {
    QWidget* window = applicationWindow();
    return window ? &of(window) : nullptr;
}

OverlayDialog* DialogHost::open(QWidget* panel, DialogOptions options) {
    auto* dialog = new OverlayDialog(window_, panel, std::move(options));
    dialogs_.append(dialog);
    // The entry goes before dialogClosed is sent, so a listener that asks dialogs() no longer
    // finds this one and may open the next.
    connect(dialog, &OverlayDialog::closed, this, [this, dialog] {
        dialogs_.removeAll(dialog);
        emit dialogClosed();
    });
    // isNull reads only the guard: comparing would cast every handle, and a
    // dialog whose own children are going is no longer an OverlayDialog.
    connect(dialog, &QObject::destroyed, this, [this] {
        // A dialog deleted without closing has closed all the same.
        if (dialogs_.removeIf([](const DialogHandle& d) { return d.isNull(); }) > 0) emit dialogClosed();
    });
    dialog->show();
    dialog->raise();
    // The focus leaves the screen below, so typing no longer goes there and Escape reaches
    // keyPressEvent().
    if (dialog->options().modal) dialog->setFocus();
    return dialog;
}

QList<OverlayDialog*> DialogHost::dialogs() const {
    QList<OverlayDialog*> open;
    for (const DialogHandle& d : dialogs_)
        if (d && !d->isClosing()) open.append(d);
    return open;
}

bool DialogHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize)
        for (const DialogHandle& d : dialogs_)
            if (d) d->setGeometry(window_->rect());
    // Only observes: the window must still handle its own resize.
    return false;
}

GamePanel::GamePanel(QWidget* parent, QColor fill) : QWidget(parent), fill_(fill) {
    setObjectName("gamePanel");
    // Child widgets inherit these colours: WindowText is what labels use, Text what entry fields
    // use.
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, kText);
    palette.setColor(QPalette::Text, kText);
    setPalette(palette);
}

void GamePanel::setFill(QColor fill) {
    fill_ = fill;
    update();
}

void GamePanel::setBorderWidth(int width) {
    borderWidth_ = width;
    update();
}

void GamePanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The pen is centred on the path, so half the border would fall outside the widget and be
    // clipped. A width of 2 moves the path in by 1.
    const qreal inset = borderWidth_ / 2.0;
    path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kRadius, kRadius);
    p.fillPath(path, fill_);
    p.setPen(QPen(kBorder, borderWidth_));
    p.drawPath(path);
}

void setFieldColours(QWidget* field, const QColor& text) {
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::PlaceholderText, GamePanel::kPaleText);
    field->setPalette(palette);
}

QFont dialogFont(qreal points, bool bold, bool italic) {
    QFont font = frontend::appFont("Baloo", points);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

QLabel* plainLabel(const QString& text, const QFont& font, Qt::Alignment alignment, const QString& objectName,
                   QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setWordWrap(true);
    label->setFont(font);
    label->setAlignment(alignment);
    label->setText(text);
    return label;
}

QPushButton* imageButton(const QString& path, int width, const QString& objectName, QWidget* parent, int height) {
    auto picture = helper::InternalImageCache::instance().getCachedImage(path);
    const QImage& image = picture->image();
    // A picture of 300 by 100 at width 120 gives a height of 40. One that failed to load gets a
    // third of the width, so the button keeps a clickable area, without an icon.
    if (height <= 0)
        height = image.isNull() || image.width() == 0 ? width / 3 : width * image.height() / image.width();
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet("QPushButton { border: none; background: transparent; padding: 0; }");
    button->setFixedSize(width, height);
    button->setIconSize(QSize(width, height));
    if (!image.isNull())
        button->setIcon(QIcon(QPixmap::fromImage(image.scaled(QSize(width, height) * 2, Qt::KeepAspectRatio,
                                                              Qt::SmoothTransformation))));
    return button;
}

}  // namespace tlk::widgets::common_widgets

namespace tlk::widgets::common_widgets {

PictureView::PictureView(const QString& path, const QString& objectName, QWidget* parent)
    : QWidget(parent), path_(path), image_(helper::InternalImageCache::instance().getCachedImage(path)->image()) {
    setObjectName(objectName);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PictureView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QSize shown = image_.size();
    // A picture of 400 by 200 in a widget of 100 by 100 is drawn as 100 by 50 at (0, 25); one of
    // 40 by 40 keeps its size, at (30, 30).
    if (shown.width() > width() || shown.height() > height()) shown.scale(size(), Qt::KeepAspectRatio);
    QRect target(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image_);
}

void addCloseX(OverlayDialog* dialog, int size, int above, int right) {
    auto* button = imageButton("assets/buttons/close-x.png", size, "closeButton", nullptr, size);
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
    // With a panel 400 wide, a size of 40 and `right` at 10, x is 370 and the button ends at 410,
    // ten beyond the panel's edge.
    dialog->addDecoration(button, QRect(dialog->options().size.width() + right - size, -above, size, size));
}

QScrollArea* panelScrollArea(QWidget* content, const QString& objectName) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(objectName);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The two hex colours repeat GamePanel's kText and kShadow and must be changed along with
    // them. The label rule overrides the palette, so a label inside shows this colour unless it
    // has a style sheet of its own.
    scroll->setStyleSheet(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollArea QLabel { color: #004D55; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
        "QScrollBar::handle:vertical { background: #009688; border-radius: 4px; min-height: 30px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
    scroll->setWidget(content);
    return scroll;
}

QLabel* spinnerLabel(QSize size, const QString& objectName) {
    auto* label = new QLabel;
    label->setObjectName(objectName);
    label->setFixedSize(size);
    auto picture = helper::InternalImageCache::instance().getCachedImage("assets/animations/double_ring_spinner.gif");
    // The movie reads its frames from the buffer while it plays, so the buffer must live as long
    // as it does. setMovie() does not take ownership; making both children of the label ties them
    // to its life.
    auto* buffer = new QBuffer(label);
    buffer->setData(picture->bytes());
    auto* movie = new QMovie(buffer, QByteArray(), label);
    movie->setScaledSize(size);
    label->setMovie(movie);
    movie->start();
    return label;
}

}  // namespace tlk::widgets::common_widgets
