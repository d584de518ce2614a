/*
 * Keeps the player's panel in step with two providers: refresh() redraws the lights, the name and
 * the tier row from the game snapshot, and loadPicture() reads the chosen avatar file when that
 * preference changes. The constructor builds the widgets first and registers both watches last,
 * because the callbacks write into those widgets. The light states and the sync reason are kept as
 * members, so that a tap explains the light as it was drawn. The avatar view refers to the panel's
 * own two images, so a changed picture needs a repaint and no hand-over.
 */
#include "widgets/navigation/user_info.h"

#include "helper/image_cache.h"
#include "helper/string_helper.h"
#include "models/providers/game_data_provider.h"
#include "models/providers/preferences.h"
#include "widgets/common_widgets/button_tooltip.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/own_style.h"
#include "widgets/navigation/stat_widgets.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace tlk::widgets::navigation {

namespace {

namespace gd = models::providers::game_data_provider;
using models::providers::preferences::sharedPrefsProvider;

constexpr int kLight = 20;
const QColor kTierBlue(0x15, 0x65, 0xC0);  // blue, shade 800: white reads on it
const QColor kTierGreen(0x2E, 0x7D, 0x32);  // green, shade 800

QString lightPicture(const QString& state) { return "assets/icons/" + state + "-light.png"; }

using helper::appString;

// Plain text matters for the player's name: Qt's default format is a guess and would render markup
// typed into a name.
QLabel* whiteLabel(const QString& objectName, int points, Qt::Alignment alignment) {
    auto* label = new QLabel;
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment);
    common_widgets::setOwnStyle(label, QString("color: white; font-weight: bold; font-size: %1pt;").arg(points));
    return label;
}

}  // namespace

