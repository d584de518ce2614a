/*
 * Shows how a fight ended and reports to the backend once the player has seen it.
 * `showBattleAftermathDialog` first gathers its data: the fight log entry, the player's profession
 * and name from the store, and the spoils from the backend. It then works out which boat, name and
 * end state belong to the player's side and stacks the rows built by the helpers into one panel.
 * The handlers outlive the call, so they hold copies of the fight's key and spoils, never
 * references into the log entry.
 */
#include "widgets/common_widgets/battle_aftermath_dialog.h"

#include "api/backend.h"
#include "global_state_container.h"
#include "helper/answer.h"
#include "helper/image_cache.h"
#include "helper/string_helper.h"
#include "models/providers/error_provider.h"
#include "models/providers/game_data_provider.h"
#include "models/providers/view_providers.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/battle_spoils_dialog.h"
#include "widgets/common_widgets/sortable_table.h"

#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tlk::widgets::common_widgets {

namespace {

namespace fl = models::providers::fight_log_provider;
using models::backend::combat_spoils::CombatSpoilAsset;
using models::game::battle_log::AtEnd;
using models::game::battle_log::FightLogEntry;

constexpr int kBoatWidth = 90;
constexpr int kAftermathInset = 20;  // left and right of the panel's content
constexpr int kTextRowHeight = 26;
// The table is centred in its box: (555 - 550) / 2 = 2 from the left and (212 - 200) / 2 = 6 from
// the top, so the box's 2 pixel border stays uncovered.
constexpr QSize kTableSize{550, 200};
constexpr QSize kTableBox{555, 212};
const QColor kRowShade(0xEE, 0xEE, 0xEE);

// A missing value reads as empty text, so the callers need no check of their own.
QString text(const std::optional<std::string>& value) { return QString::fromStdString(value.value_or("")); }

// A boat picture, scaled down to fit, turned about its vertical axis for
// the opponent's side.
class BoatPicture : public QWidget {
public:
    BoatPicture(const QString& path, bool mirrored, const QString& objectName)
        : image_(helper::InternalImageCache::instance().getCachedImage(path)->image()) {
        setObjectName(objectName);
        setAccessibleName(path);
        setProperty("mirrored", mirrored);
        // `mirrored` returns a new image, so the turned copy stays in this widget and the cached
        // picture keeps its direction for other users.
        if (mirrored) image_ = image_.mirrored(true, false);
        setFixedSize(kBoatWidth, kBoatWidth);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull()) return;
        // A large picture is fitted into the square with its proportions kept: 180 x 120 becomes
        // 90 x 60, drawn 15 below the top edge.
        QSize shown = image_.size().scaled(size(), Qt::KeepAspectRatio);
        // A picture that already fits keeps its own size, as scaling it up would blur it: 60 x 40
        // is drawn unscaled at (15, 25).
        if (image_.width() <= width() && image_.height() <= height()) shown = image_.size();
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown), image_);
    }

private:
    QImage image_;
};

// Three cells spread across the panel: the player's, an empty middle (or
// `middle`), the opponent's.
QWidget* spreadRow(QWidget* left, QWidget* middle, QWidget* right, const QString& objectName) {
    auto* row = new QWidget;
    row->setObjectName(objectName);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // Four equal stretches, one before each cell and one after the last, share the free width. The
    // gaps are equal, not the cells, so the middle cell is exactly centred only when the outer two
    // are equally wide.
    for (QWidget* cell : {left, middle, right}) {
        layout->addStretch(1);
        layout->addWidget(cell);
    }
    layout->addStretch(1);
    return row;
}

// One line of 16 points, no higher than its glyphs, so that every part
// fits the panel.
QLabel* rowText(const QString& value, const QString& objectName, bool bold = false) {
    QLabel* label = plainLabel(value, dialogFont(16, bold), Qt::AlignCenter, objectName);
    label->setWordWrap(false);
    label->setFixedHeight(kTextRowHeight);
    return label;
}

