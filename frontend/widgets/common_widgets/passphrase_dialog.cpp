/*
 * Builds the login panel, shows it in an overlay and turns accepted input into the dialog's
 * result. showPassphraseDialog hands a new LoginPanel to the dialog host, then ties Return in the
 * inputs and the confirm button to one handler, which closes the dialog when check yields a
 * result. The panel creates the user name and repeat inputs only on a first run; otherwise their
 * pointers stay null and the loops over the inputs skip them. secretLineEdit and passphraseEyeIcon
 * stand apart from the panel, which adds the eyes and the shared hidden state itself.
 */
#include "widgets/common_widgets/passphrase_dialog.h"

#include "helper/string_helper.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/common_widgets/own_style.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>
#include <optional>

namespace tlk::widgets::common_widgets {

namespace {

constexpr int kMinimumLength = 6;

// Counts Unicode code points, not QString's UTF-16 units, so a character stored as a surrogate
// pair, such as most emoji, counts as 1 and not 2.
int characters(const QString& text) { return static_cast<int>(text.toUcs4().size()); }

// The eye and person marks of the inputs, drawn rather than shipped.
QIcon drawnIcon(const std::function<void(QPainter&)>& draw) {
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(GamePanel::kBorder, 4, Qt::SolidLine, Qt::RoundCap));
    draw(p);
    return QIcon(pixmap);
}

QIcon personIcon() {
    return drawnIcon([](QPainter& p) {
        p.setBrush(GamePanel::kBorder);
        p.drawEllipse(QPointF(24, 15), 9, 9);
        // Qt takes pie angles in sixteenths of a degree, so 180 * 16 is a half turn. It keeps the
        // upper half of the 32 by 32 box, y 28 to 44, which fits in the 48 pixel pixmap although
        // the whole box would reach y 60.
        p.drawPie(QRectF(8, 28, 32, 32), 0, 180 * 16);
    });
}

void styleInput(QLineEdit* edit) {
    edit->setFont(dialogFont(14));
    edit->setMinimumHeight(40);
    edit->setStyleSheet(
        "QLineEdit { background: white; border: 2px solid #004D40; border-radius: 10px; padding: 2px 8px;"
        " lineedit-password-character: 8226; }");
}

class LoginPanel : public GamePanel {
public:
    LoginPanel(bool firstRun) : firstRun_(firstRun) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(30, 20, 30, 20);
        layout->setSpacing(10);
        layout->addWidget(plainLabel("Login:", dialogFont(28, true), Qt::AlignLeft, "title"));
        if (firstRun_) {
            layout->addWidget(plainLabel(helper::StringHelper::instance().getAppString("login_information"),
                                         dialogFont(12, false, true), Qt::AlignJustify, "loginInformation"));
            userName_ = input("userNameInput", "Enter username:");
            userName_->addAction(personIcon(), QLineEdit::LeadingPosition);
            layout->addWidget(userName_);
        }
        passphrase_ = secretInput("passphraseInput", "Enter passphrase:");
        layout->addWidget(passphrase_);
        if (firstRun_) {
            repeat_ = secretInput("repeatInput", "Repeat passphrase:");
            layout->addWidget(repeat_);
            mismatch_ = plainLabel("Passphrase does not match", dialogFont(11), Qt::AlignLeft, "mismatchError");
            setOwnStyle(mismatch_, "color: #B00020;");
            mismatch_->setVisible(false);
            layout->addWidget(mismatch_);
            // The label only informs; check compares the two texts again on submit.
            connect(repeat_, &QLineEdit::textChanged, this, [this] {
                mismatch_->setVisible(repeat_->text() != passphrase_->text());
            });
        }
        layout->addStretch(1);
        confirm_ = imageButton("assets/buttons/confirm.png", 110, "confirmButton");
        layout->addWidget(confirm_, 0, Qt::AlignHCenter);
        // Must come after the inputs are made: it sets the echo mode of the existing inputs and
        // the icon of the eyes collected so far.
        setObscured(true);
    }

    // userName_ exists only on a first run, so the choice must follow firstRun_ to avoid returning
    // null.
    QLineEdit* firstFocus() const { return firstRun_ ? userName_ : passphrase_; }
    QPushButton* confirmButton() const { return confirm_; }

    // The login result, or nothing (after showing the notice) when the
    // inputs do not pass.
    std::optional<QStringList> check() {
        bool ok = characters(passphrase_->text()) >= kMinimumLength;
        // Guarded by firstRun_ because repeat_ and userName_ are null on a later run. The texts
        // are not trimmed, so spaces count: a user name of 5 characters fails and one of 6 passes.
        if (firstRun_)
            ok = ok && repeat_->text() == passphrase_->text() && characters(userName_->text()) >= kMinimumLength;
        if (!ok) {
            showInfoDialog(this, "Notice", helper::StringHelper::instance().getAppString("login_length_warning"));
            return std::nullopt;
        }
        return QStringList{passphrase_->text(), firstRun_ ? userName_->text() : QString()};
    }

