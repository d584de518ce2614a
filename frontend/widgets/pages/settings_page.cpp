/*
 * Builds the settings screen as three white cards of tiles and ties them to the stored
 * preferences, the game snapshot, the volume provider and the audio player. User actions run
 * through small handlers that write to these, and refresh() copies the current values back into
 * the widgets when a watched source changes. refresh() must not set off a handler in turn, so the
 * switches are wired to clicked and the slider is updated with its signals blocked. The wallet
 * tile goes through a passphrase dialog before the wallet data appears.
 */
#include "widgets/pages/settings_page.h"

#include "api/fetch_data_api.h"
#include "helper/image_cache.h"
#include "helper/string_helper.h"
#include "later_screens.h"
#include "models/backend/a_loop.h"
#include "models/backend/settings_wallet_data.h"
#include "models/providers/error_provider.h"
#include "models/providers/game_data_provider.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/own_style.h"
#include "widgets/pages/wallet_data_dialogs.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <functional>

namespace tlk::widgets::pages {

namespace cw = common_widgets;
namespace wd = models::backend::settings_wallet_data;

namespace {

const QColor kTeal(0x00, 0x4D, 0x40);
const QColor kSubtitleGrey(0x61, 0x61, 0x61);

// A switch drawn as a pill with a knob: teal when on, grey when off.
class ToggleSwitch : public QAbstractButton {
public:
    explicit ToggleSwitch(const QString& objectName) {
        setObjectName(objectName);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(48, 26);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(isChecked() ? QColor(0x00, 0x96, 0x88) : QColor(0xBD, 0xBD, 0xBD));
        // Trimming 3 px above and below the 26 px height leaves a 20 px pill, whose 10 px radius
        // gives fully round ends.
        p.drawRoundedRect(rect().adjusted(0, 3, 0, -3), 10, 10);
        p.setBrush(Qt::white);
        // The knob is 26 - 4 = 22 px wide with a 2 px gap at the edge: it starts at x = 2 when off
        // and at 48 - 22 - 2 = 24 when on.
        const int knob = height() - 4;
        p.drawEllipse(QRect(isChecked() ? width() - knob - 2 : 2, 2, knob, knob));
    }
};

// A drawn leading icon for the tiles that have no picture of their own.
class DrawnIcon : public QWidget {
public:
    // The function is called unchecked on each paint, so it must not be empty. It works in plain
    // widget pixels: resizing the widget, as Tile does with its leading widget, does not scale the
    // picture.
    DrawnIcon(std::function<void(QPainter&)> draw) : draw_(std::move(draw)) { setFixedSize(50, 50); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(kTeal, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        draw_(p);
    }

private:
    std::function<void(QPainter&)> draw_;
};

DrawnIcon* keyIcon() {
    return new DrawnIcon([](QPainter& p) {
        p.drawEllipse(QRectF(8, 17, 16, 16));
        p.drawLine(24, 25, 42, 25);
        p.drawLine(36, 25, 36, 32);
        p.drawLine(41, 25, 41, 30);
    });
}

DrawnIcon* boltIcon() {
    return new DrawnIcon([](QPainter& p) {
        QPainterPath bolt;
        bolt.moveTo(29, 6);
        bolt.lineTo(14, 28);
        bolt.lineTo(25, 28);
        bolt.lineTo(21, 44);
        bolt.lineTo(37, 21);
        bolt.lineTo(26, 21);
        // Joins the last point back to (29, 6), so the teal pen outlines the whole shape.
        bolt.closeSubpath();
        p.setBrush(QColor(0xFF, 0xC1, 0x07));
        p.drawPath(bolt);
    });
}

// One row of a section: a leading picture, a title, an optional subtitle
// and a trailing control. A click on a plain tile runs its action.
class Tile : public QWidget {
public:
    // The leading widget and the labels become children of the tile when its layouts take them. An
    // empty action leaves the tile without a hand cursor or a response to clicks.
    Tile(const QString& objectName, QWidget* leading, const QString& title, std::function<void()> action = {})
        : action_(std::move(action)) {
        setObjectName(objectName);
        setAttribute(Qt::WA_StyledBackground);
        setMinimumHeight(70);
        if (action_) setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 8, 16, 8);
        row->setSpacing(16);
        leading->setFixedWidth(SettingsPage::kLeadingWidth);
        leading->setFixedHeight(SettingsPage::kLeadingWidth);
        row->addWidget(leading);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        title_ = cw::plainLabel(title, cw::dialogFont(15, true), Qt::AlignLeft, "title");
        title_->setWordWrap(false);
        // A disabled tile's title greys, in the subtitles' grey that reads.
        QPalette palette = title_->palette();
        palette.setColor(QPalette::Disabled, QPalette::WindowText, kSubtitleGrey);
        title_->setPalette(palette);
        texts->addWidget(title_);
        subtitle_ = cw::plainLabel(QString(), cw::dialogFont(12), Qt::AlignLeft, "subtitle");
        subtitle_->setWordWrap(false);
        common_widgets::setOwnStyle(subtitle_, "color: " + kSubtitleGrey.name() + ";");
        subtitle_->hide();
        texts->addWidget(subtitle_);
        row->addLayout(texts, 1);
        trailing_ = new QHBoxLayout;
        trailing_->setSpacing(8);
        row->addLayout(trailing_);
    }