// One row per shot, in the log's order, the 1st, 3rd… shaded.
QWidget* fightTable(const FightLogEntry& entry) {
    auto* box = new QFrame;
    box->setObjectName("fightBox");
    box->setFixedSize(kTableBox);
    box->setStyleSheet("QFrame#fightBox { background: white; border: 2px solid #004D40; border-radius: 10px; }");
    const Qt::Alignment centred = Qt::AlignCenter;
    // The narrow Actor column first; the others share the rest by the
    // length of their headings, so that each heading fits.
    auto* table = new SortableTable({{.header = "Actor", .sortable = false, .fixedWidth = 70},
                                     {"Damage done", false, 1, centred},
                                     {"Damage to crew ", false, 1.15, centred},
                                     {" Damage taken", false, 1.05, centred}},
                                    -1,
                                    {.fill = Qt::white,
                                     .text = GamePanel::kText,
                                     .stripe = kRowShade,
                                     .firstStripedRow = 0,
                                     .headerPoints = 14,
                                     .cellPoints = 12},
                                    box);
    table->setObjectName("fightTable");
    table->setGeometry(QRect(QPoint((kTableBox.width() - kTableSize.width()) / 2,
                                    (kTableBox.height() - kTableSize.height()) / 2),
                             kTableSize));
    std::vector<TableRow> rows;
    // The conditional yields a temporary optional, which the reference keeps alive. A missing log
    // and a log without rounds both end up as an empty vector, so the loop below simply does not
    // run.
    const auto& rounds = entry.log ? entry.log->rounds : std::nullopt;
    for (const auto& round : rounds.value_or(std::vector<models::game::battle_log::Round>{})) {
        const auto number = [](const std::optional<std::int64_t>& n) {
            return TableCell{QString::number(n.value_or(0)), QImage()};
        };
        // `rows.size()` is taken before the row is added, so the rows are numbered "0", "1", "2"
        // and so on, and no two share a number. Missing figures show as 0.
        rows.push_back({QString::number(rows.size()),
                        {TableCell{text(round.actor), QImage()}, number(round.damageDone),
                         number(round.damageDoneToCrew), number(round.damageTaken)},
                        {}});
    }
    table->setRows(std::move(rows));
    // A fight without shots shows the headings alone.
    if (auto* empty = table->findChild<QLabel*>("emptyTableText")) empty->hide();
    return box;
}

// One side's state at the end, as four lines under each other. Whatever the log leaves out takes a
// default, so an empty `AtEnd` reads "0 HP", "Crew count 0" and "Afloat".
QWidget* endStats(const QString& heading, const AtEnd& end, const QString& objectName) {
    auto* column = new QWidget;
    column->setObjectName(objectName);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(rowText(heading, "heading", true));
    layout->addWidget(rowText(QString::number(end.vehicleHealth.value_or(0)) + " HP", "health"));
    layout->addWidget(rowText("Crew count " + QString::number(end.crewCount.value_or(0)), "crew"));
    layout->addWidget(rowText(end.isSunken.value_or(false) ? "Sunken" : "Afloat", "state"));
    return column;
}

// The spoils of the fight, asked of the backend only when the log lists
// any. An answer that is no list is raised and shows no spoils.
std::vector<CombatSpoilAsset> readSpoils(const FightLogEntry& entry, const std::string& fightKey) {
    // This check spares the backend a question for a fight that moved nothing. The log's own list
    // only decides whether to ask; the cards are made from the backend's answer.
    if (!entry.log || !entry.log->spoils || entry.log->spoils->empty()) return {};
    auto spoils = helper::bareRecord(api::Backend::instance().game().gGetCombatSpoils(QString::fromStdString(fightKey)),
                                     &models::backend::combat_spoils::assetLookupFromJson);
    if (spoils) return std::move(*spoils);
    // A failed read is shown to the user but does not stop the dialog: the caller gets an empty
    // list and leaves out the spoils button.
    frontend::globalStateContainer()
        .read(models::providers::error_provider::errorProvider)
        .raiseErrorWithParams(QString::fromStdString(spoils.error().message()));
    return {};
}

}  // namespace