    void clearInputs() {
        // The order matters: the pass phrase is emptied before the repeat, so when the repeat's
        // change signal fires it compares two empty texts and hides the mismatch label.
        for (QLineEdit* edit : {userName_, passphrase_, repeat_})
            if (edit) edit->clear();
    }

    // Connects a copy of fn to Return in the existing inputs and to the confirm button. The panel
    // is the context object, so the connections end with it.
    template <class Fn>
    void onSubmit(Fn fn) {
        for (QLineEdit* edit : {userName_, passphrase_, repeat_})
            if (edit) connect(edit, &QLineEdit::returnPressed, this, fn);
        connect(confirm_, &QPushButton::clicked, this, fn);
    }

private:
    QLineEdit* input(const QString& name, const QString& hint) {
        auto* edit = new QLineEdit;
        edit->setObjectName(name);
        edit->setPlaceholderText(hint);
        styleInput(edit);
        return edit;
    }

    QLineEdit* secretInput(const QString& name, const QString& hint) {
        QLineEdit* edit = secretLineEdit(name, hint);
        QAction* eye = edit->addAction(passphraseEyeIcon(true), QLineEdit::TrailingPosition);
        eye->setObjectName(name + "Eye");
        connect(eye, &QAction::triggered, this, [this] { setObscured(!obscured_); });
        eyes_.append(eye);
        return edit;
    }

    // The one place that changes obscured_ after construction, which keeps the flag, the echo
    // modes and the eye icons in step.
    void setObscured(bool obscured) {
        obscured_ = obscured;
        for (QLineEdit* edit : {passphrase_, repeat_})
            if (edit) edit->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
        for (QAction* eye : eyes_) eye->setIcon(passphraseEyeIcon(obscured));
    }

    bool firstRun_;
    bool obscured_ = true;
    QLineEdit* userName_ = nullptr;
    QLineEdit* passphrase_ = nullptr;
    QLineEdit* repeat_ = nullptr;
    QLabel* mismatch_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QList<QAction*> eyes_;
};

}  // namespace

QIcon passphraseEyeIcon(bool hidden) {
    return drawnIcon([hidden](QPainter& p) {
        QPainterPath lid;
        lid.moveTo(4, 24);
        // A quadratic curve reaches only halfway to its control point: with ends at y 24 and
        // controls at y 2 and 46, the lid runs from y 13 to 35, leaving room around the pupil at y
        // 18 to 30.
        lid.quadTo(24, 2, 44, 24);
        lid.quadTo(24, 46, 4, 24);
        p.drawPath(lid);
        p.setBrush(GamePanel::kBorder);
        p.drawEllipse(QPointF(24, 24), 6, 6);
        if (hidden) p.drawLine(8, 40, 40, 8);
    });
}

QLineEdit* secretLineEdit(const QString& objectName, const QString& hint) {
    auto* edit = new QLineEdit;
    edit->setObjectName(objectName);
    edit->setPlaceholderText(hint);
    styleInput(edit);
    edit->setEchoMode(QLineEdit::Password);
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    edit->setDragEnabled(false);
    // Selection would let the phrase be copied or dragged out: any
    // selection is dropped as soon as it is made.
    QObject::connect(edit, &QLineEdit::selectionChanged, edit, [edit] {
        // Deselecting changes the selection again and can re-enter this handler; the test ends
        // that, since nothing is selected by then.
        if (edit->hasSelectedText()) edit->deselect();
    });
    return edit;
}

OverlayDialog* showPassphraseDialog(QWidget* context, bool firstRun) {
    auto* panel = new LoginPanel(firstRun);
    OverlayDialog* dialog = DialogHost::of(context).open(
        panel, {.size = firstRun ? kLoginDialogFirstRunSize : kLoginDialogSize, .dismissible = false});
    dialog->setObjectName("loginDialog");
    panel->onSubmit([panel, dialog] {
        // Return or a click can still arrive while the dialog is closing; without this test the
        // inputs would be checked again and a second close requested.
        if (dialog->isClosing()) return;
        if (auto result = panel->check()) dialog->close(*result);
    });
    // The result list holds its own strings, so emptying the inputs does not alter what the dialog
    // was closed with.
    QObject::connect(dialog, &OverlayDialog::closed, panel, [panel] { panel->clearInputs(); });
    panel->firstFocus()->setFocus();
    return dialog;
}

}  // namespace tlk::widgets::common_widgets