    QLabel* subtitle() const { return subtitle_; }
    void addTrailing(QWidget* widget) { trailing_->addWidget(widget); }
    void setSubtitle(const std::optional<QString>& text) {
        subtitle_->setVisible(text.has_value());
        subtitle_->setText(text.value_or(QString()));
    }

protected:
    // Runs the action on release, and only if the pointer is still inside, so dragging off the
    // tile cancels the click. A click on a ToggleSwitch in the tile is accepted by the button and
    // does not arrive here, so it toggles once, not twice.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && isEnabled() && action_ && rect().contains(event->position().toPoint()))
            action_();
    }

private:
    std::function<void()> action_;
    QLabel* title_;
    QLabel* subtitle_;
    QHBoxLayout* trailing_;
};

QLabel* sectionTitle(const QString& objectName) {
    QLabel* label = cw::plainLabel(QString(), cw::dialogFont(16, true), Qt::AlignLeft, objectName);
    common_widgets::setOwnStyle(label, "color: #004D40; padding: 16px 8px 6px 8px;");
    return label;
}

// A section's white card holding its tiles, one line between each two.
QWidget* sectionCard(std::initializer_list<QWidget*> tiles) {
    auto* card = new QWidget;
    card->setObjectName("section");
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(
        "QWidget#section { background: white; border: 2px solid #004D40; border-radius: 16px; }"
        "QWidget#section > QWidget { background: transparent; }");
    auto* column = new QVBoxLayout(card);
    // The margin equals the 2 px border, so the tiles do not cover it.
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(0);
    // A line goes before each tile but the first, so three tiles get two lines and none trails at
    // the end.
    bool first = true;
    for (QWidget* tile : tiles) {
        if (!first) {
            auto* line = new QFrame;
            line->setFixedHeight(1);
            // The line needs a style of its own because the card's rule makes its direct children
            // transparent.
            common_widgets::setOwnStyle(line, "background: #B2DFDB; border: none;");
            column->addWidget(line);
        }
        first = false;
        column->addWidget(tile);
    }
    return card;
}

}  // namespace

