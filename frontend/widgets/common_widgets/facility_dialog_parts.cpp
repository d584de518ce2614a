/*
 * Assembles the panels of the facility dialogs and connects those dialogs to the later-screens
 * registry. A registered opener unpacks its argument list by position, wraps the registry's
 * confirm action in the typed form its dialog takes and calls that dialog's show function. That
 * function builds a row from facilityPicture or pictureAndName and hands it to openFacilityDialog,
 * which adds the title, the text, the metalRow badges and the answer buttons. A Yes click travels
 * back the same way, through the wrappers to the registry's action.
 */
#include "widgets/common_widgets/facility_dialog_parts.h"

#include "helper/image_cache.h"
#include "widgets/common_widgets/add_facility_dialog.h"
#include "widgets/common_widgets/answer_buttons.h"
#include "widgets/common_widgets/dismantle_facility_dialog.h"
#include "widgets/common_widgets/upgrade_facility_dialog.h"
#include "helper/string_helper.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QDebug>

#include <array>

namespace tlk::widgets::common_widgets {

namespace {

constexpr QSize kPlateSize{80, 28};
constexpr int kPlateRadius = 10;
constexpr int kIconWidth = 36;
constexpr int kIconOverhang = 5;  // up and left of the plate's corner

// A metal badge: the plate with the amount, the icon over its top left
// corner. The widget is large enough for the overhang, so nothing is clipped.
class MetalBadge : public QWidget {
public:
    // Loads the icon and fixes the widget's size once; amount and icon do not change afterwards,
    // so a new amount needs a new badge.
    MetalBadge(const QString& iconPath, std::int64_t amount, QWidget* parent = nullptr)
        : QWidget(parent),
          icon_(helper::InternalImageCache::instance().getCachedImage(iconPath)->image()),
          amount_(QString::number(amount)) {
        // The icon is scaled to 36 pixels wide with its proportions kept: a 72 by 48 image gets 48
        // * 36 / 72 = 24 pixels of height. An image that failed to load counts as 36 high, and its
        // badge shows the plate and amount alone.
        const int iconHeight = icon_.isNull() ? kIconWidth : icon_.height() * kIconWidth / std::max(1, icon_.width());
        // 80 + 5 = 85 pixels wide and at least 28 + 5 = 33 high, or more when the scaled icon is
        // taller than that.
        setFixedSize(kPlateSize.width() + kIconOverhang,
                     std::max(kPlateSize.height() + kIconOverhang, iconHeight));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The plate is moved right and down by the overhang, so the icon drawn at 0, 0 sticks out
        // over its corner. The plate must be painted first, or it would cover the icon.
        const QRect plate(QPoint(kIconOverhang, kIconOverhang), kPlateSize);
        p.setPen(QPen(GamePanel::kBorder, 1.5));
        p.setBrush(Qt::white);
        p.drawRoundedRect(plate, kPlateRadius, kPlateRadius);
        p.setPen(GamePanel::kText);
        p.setFont(dialogFont(13, true));
        // The text area starts 36 - 5 = 31 pixels into the plate, which is the icon's right edge
        // at x = 36, so the amount is centred in the 49 pixels the icon leaves free.
        p.drawText(plate.adjusted(kIconWidth - kIconOverhang, 0, 0, 0), Qt::AlignCenter, amount_);
        if (!icon_.isNull())
            p.drawImage(QRect(0, 0, kIconWidth, icon_.height() * kIconWidth / std::max(1, icon_.width())), icon_);
    }

private:
    QImage icon_;
    QString amount_;
};

}  // namespace

// The badges stand in another order than the fields of MetalAmounts, so each amount is taken by
// its field name. With al 5, cu 0, fe 3 and ti 0 the row shows AL 5, then FE 3.
QWidget* metalRow(const MetalAmounts& amounts) {
    auto* row = new QWidget;
    row->setObjectName("metalRow");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The icons are one file each whatever the letter case the callers use.
    const struct {
        const char* code;
        const char* icon;
        std::int64_t amount;
    } metals[] = {{"AL", "assets/icons/Al.png", amounts.al},
                  {"FE", "assets/icons/Fe.png", amounts.fe},
                  {"CU", "assets/icons/Cu.png", amounts.cu},
                  {"TI", "assets/icons/Ti.png", amounts.ti}};
    // One stretch before the first badge and one after each: two badges get three equal gaps,
    // whichever metals are left out.
    layout->addStretch(1);
    for (const auto& metal : metals) {
        if (metal.amount <= 0) continue;
        auto* badge = new MetalBadge(metal.icon, metal.amount);
        badge->setObjectName(QString("metal_") + metal.code);
        // The amount is painted by hand and not held in a label, so it is set here to be readable
        // from outside the widget.
        badge->setAccessibleName(QString::number(metal.amount));
        layout->addWidget(badge);
        layout->addStretch(1);
    }
    return row;
}

QWidget* facilityPicture(const QString& path, const QString& caption, const QString& objectName) {
    auto* column = new QWidget;
    column->setObjectName(objectName);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* picture = new PictureView(path, "picture", column);
    picture->setFixedSize(kFacilityPictureWidth, kFacilityPictureWidth);
    layout->addWidget(picture, 0, Qt::AlignHCenter);
    // An empty caption adds no label at all, so no "level" child exists then.
    if (!caption.isEmpty()) layout->addWidget(plainLabel(caption, dialogFont(18, true), Qt::AlignCenter, "level"));
    return column;
}

// The picture and the name, spread across the panel.
QWidget* pictureAndName(const QString& picture, const QString& name) {
    auto* row = new QWidget;
    row->setObjectName("facilityRow");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    // The empty caption keeps the level label away; the name stands beside the picture instead.
    layout->addWidget(facilityPicture(picture, {}, "facility"));
    layout->addStretch(1);
    layout->addWidget(plainLabel(name, dialogFont(18, true), Qt::AlignCenter, "name"));
    layout->addStretch(1);
    return row;
}

// Adding `row` to the layout makes it a child of the panel, so the caller hands it over and must
// not delete it or use it in a second dialog. `textKey` is looked up as an app string, while
// `title` is shown as given.
OverlayDialog* openFacilityDialog(QWidget* context, const QString& objectName, QSize size, const QString& title,
                                  QWidget* row, const char* textKey, const MetalAmounts& amounts,
                                  std::function<void(OverlayDialog* dialog)> yes) {
    auto* panel = new GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 12, 20, 12);
    layout->setSpacing(6);
    layout->addWidget(plainLabel(title, dialogFont(28, true), Qt::AlignCenter, "title"));
    layout->addWidget(row);
    layout->addWidget(plainLabel(helper::StringHelper::instance().getAppString(textKey), dialogFont(18, true),
                                 Qt::AlignCenter, "metalText"));
    layout->addWidget(metalRow(amounts));
    // Takes up the spare height, so the buttons stay at the bottom whatever the size of the row.
    layout->addStretch(1);
    const auto [no, yesButton] = addAnswerButtons(layout, AnswerPair::NoYes);
    OverlayDialog* dialog = DialogHost::of(context).open(panel, {.size = size});
    dialog->setObjectName(objectName);
    QObject::connect(no, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
    // The handler does not close the dialog, so `yes` can run again on another click unless it
    // closes the dialog itself. An empty `yes` makes the click do nothing.
    QObject::connect(yesButton, &QPushButton::clicked, dialog, [dialog, yes = std::move(yes)] {
        if (yes) yes(dialog);
    });
    return dialog;
}

void registerFacilityDialogs(frontend::LaterScreens& screens) {
    using Screens = frontend::LaterScreens;
    // Reads four neighbouring entries from `first` on, in the order al, cu, fe, ti. An entry that
    // is absent or not a number becomes 0, and metalRow then shows no badge for it.
    const auto amounts = [](const QVariantList& a, int first) {
        return std::array{a.value(first).toLongLong(), a.value(first + 1).toLongLong(),
                          a.value(first + 2).toLongLong(), a.value(first + 3).toLongLong()};
    };
    // The registry hands one confirm type for all three; the dialogs' own
    // actions are typed, so each is wrapped to hand the value back as the
    // registry's callers expect it.
    const auto confirmOf = [](const QVariant& v) { return v.value<Screens::FacilityConfirm>(); };
    // The result is callable even when the registry's action is empty; the check inside then turns
    // Yes into a no-op. The level travels as a qint64 variant.
    const auto levelConfirm = [](Screens::FacilityConfirm confirm) -> FacilityLevelConfirm {
        return [confirm = std::move(confirm)](QWidget* c, OverlayDialog* d, std::int64_t level) {
            if (confirm) confirm(c, d, QVariant::fromValue<qint64>(level));
        };
    };
    // Arguments: three strings at 0 to 2, the amounts at 3 to 6, the kind's text at 7 and the
    // confirm action at 8.
    screens.registerDialog(Screens::kAddFacilityDialog, [amounts, confirmOf](QWidget* c, const QVariantList& a) {
        const auto [al, cu, fe, ti] = amounts(a, 3);
        const QString kindText = a.value(7).toString();
        // The text is checked before anything is built, so an unknown kind leaves only a warning
        // in the log.
        const std::optional<FacilityType> type = models::game::world_loop::typeValues().find(kindText.toStdString());
        if (!type) {
            qWarning().noquote() << "no facility kind" << kindText;
            return;
        }
        // The dialog works with the typed kind, but its action ignores that value and gives the
        // registry the original text back.
        showAddFacilityDialog(c, a.value(0).toString(), a.value(1).toString(), a.value(2).toString(), al, cu, fe, ti,
                              *type,
                              [confirm = confirmOf(a.value(8)), kindText](QWidget* ctx, OverlayDialog* d, FacilityType) {
                                  if (confirm) confirm(ctx, d, kindText);
                              });
    });
    screens.registerDialog(Screens::kUpgradeFacilityDialog,
                           [amounts, confirmOf, levelConfirm](QWidget* c, const QVariantList& a) {
                               // The level at index 1 moves the amounts one place on from the
                               // build dialog's, to 4 to 7; the action stays at 8.
                               const auto [al, cu, fe, ti] = amounts(a, 4);
                               showUpgradeFacilityDialog(c, a.value(0).toString(), a.value(1).toLongLong(),
                                                         a.value(2).toString(), a.value(3).toString(), al, cu, fe, ti,
                                                         levelConfirm(confirmOf(a.value(8))));
                           });
    screens.registerDialog(Screens::kDismantleFacilityDialog,
                           [amounts, confirmOf, levelConfirm](QWidget* c, const QVariantList& a) {
                               // Same argument positions as for the upgrade dialog.
                               const auto [al, cu, fe, ti] = amounts(a, 4);
                               showDismantleFacilityDialog(c, a.value(0).toString(), a.value(1).toLongLong(),
                                                           a.value(2).toString(), a.value(3).toString(), al, cu, fe,
                                                           ti, levelConfirm(confirmOf(a.value(8))));
                           });
}

}  // namespace tlk::widgets::common_widgets
