// The dialog host: every dialog of the game opens as an overlay over its
// window instead of a toolkit dialog with a nested event loop, so the poll
// keeps running, a dialog opens without waiting, and tests drive dialogs
// like any widget.
//
// An overlay covers the whole window (the barrier, which takes every click
// meant for the screens below) and holds one panel of an exact size, centred
// or in a bottom corner, plus decorations placed relative to the panel. A
// modeless overlay has no barrier: it takes only the clicks on its panel and
// decorations, and leaves the keyboard focus where it was.
// Overlays stack in opening order, the last on top. Each is closed through
// its own handle and reports `closed(result)` once; a dismissible overlay
// also closes on a click beside its panel or on Escape, with no result.
//
// The game panel is the one look of the game's dialogs: rounded corners,
// light cyan fill, dark teal border and a teal shadow.
//
// Threads: the GUI thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;

namespace tlk::widgets::common_widgets {

enum class Placement { Centre, BottomLeft, BottomRight };

struct DialogOptions {
    QSize size;  // the panel's exact size
    // A click beside the panel (or Escape) closes the dialog with no result.
    bool dismissible = true;
    Placement placement = Placement::Centre;
    // Centres this box instead of the panel, whose top left it shares; the
    // panel may overflow it.
    QSize frame = QSize();
    QColor barrier = QColor(0, 0, 0, 138);
    bool shadow = true;  // the game panel's teal shadow
    // The panel covers the whole window and follows its size (`size` and
    // `placement` are unused): overlays that draw their own layer.
    bool fullWindow = false;
    // False: no barrier (`barrier` and `dismissible` are unused); clicks
    // beside the panel and its decorations reach the screens below.
    bool modal = true;
};

// Space kept between a bottom-corner panel and the window's edges.
inline constexpr int kBottomLeftMargin = 20;

class OverlayDialog : public QWidget {
    Q_OBJECT

public:
    OverlayDialog(QWidget* window, QWidget* panel, DialogOptions options);

    QWidget* panel() const { return panel_; }
    const DialogOptions& options() const { return options_; }
    // Where the panel sits for a window of `size`.
    QRect panelGeometry(QSize size) const;
    // Moves the panel and its decorations to another place.
    void setPlacement(Placement placement);
    // What the panel, its shadow and its decorations cover, in the overlay.
    QRect coveredRect() const;

    // Places `widget` at `rect`, relative to the panel's top left, in front
    // of the panel or behind it. Decorations may overflow the panel.
    void addDecoration(QWidget* widget, QRect rect, bool behind = false);

    // Closes this dialog only (the first call counts) and deletes it later.
    void close(const QVariant& result = {});
    bool isClosing() const { return closing_; }

signals:
    void closed(const QVariant& result);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void layoutChildren();

    QWidget* panel_;
    DialogOptions options_;
    QList<QPair<QPointer<QWidget>, QRect>> decorations_;
    bool closing_ = false;
};

using DialogHandle = QPointer<OverlayDialog>;

class DialogHost : public QObject {
    Q_OBJECT

public:
    // The host of the window that holds `context` (made on first use).
    static DialogHost& of(QWidget* context);
    // The application's window, where dialogs without a screen context open
    // (the poll dispatcher's). The entry sets it once the window exists.
    static void setApplicationWindow(QWidget* window);
    static DialogHost* application();
    // The application's window itself (nullptr before it exists).
    static QWidget* applicationContext() {
        DialogHost* host = application();
        return host ? host->window() : nullptr;
    }

    QWidget* window() const { return window_; }

signals:
    // After a dialog of this host has closed.
    void dialogClosed();

public:
    // Opens `panel` (the dialog takes it) without waiting and answers the
    // handle; the overlay is on top of every dialog opened before.
    OverlayDialog* open(QWidget* panel, DialogOptions options);
    // The open dialogs in opening order, the last on top.
    QList<OverlayDialog*> dialogs() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit DialogHost(QWidget* window);

    QWidget* window_;
    QList<DialogHandle> dialogs_;
};

// The game panel: a rounded, bordered box whose children are the dialog's
// content. `fill` defaults to the light cyan of the game's dialogs.
class GamePanel : public QWidget {
public:
    static const QColor kFill;
    static const QColor kBorder;
    static const QColor kShadow;
    static const QColor kText;
    // Shades of the text: a deep one that reads on the teal header and on
    // translucent plates; for tiles drawn faded, the darkest, for text faded
    // with its whole tile over the sea, and a pale one that reads on white,
    // for a label beside a faded picture and for a field's hint.
    static const QColor kDeepText;
    static const QColor kFadedText;
    static const QColor kPaleText;
    static constexpr int kRadius = 30;

    explicit GamePanel(QWidget* parent = nullptr, QColor fill = kFill);
    void setFill(QColor fill);
    void setBorderWidth(int width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    int borderWidth_ = 2;
};

// A label for text from outside (names, chat, backend errors): plain text,
// no links, no selection, wrapped.
QLabel* plainLabel(const QString& text, const QFont& font, Qt::Alignment alignment, const QString& objectName,
                   QWidget* parent = nullptr);
// A field's text colour, and its placeholder's in the pale shade of the
// panels' text. Through the palette: a style sheet's colour would make the
// placeholder that colour at half strength, which does not read on white;
// the field's style sheet names no colour.
void setFieldColours(QWidget* field, const QColor& text);
// "Baloo" at `points`, bold and italic as asked.
QFont dialogFont(qreal points, bool bold = false, bool italic = false);
// An image button: the picture (through the image cache) at `width`, its
// height from the picture's aspect (or `height` when given), no toolkit look.
QPushButton* imageButton(const QString& path, int width, const QString& objectName, QWidget* parent = nullptr,
                         int height = 0);

// A picture from the image cache, drawn centred and scaled down (never up)
// to fit the widget, keeping its aspect.
class PictureView : public QWidget {
public:
    explicit PictureView(const QString& path, const QString& objectName, QWidget* parent = nullptr);
    const QString& path() const { return path_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString path_;
    QImage image_;
};

// The round close button ("close-x") that sits over a panel's top right
// corner, `above` points above it and `right` points right of it, closing
// `dialog`.
void addCloseX(OverlayDialog* dialog, int size, int above, int right);

// A frameless, see-through scrolling area for a panel's long text, with a
// slim teal scroll bar; it takes `content`.
QScrollArea* panelScrollArea(QWidget* content, const QString& objectName);

// The wait spinner, animated, at `size`.
QLabel* spinnerLabel(QSize size, const QString& objectName);

}  // namespace tlk::widgets::common_widgets