// Returns null, without ever calling `closed`, when there is no battle. `battle` is held by value,
// which keeps `entry` valid until the function returns, but no longer than that.
OverlayDialog* showBattleAftermathDialog(QWidget* context, std::shared_ptr<fl::BattleData> battle,
                                         fl::FightLogDataNotifier* queue, frontend::LaterScreens::DialogClosed closed) {
    if (!battle) return nullptr;
    auto& store = frontend::globalStateContainer();
    const auto world = store.read(models::providers::view_providers::worldLoopProvider).value();
    const auto snapshot = store.read(models::providers::game_data_provider::gameDataProvider).value();
    const FightLogEntry& entry = battle->fightLogEntry;
    const std::string fightKey = battle->fightKey();
    // Read before any widget is made, so that the panel already knows whether it needs the spoils
    // button.
    const std::vector<CombatSpoilAsset> spoils = readSpoils(entry, fightKey);

    // Anything but "WINNER", a missing value included, counts as a loss. The choices of boat and
    // opponent names below follow this flag, as does the heading of the spoils dialog.
    const bool won = entry.youAre == "WINNER";
    // With no world loaded or no profession set, the player is treated as the fisherman. This flag
    // picks pictures and end states, while `won` picks names; the two are independent, since
    // either profession can win.
    const bool pirate = world && world->proffesion && world->proffesion->code == "PIRATE";
    const QString ownBoat = text(won ? entry.winnerVehicleName : entry.looserVehicleName);
    const QString otherBoat = text(won ? entry.looserVehicleName : entry.winnerVehicleName);
    const QString otherPlayer = text(won ? entry.looserPlayerName : entry.winnerPlayerName);
    // The player's own name comes from the game data, the opponent's from the log. Without game
    // data the row shows "()".
    const QString ownPlayer = text(snapshot ? snapshot->playerUsername : std::nullopt);

    auto* panel = new GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(kAftermathInset, 8, kAftermathInset, 8);
    layout->setSpacing(2);
    QString title = helper::StringHelper::instance().getAppString("battle_aftermath_header");
    // The side goes into the text in lower case with an exclamation mark: "WINNER" replaces "%s"
    // with "winner!".
    title.replace("%s", text(entry.youAre).toLower() + "!");
    // One line that may shrink from 28 to 18 points. With an inset of 20, `battleTitle` keeps 46 +
    // 4 - 20 = 30 free on both sides, which leaves 625 - 40 - 60 = 525 for the text.
    layout->addWidget(battleTitle(title, kAftermathInset, 1, 18));
    layout->addWidget(spreadRow(rowText(ownBoat, "ownBoatName"), rowText({}, "gap"),
                                rowText(otherBoat, "opponentBoatName"), "boatNames"));
    const QString pirateBoat = "assets/constructs/13-pirate-boat.png";
    const QString fishingBoat = "assets/constructs/13-fishing-boat.png";
    // The pictures show the professions, not the real boats: the opponent always gets the one the
    // player does not have, mirrored so that the two face opposite ways.
    layout->addWidget(spreadRow(new BoatPicture(pirate ? pirateBoat : fishingBoat, false, "ownBoat"),
                                plainLabel("V.S.", dialogFont(24, true), Qt::AlignCenter, "versus"),
                                new BoatPicture(pirate ? fishingBoat : pirateBoat, true, "opponentBoat"), "boats"));
    layout->addWidget(spreadRow(rowText("(" + ownPlayer + ")", "ownPlayer"), rowText({}, "gap"),
                                rowText("(" + otherPlayer + ")", "opponentPlayer"), "players"));
    layout->addWidget(fightTable(entry), 0, Qt::AlignHCenter);

    // The log stores the end states by profession, not by winner, so they are matched to the two
    // sides through `pirate`. A missing log or state becomes an empty `AtEnd`.
    const AtEnd pirateEnd = entry.log ? entry.log->pirateAtEnd.value_or(AtEnd{}) : AtEnd{};
    const AtEnd fishermanEnd = entry.log ? entry.log->fishermanAtEnd.value_or(AtEnd{}) : AtEnd{};
    QWidget* ownSide = pirate ? endStats("Pirate end-stats", pirateEnd, "ownStats")
                              : endStats("Fisherman end-stats", fishermanEnd, "ownStats");
    QWidget* otherSide = pirate ? endStats("Fisherman end-stats", fishermanEnd, "opponentStats")
                                : endStats("Pirate end-stats", pirateEnd, "opponentStats");
    layout->addWidget(spreadRow(ownSide, new QWidget, otherSide, "endStats"));
    // Stays null when nothing was moved; the connection further down depends on that.
    QPushButton* spoilsButton = nullptr;
    if (!spoils.empty()) {
        spoilsButton = new QPushButton(helper::StringHelper::instance().getAppString("battle_spoils_button"));
        spoilsButton->setObjectName("spoilsButton");
        spoilsButton->setFont(dialogFont(16, true));
        spoilsButton->setFixedHeight(34);
        spoilsButton->setCursor(Qt::PointingHandCursor);
        spoilsButton->setStyleSheet("QPushButton { color: #004D55; background: transparent; border: 2px solid "
                                    "#004D40; border-radius: 16px; padding: 2px 18px; }");
        layout->addWidget(spoilsButton, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);

    OverlayDialog* dialog =
        DialogHost::of(context).open(panel, {.size = kBattleAftermathDialogSize, .dismissible = false});
    dialog->setObjectName("battleAftermathDialog");
    // The widget that asked for this dialog may be gone by the time the spoils button is pressed.
    // The pointer then reads null and the spoils dialog opens from this dialog instead.
    QPointer<QWidget> caller = context;
    if (spoilsButton)
        QObject::connect(spoilsButton, &QPushButton::clicked, dialog, [caller, dialog, spoils, won] {
            showBattleSpoilsDialog(caller ? caller.data() : dialog, spoils, won);
        });

    QPushButton* close = addBattleCloseButton(dialog);
    // Becomes null if the queue is destroyed while the dialog is open, and is null from the start
    // for a battle that was never queued.
    QPointer<fl::FightLogDataNotifier> battles = queue;
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog, battles, fightKey] {
        // A further click while the dialog is already closing must not remove and finish the fight
        // a second time.
        if (dialog->isClosing()) return;
        // The battle leaves the queue before the backend is told, so it is gone even when that
        // call fails. A failure is only logged, and the dialog closes either way.
        if (battles) battles->removeBattle(fightKey);
        // The backend offers the vehicle's next fight once this one is
        // finished; what it answers changes nothing here.
        if (auto done = api::Backend::instance().game().gFinishCombat(QString::fromStdString(fightKey)); !done)
            qWarning().noquote() << "TideLurker: finishing fight" << QString::fromStdString(fightKey)
                                 << "failed:" << QString::fromStdString(done.error().message());
        dialog->close();
    });
    // An empty callback is not connected, as calling it would throw. The connection belongs to the
    // dialog, and the value the signal carries is dropped.
    if (closed) QObject::connect(dialog, &OverlayDialog::closed, [closed](const QVariant&) { closed(); });
    return dialog;
}

void registerBattleAftermathDialog(frontend::LaterScreens& screens) {
    // The arguments go by position: the battle, the queue as a `QObject*`, the callback. `value`
    // gives an invalid variant past the end of the list, so a missing battle means no dialog,
    // while a missing queue or callback is simply not used. An object of another type also counts
    // as no queue.
    screens.registerDialog(frontend::LaterScreens::kBattleAftermathDialog, [](QWidget* c, const QVariantList& a) {
        auto* queue = dynamic_cast<fl::FightLogDataNotifier*>(a.value(1).value<QObject*>());
        showBattleAftermathDialog(c, a.value(0).value<std::shared_ptr<fl::BattleData>>(), queue,
                                  a.value(2).value<frontend::LaterScreens::DialogClosed>());
    });
}

}  // namespace tlk::widgets::common_widgets