// The picture is scaled to cover the box and the overhang is cut evenly from both sides. For a 56
// by 56 box a 200 by 100 file is read at 112 by 56, and the crop starts at x = (112 - 56) / 2 =
// 28, y = 0.
QImage UserInfo::readAvatar(const QString& path, QSize size) {
    QImageReader reader(path);
    reader.setAllocationLimit(kAllocationLimitMiB);
    // The header's size is checked before anything is decoded: a small file
    // may claim a picture of gigabytes.
    const QSize full = reader.size();
    // Four bytes per pixel, counted in qint64 so that a huge claimed size can't overflow an int.
    // The limit is 67108864 bytes: 4096 by 4096 comes to exactly that and passes, 4097 by 4096 is
    // refused. So is a file whose size can't be read.
    if (!full.isValid() || qint64(full.width()) * full.height() * 4 > qint64(kAllocationLimitMiB) * 1024 * 1024) {
        qWarning().noquote() << "TideLurker: the avatar picture" << path << "cannot be shown:"
                             << (full.isValid() ? QString("it is too large") : reader.errorString());
        return {};
    }
    // Scaled while it is read, covering the box.
    reader.setScaledSize(full.scaled(size, Qt::KeepAspectRatioByExpanding));
    QImage image = reader.read();
    if (image.isNull()) {
        qWarning().noquote() << "TideLurker: the avatar picture" << path << "cannot be shown:" << reader.errorString();
        return {};
    }
    const QRect crop((image.width() - size.width()) / 2, (image.height() - size.height()) / 2, size.width(),
                     size.height());
    return image.copy(crop).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

namespace {

// The avatar box: the plain avatar, and the chosen picture round over it.
class AvatarView : public QWidget {
public:
    // Keeps references, not copies: both images must be alive whenever this view paints.
    AvatarView(const QImage& plain, const QImage& picture) : plain_(plain), picture_(picture) {
        setObjectName("avatar");
        setFixedSize(UserInfo::kAvatarWidth, UserInfo::kAvatarHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!plain_.isNull()) {
            QSize fit = plain_.size().scaled(size(), Qt::KeepAspectRatio);
            p.drawImage(QRect(QPoint((width() - fit.width()) / 2, (height() - fit.height()) / 2), fit), plain_);
        }
        if (!picture_.isNull()) {
            const int r = UserInfo::kPictureRadius;
            // In the 110 by 78 box this is a 56 pixel square at (27, 11), the size loadPicture()
            // asks for, so the picture keeps its proportions. The clip path makes it round.
            const QRect circle(width() / 2 - r, height() / 2 - r, 2 * r, 2 * r);
            QPainterPath round;
            round.addEllipse(circle);
            p.setClipPath(round);
            p.drawImage(circle, picture_);
        }
    }

private:
    const QImage& plain_;
    const QImage& picture_;
};

// Returns the inner button, not its wrapper: the constructor connects to the button and reaches
// the wrapper through parentWidget() to place it.
QPushButton* lightButton(const QString& objectName, const QString& tooltip, QWidget* parent) {
    auto* button = pictureButton(objectName, QSize(kLight, kLight));
    auto* tip = new common_widgets::ButtonTooltip(tooltip, button, parent);
    tip->setFixedSize(kLight, kLight);
    return button;
}

}  // namespace

UserInfo::UserInfo(frontend::GlobalStateContainer& container, QWidget* parent)
    : QWidget(parent),
      container_(container),
      plainAvatar_(helper::InternalImageCache::instance().getCachedImage("assets/icons/user-avatar.png")->image()) {
    setObjectName("userInfo");
    setFixedWidth(kAvatarWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(2);

    avatar_ = new AvatarView(plainAvatar_, picture_);
    column->addWidget(avatar_, 0, Qt::AlignHCenter);
    // The lights sit on the avatar's right edge.
    p2pButton_ = lightButton("p2pLight", "P2P status", avatar_);
    walletButton_ = lightButton("walletLight", "Wallet status", avatar_);
    // No layout manages the lights, so they are placed by hand: x = 110 - 20 = 90, with tops at 8
    // and 12 + 20 = 32, which leaves a gap of 4.
    p2pButton_->parentWidget()->move(kAvatarWidth - kLight, 8);
    walletButton_->parentWidget()->move(kAvatarWidth - kLight, 12 + kLight);
    connect(p2pButton_, &QPushButton::clicked, this, [this] { tapP2pLight(); });
    connect(walletButton_, &QPushButton::clicked, this, [this] { tapWalletLight(); });

    name_ = whiteLabel("playerName", 10, Qt::AlignCenter);
    column->addWidget(name_);

    auto* tierRow = new QWidget;
    tierRow->setObjectName("tierRow");
    auto* row = new QHBoxLayout(tierRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    tier_ = whiteLabel("tier", 9, Qt::AlignCenter);
    nextTier_ = whiteLabel("nextTier", 9, Qt::AlignCenter);
    tierBar_ = new ProgressBarView("tierBar");
    row->addWidget(tier_);
    row->addWidget(tierBar_, 1);
    row->addWidget(nextTier_);
    column->addWidget(new common_widgets::ButtonTooltip("Current tier", tierRow));
    column->addStretch();

    frontend::watch(container_.read(gd::gameDataProvider), this, [this] { refresh(); });
    frontend::watch(container_.read(sharedPrefsProvider), this, [this] { loadPicture(); });
}

void UserInfo::loadPicture() {
    const std::optional<QString> chosen = container_.read(sharedPrefsProvider).avatarImg();
    // Every preference change comes here; the file is read only when the
    // choice itself changed.
    if (pictureFor_ && *pictureFor_ == chosen) return;
    // The outer optional is empty until the first call, so that call passes the check even when no
    // picture is chosen. It is set whether or not the read succeeds, so a bad file is not tried
    // again at the next unrelated preference change.
    pictureFor_ = chosen;
    picture_ = chosen ? readAvatar(*chosen, QSize(2 * kPictureRadius, 2 * kPictureRadius)) : QImage();
    avatar_->update();
}

// A null snapshot, or one without the part in question, ends in the same defaults: red lights, an
// empty name and a blank tier row.
void UserInfo::refresh() {
    const auto& snapshot = container_.read(gd::gameDataProvider).value();

    const auto& network = snapshot ? snapshot->network : std::nullopt;
    p2pLight_ = network && network->status == "READY" ? "green" : "red";
    setButtonPicture(p2pButton_, lightPicture(p2pLight_));

    const auto& wallet = snapshot ? snapshot->wallet : std::nullopt;
    const auto chain = wallet ? wallet->chainStatus : std::nullopt;
    // Red is the fallback: it covers a missing wallet, a missing chain status and values other
    // than READY and SYNCING.
    walletLight_ = chain == "READY" ? "green" : chain == "SYNCING" ? "orange" : "red";
    syncReason_ = gd::chainWaitLine(snapshot.get());
    setButtonPicture(walletButton_, lightPicture(walletLight_));

    const QString name = QString::fromStdString(snapshot ? snapshot->playerUsername.value_or("") : "");
    if (name_->text() != name) name_->setText(name);

    const auto& tier = snapshot ? snapshot->tier : std::nullopt;
    if (tier && tier->tierID) {
        const auto id = *tier->tierID;
        const auto percent = tier->completenessPercent.value_or(0);
        // The last tier, completed, reads as the one after it.
        const bool complete = id == 6 && percent == 100;
        // Tier 3 at 45 percent reads 3, then a blue bar filled to 0.45 and labelled "45.0 %", then
        // 4.
        tier_->setText(QString::number(complete ? 7 : id));
        nextTier_->setText(QString::number(id + 1));
        tierBar_->setState(static_cast<double>(percent) / 100.0, QString::number(double(percent), 'f', 1) + " %",
                           complete ? kTierGreen : kTierBlue);
    } else {
        tier_->clear();
        nextTier_->clear();
        tierBar_->setState(0, QString(), kTierBlue);
    }
}

void UserInfo::tapP2pLight() {
    common_widgets::showInfoDialog(window(), appString("p2p_status_header"),
                                   appString(p2pLight_ == "green" ? "p2p_status_ready" : "p2p_status_not_connected"));
}

void UserInfo::tapWalletLight() {
    // The texts follow the three values refresh() gives the light; a new value added there would
    // fall through to the not-connected text.
    QString body = appString(walletLight_ == "green"    ? "wallet_status_ready"
                             : walletLight_ == "orange" ? "wallet_status_syncing"
                                                        : "wallet_status_not_connected");
    // What the sync waits for, as a line of its own below the status.
    if (walletLight_ != "green" && !syncReason_.isEmpty()) body += "\n" + syncReason_;
    common_widgets::showInfoDialog(window(), appString("wallet_status_header"), body);
}

}  // namespace tlk::widgets::navigation
