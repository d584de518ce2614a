// UserInfo: the player's panel in the top bar: the avatar (with the picture
// the player chose, drawn round over it), the peer-network and wallet lights,
// the player's name and the tier row (tier, progress bar, next tier).
//
// The chosen picture is a file on the player's disk: it is read once per
// change of the preference, within a size bound, and a file that is gone or
// does not decode leaves the plain avatar.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace tlk::widgets::navigation {

class ProgressBarView;

class UserInfo : public QWidget {
public:
    static constexpr int kAvatarWidth = 110;
    static constexpr int kAvatarHeight = 78;
    static constexpr int kPictureRadius = 28;
    // Bytes a chosen picture may take once decoded.
    static constexpr int kAllocationLimitMiB = 64;

    explicit UserInfo(frontend::GlobalStateContainer& container, QWidget* parent = nullptr);

    // The picture at `path`, scaled to cover a `size` box; a null image when
    // the file is missing, undecodable or larger than the allocation limit.
    static QImage readAvatar(const QString& path, QSize size);

    // Whether the chosen picture is drawn over the avatar.
    bool showsPicture() const { return !picture_.isNull(); }
    const QImage& picture() const { return picture_; }
    // The two lights' state as drawn: "green", "orange" or "red".
    const QString& p2pLight() const { return p2pLight_; }
    const QString& walletLight() const { return walletLight_; }
    const QLabel* name() const { return name_; }
    const QLabel* tier() const { return tier_; }
    const QLabel* nextTier() const { return nextTier_; }
    const ProgressBarView* tierBar() const { return tierBar_; }

    // The lights' taps: the dialog for the state they were drawn in.
    void tapP2pLight();
    void tapWalletLight();

private:
    void refresh();
    void loadPicture();

    frontend::GlobalStateContainer& container_;
    QWidget* avatar_;
    QPushButton* p2pButton_;
    QPushButton* walletButton_;
    QLabel* name_;
    QLabel* tier_;
    QLabel* nextTier_;
    ProgressBarView* tierBar_;
    QImage plainAvatar_;
    QImage picture_;
    std::optional<std::optional<QString>> pictureFor_;  // the preference the picture was read for
    QString p2pLight_;
    QString walletLight_;
    QString syncReason_;  // of the snapshot the wallet light was drawn from
};

}  // namespace tlk::widgets::navigation