// The widgets that refresh() touches are created before the sources are connected at the end.
// Tiles and controls start without a parent and are adopted by the layouts they are added to.
SettingsPage::SettingsPage(frontend::GlobalStateContainer& container, frontend::BackgroundAudio& audio,
                           Options options, api::Backend& backend, QWidget* parent)
    : QWidget(parent),
      container_(container),
      audio_(audio),
      options_(std::move(options)),
      backend_(backend),
      prefs_(container.read(models::providers::preferences::sharedPrefsProvider)) {
    setObjectName("settingsPage");
    // A caller can supply its own picker through the options; otherwise a file dialog is used,
    // whose empty path on cancel becomes nullopt so that chooseAvatar() keeps the old avatar.
    if (!options_.chooseAvatar) {
        options_.chooseAvatar = [](QWidget* parent) -> std::optional<QString> {
            QString path = QFileDialog::getOpenFileName(parent, "Select new avatar image", QString(),
                                                        "Images (*.jpg *.png)");
            if (path.isEmpty()) return std::nullopt;
            return path;
        };
    }
    // A QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("QWidget#settingsPage { background: #E0F7FA; }");

    auto picture = [](const char* path) { return new cw::PictureView(path, "leading"); };

    auto* userTile = new Tile("usernameTile", picture("assets/buttons/username-btn.png"), "Username");
    userTile->setEnabled(false);
    userName_ = userTile->subtitle();

    auto* avatarTile = new Tile("avatarTile", picture("assets/buttons/avatar-btn.png"), "Set avatar image",
                                [this] { chooseAvatar(); });
    avatarPath_ = avatarTile->subtitle();
    clearAvatar_ = cw::imageButton("assets/buttons/close-x.png", 30, "clearAvatar");
    avatarTile->addTrailing(clearAvatar_);
    connect(clearAvatar_, &QPushButton::clicked, this, [this] { clearAvatar(); });

    auto* autoReleaseTile = new Tile("autoReleaseTile", picture("assets/buttons/auto-release.png"),
                                     "Auto release settings", [this] { openAutoRelease(); });

    mute_ = new ToggleSwitch("muteSwitch");
    // A click on the row calls click() on the switch, so it takes the same path as pressing the
    // switch itself: toggle, clicked, setMuted().
    auto* muteTile = new Tile("muteTile", picture("assets/buttons/volume-off-btn.png"), "Mute audio",
                              [this] { mute_->click(); });
    muteTile->addTrailing(mute_);
    // Listens to clicked, not toggled: when setChecked() in refresh() changes the state it emits
    // toggled, which would then write the volume preference back.
    connect(mute_, &QAbstractButton::clicked, this, [this](bool on) { setMuted(on); });

    slider_ = new QSlider(Qt::Horizontal);
    slider_->setObjectName("volumeSlider");
    slider_->setRange(0, kSliderSteps);
    slider_->setFixedWidth(kSliderWidth);
    auto* volumeTile = new Tile("volumeTile", picture("assets/buttons/volume-btn.png"), "Volume");
    volumeTile->addTrailing(slider_);
    volumeText_ = volumeTile->subtitle();
    connect(slider_, &QSlider::valueChanged, this, [this](int value) { onSliderChanged(value); });
    // A drag changes the audible volume as it moves, but the preference is written once, on
    // release.
    connect(slider_, &QSlider::sliderReleased, this, [this] { storeVolume(slider_->value()); });

    auto* aboutTile =
        new Tile("aboutTile", picture("assets/buttons/information-i.png"), "About", [this] { showAbout(); });
    aboutTile->setSubtitle(QString("TideLurker"));
    auto* walletTile = new Tile("walletDataTile", keyIcon(), "Show Wallet Data", [this] { showWalletData(); });
    quickBattle_ = new ToggleSwitch("quickBattleSwitch");
    auto* quickTile = new Tile("quickBattleTile", boltIcon(), "Quick battle", [this] { quickBattle_->click(); });
    quickTile->addTrailing(quickBattle_);
    connect(quickBattle_, &QAbstractButton::clicked, this, [this](bool on) { setQuickBattle(on); });

    auto* content = new QWidget;
    content->setObjectName("settingsContent");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(40, 10, 40, 30);
    column->setSpacing(0);
    versionTitle_ = sectionTitle("versionTitle");
    column->addWidget(versionTitle_);
    column->addWidget(sectionCard({userTile, avatarTile, autoReleaseTile}));
    QLabel* audioTitle = sectionTitle("audioTitle");
    audioTitle->setText("Audio");
    column->addWidget(audioTitle);
    column->addWidget(sectionCard({muteTile, volumeTile}));
    QLabel* aboutTitle = sectionTitle("aboutTitle");
    aboutTitle->setText("About");
    column->addWidget(aboutTitle);
    column->addWidget(sectionCard({aboutTile, walletTile, quickTile}));
    column->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setObjectName("settingsScroll");
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet("QScrollArea, QWidget#settingsContent { background: transparent; }");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    connect(&prefs_, &frontend::ObservableBase::changed, this, [this] { refresh(); });
    connect(&container_.read(models::providers::game_data_provider::gameDataProvider),
            &frontend::ObservableBase::changed, this, [this] { refresh(); });
    frontend::watch(container_.read(currentVolumeProvider), this, [this] { refresh(); });
}

// Pulls the shown values again from their sources, so it can be run repeatedly. A missing version,
// snapshot or user name becomes empty text.
void SettingsPage::refresh() {
    versionTitle_->setText(backend_.game().getAppVersionString().value_or(QString()));
    const auto& snapshot = container_.read(models::providers::game_data_provider::gameDataProvider).value();
    userName_->setText(snapshot ? QString::fromStdString(snapshot->playerUsername.value_or(std::string())) : QString());
    // Tile hides its subtitle at creation, so it has to be shown here, even when the text is
    // empty.
    userName_->show();

    const std::optional<QString> avatar = prefs_.avatarImg();
    avatarPath_->setVisible(avatar.has_value());
    avatarPath_->setText(avatar.value_or(QString()));
    clearAvatar_->setVisible(avatar.has_value());

    // The switch has no stored flag of its own: it stands for a stored volume of 0, so storing 0
    // from the slider turns it on at the next refresh as well.
    mute_->setChecked(prefs_.volume() == 0);
    quickBattle_->setChecked(prefs_.quickBattle());

    // Rounding matters because the volume is a fraction: 0.29 * 100 gives 28.999... in doubles,
    // and truncation would pull a slider with 100 steps from 29 back to 28.
    const int position = static_cast<int>(std::lround(container_.read(currentVolumeProvider).value() * kSliderSteps));
    if (slider_->value() != position) {
        // Without the blocker setValue() would call onSliderChanged(), which sets the provider and
        // the audio again and may store the volume.
        const QSignalBlocker quiet(slider_);
        slider_->setValue(position);
    }
    // The text is taken from the slider's position rather than the provider's fraction, so the two
    // agree. If there were 1000 steps, ten would make one percent and position 450 would read 45
    // %.
    volumeText_->setText(QString::number(slider_->value() / (kSliderSteps / 100)) + " %");
    volumeText_->show();
}

// refresh() watches the provider that is set here; it rounds the fraction back to the same
// position, so a drag is not disturbed.
void SettingsPage::onSliderChanged(int value) {
    const double volume = static_cast<double>(value) / kSliderSteps;
    container_.read(currentVolumeProvider).set(volume);
    audio_.setVolume(volume);
    // A click on the track or a key moves it without a drag to end.
    if (!slider_->isSliderDown()) storeVolume(value);
}

void SettingsPage::storeVolume(int value) { prefs_.setVolume(static_cast<double>(value) / kSliderSteps); }

void SettingsPage::chooseAvatar() {
    // No path means that nothing was chosen, and the stored avatar stays. The path label is
    // updated by refresh(), not from here.
    if (std::optional<QString> path = options_.chooseAvatar(this)) prefs_.setAvatarImg(*path);
}

void SettingsPage::clearAvatar() { prefs_.setAvatarImg(std::nullopt); }

void SettingsPage::openAutoRelease() {
    // A failed load is logged by the loader; the dialog opens on what is there.
    (void)api::FetchDataApi(container_, backend_).getAutoReleaseData();
    frontend::LaterScreens::instance().openDialog(frontend::LaterScreens::kAutoReleaseDialog, this);
}

void SettingsPage::setMuted(bool muted) {
    if (muted) {
        audio_.setVolume(0);
        prefs_.setVolume(0);
        return;
    }
    // lastVolume() is read before setVolume() changes the same preferences object, and the one
    // value goes to both audio and preferences so that they match.
    const double last = prefs_.lastVolume();
    audio_.setVolume(last);
    prefs_.setVolume(last);
}

void SettingsPage::showAbout() {
    cw::showAboutAppDialog(this, helper::StringHelper::instance().getAppString("about_app"));
}

void SettingsPage::setQuickBattle(bool on) { prefs_.setQuickBattle(on); }

void SettingsPage::showWalletData() {
    // The dialog answers later through closed, with its outcome as text. Only the success outcome
    // leads on to the wallet rows; the other two get a message, and a result equal to none of the
    // three opens nothing.
    cw::OverlayDialog* dialog = showWalletPassphraseDialog(this, backend_);
    connect(dialog, &cw::OverlayDialog::closed, this, [this](const QVariant& result) {
        const QString outcome = result.toString();
        const auto& strings = helper::StringHelper::instance();
        if (outcome == kPassphraseEmpty)
            cw::showInfoDialog(this, strings.getAppString("empty_passphrase_header"),
                               strings.getAppString("empty_passphrase_content"));
        else if (outcome == kPassphraseFailure)
            cw::showInfoDialog(this, strings.getAppString("wrong_passphrase_header"),
                               strings.getAppString("wrong_passphrase_content"));
        else if (outcome == kPassphraseSuccess)
            showWalletRows();
    });
}

void SettingsPage::raiseError(const QString& text) {
    container_.read(models::providers::error_provider::errorProvider).raiseErrorWithParams(text);
}

void SettingsPage::showWalletRows() {
    // Nothing from the passphrase dialog is handed on: the call gets just the page, the backend
    // and the error provider.
    showPlayersWalletData(this, backend_, container_.read(models::providers::error_provider::errorProvider));
}

}  // namespace tlk::widgets::pages
