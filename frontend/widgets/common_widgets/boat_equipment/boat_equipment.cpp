/*
 * Shows what is fitted in each slot of a boat and lets the player fit, replace or remove parts.
 * The boat and the lists of free parts live in providers: `load` fills them, and
 * `BoatEquipmentList` rebuilds its whole content whenever the boat's notifier changes. A click on
 * a square goes through the callbacks in its `Spec` to the list, which either opens the chooser or
 * asks the backend at once. After a change the backend accepted, the boat is read again, so the
 * squares and figures follow its answer and are not edited in place.
 */
#include "widgets/common_widgets/boat_equipment/boat_equipment.h"

#include "api/backend.h"
#include "helper/answer.h"
#include "helper/image_cache.h"
#include "helper/numbers.h"
#include "helper/string_helper.h"
#include "later_screens.h"
#include "models/providers/error_provider.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/common_dialogs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tlk::widgets::common_widgets::boat_equipment {

namespace {

constexpr QRgb kAmber = 0xFFFCCD63;
constexpr int kRemoveSize = 30;
constexpr int kAddSize = 20;
constexpr int kRadarSize = 38;

QString appString(const char* key) { return helper::StringHelper::instance().getAppString(key); }

QString text(const std::optional<std::string>& value) { return QString::fromStdString(value.value_or("")); }

// This reader and the three after it are free functions of one signature, so that `makeList` can
// take each of them as a template argument.
Result<QString> readWeapons(const QString& at) {
    return api::Backend::instance().inventory().gGetInventoryOfWeaponEquipment(at);
}
Result<QString> readHull(const QString& at) {
    return api::Backend::instance().inventory().gGetInventoryOfHullEquipment(at);
}
Result<QString> readCargo(const QString& at) {
    return api::Backend::instance().inventory().gGetInventoryOfCargoEquipment(at);
}
Result<QString> readEngines(const QString& at) {
    return api::Backend::instance().inventory().gGetInventoryOfEngineEquipment(at);
}

// A provider is given a plain factory function, which cannot carry a reader along. Making the
// reader a template argument gives each kind its own factory; the container is not needed.
template <EquipListNotifier::Reader Read>
std::unique_ptr<EquipListNotifier> makeList(frontend::GlobalStateContainer&) {
    return std::make_unique<EquipListNotifier>(Read);
}

void raiseError(const QString& message) {
    frontend::globalStateContainer()
        .read(models::providers::error_provider::errorProvider)
        .raiseErrorWithParams(message);
}

QString errorText(const Error& error) { return QString::fromStdString(error.message()); }

// The part records of one kind with a slot number.
template <class Part>
const Part* partInSlot(const std::shared_ptr<std::vector<Part>>& parts, std::int64_t slot) {
    // Null stands for both "no list" and "nothing in this slot". A part without a slot number
    // counts as slot 0, which the squares, numbered from 1, never ask for; if two parts share a
    // slot, the first is used. The result points into the vector and must not be kept after the
    // boat is replaced.
    if (!parts) return nullptr;
    const auto it = std::find_if(parts->begin(), parts->end(),
                                 [slot](const Part& part) { return part.slotId.value_or(0) == slot; });
    return it == parts->end() ? nullptr : &*it;
}

// Builds a new vector and leaves the given one alone, because the boat still on show shares it. A
// part goes only if both slot and code match: with code "a" in slots 1 and 2, removing "a" from
// slot 2 keeps the one in slot 1. Parts without a base record are kept.
template <class Part>
std::shared_ptr<std::vector<Part>> withoutPart(const std::shared_ptr<std::vector<Part>>& parts, std::int64_t slot,
                                               const std::string& code) {
    if (!parts) return parts;
    auto kept = std::make_shared<std::vector<Part>>();
    for (const Part& part : *parts) {
        const bool match = part.slotId.value_or(0) == slot && part.base && part.base->code.value_or("") == code;
        if (!match) kept->push_back(part);
    }
    return kept;
}

// The short text under a fitted part, chosen by the type held in the variant; missing numbers show
// as 0, so an engine without a base record reads "Lvl 0". A type added to `SlotPart` needs an
// overload here too.
QString partCaption(const SlotPart& part) {
    struct Caption {
        QString operator()(std::monostate) const { return {}; }
        QString operator()(const wl::Weapon& w) const {
            return "+" + QString::number(w.attackPoints.value_or(0)) + " / " +
                   helper::defaultDecimalText(w.accuracy.value_or(0));
        }
        QString operator()(const wl::HullPlate& h) const { return "+" + QString::number(h.defensePoints.value_or(0)); }
        QString operator()(const wl::ExpansionPlate& e) const {
            return "+" + QString::number(e.inventoryBonus.value_or(0));
        }
        QString operator()(const wl::Engine& e) const {
            return "Lvl " + QString::number(e.base ? e.base->level.value_or(0) : 0);
        }
    };
    return std::visit(Caption{}, part);
}

QLabel* lineLabel(const QString& value, const QString& name, Qt::Alignment alignment = Qt::AlignLeft) {
    QLabel* label = plainLabel(value, dialogFont(13, true), alignment | Qt::AlignVCenter, name);
    label->setWordWrap(false);
    return label;
}

// A caption line over a row of squares: the kind on the left, its figure on
// the right.
QHBoxLayout* headingLine(QLabel* left, QLabel* right) {
    auto* line = new QHBoxLayout;
    line->addWidget(left);
    line->addStretch(1);
    line->addWidget(right);
    return line;
}

}  // namespace

const frontend::Provider<VehicleEquipNotifier> vehicleEquipProvider{
    "vehicleEquipProvider", &frontend::makeDefault<VehicleEquipNotifier>};
const frontend::Provider<EquipListNotifier> weaponEquipProvider{"weaponEquipProvider", &makeList<&readWeapons>};
const frontend::Provider<EquipListNotifier> hullEquipProvider{"hullEquipProvider", &makeList<&readHull>};
const frontend::Provider<EquipListNotifier> cargoEquipProvider{"cargoEquipProvider", &makeList<&readCargo>};
const frontend::Provider<EquipListNotifier> engineEquipProvider{"engineEquipProvider", &makeList<&readEngines>};

// Gives null for kinds that have no list of free parts, such as ammunition and radars. `openEquip`
// and `reloadList` take null as "nothing to do".
const frontend::Provider<EquipListNotifier>* equipListProvider(const QString& kind) {
    if (kind == kind::kWeapon) return &weaponEquipProvider;
    if (kind == kind::kHull) return &hullEquipProvider;
    if (kind == kind::kExpansion) return &cargoEquipProvider;
    if (kind == kind::kEngine) return &engineEquipProvider;
    return nullptr;
}

// Reads the type from the picture's path, so it depends on the file names in `ammoTypeImage`: type
// 1 gives the armor-piercing path and thus "AP", everything else ends as "AI".
QString ammoTypeCaption(const QString& imagePath) {
    return imagePath.contains(QLatin1String("armor-piercing")) ? QStringLiteral("AP") : QStringLiteral("AI");
}

// Only 1 means armor-piercing; 0 and any other number show anti-infantry. `changeAmmoType` tests
// for the same 1, so picture and switch agree.
QString ammoTypeImage(std::int64_t ammoTypeLoaded) {
    return ammoTypeLoaded == 1 ? QStringLiteral("assets/constructs/armor-piercing-ammo.png")
                               : QStringLiteral("assets/constructs/anti-infantry-ammo.png");
}

Status VehicleEquipNotifier::getBoat(const QString& boat) {
    // An answer that cannot be read returns its error before `set` is reached; the caller decides
    // whether the user sees it.
    auto decoded = helper::bareRecord(api::Backend::instance().game().gLoadVehicle(boat), &wl::vehicleFromJson);
    if (!decoded) return fail(decoded.error());
    set(std::make_shared<const wl::Vechicle>(std::move(*decoded)));
    return {};
}

// Takes a part off the boat on show without asking the backend; `callUnEquip` does that first.
// Without a boat, or for a kind other than these three, nothing changes and no rebuild is caused.
void VehicleEquipNotifier::removeItem(const QString& kind, std::int64_t slot, const QString& code) {
    const auto& shown = value();
    if (!shown) return;
    // The shown boat is shared and constant, so the change is made on a copy. The copy shares its
    // part lists with the original until `withoutPart` puts a new one in place.
    auto boat = std::make_shared<wl::Vechicle>(*shown);
    const std::string part = code.toStdString();
    if (kind == kind::kWeapon) boat->weapons = withoutPart(boat->weapons, slot, part);
    else if (kind == kind::kHull) boat->hullPlates = withoutPart(boat->hullPlates, slot, part);
    else if (kind == kind::kExpansion) boat->expansionPlates = withoutPart(boat->expansionPlates, slot, part);
    else return;
    set(std::move(boat));
}

void EquipListNotifier::getEquipment(const QString& location) {
    // On failure the list is cleared, not left as it was, so that `openEquip` cannot offer parts
    // read earlier. The method returns nothing: the reason goes to the log only.
    auto list = helper::bareRecord(read_(location), &ae::availableEquipmentFromJson);
    if (!list) {
        qWarning().noquote() << "TideLurker: the free parts of" << location
                             << "cannot be read:" << errorText(list.error());
        set(std::nullopt);
        return;
    }
    set(std::move(*list));
}

// --- EquipmentSlot ---------------------------------------------------------

EquipmentSlot::EquipmentSlot(Spec spec, QWidget* parent) : QWidget(parent), spec_(std::move(spec)) {
    setObjectName(spec_.kind + "Slot" + QString::number(spec_.slot));
    setFixedSize(kEquipmentSlotSize);
    if (spec_.tap) setCursor(Qt::PointingHandCursor);
    // These two flags and `code` choose between four looks: picture with caption for ammunition or
    // a part, a small picture for a code without a part (a radar), the add sign for an empty slot
    // that can be filled, and a bare square otherwise.
    const bool showsAmmo = spec_.kind == kind::kAmmo && spec_.code;
    const bool hasPart = !std::holds_alternative<std::monostate>(spec_.part);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 3, 4, 3);
    layout->setSpacing(0);
    if (showsAmmo || hasPart) {
        caption_ = showsAmmo ? getAmmoType() : partCaption(spec_.part);
        auto* picture = new PictureView(spec_.image, "image", this);
        layout->addWidget(picture, 1);
        QLabel* caption = plainLabel(caption_, dialogFont(9, true), Qt::AlignCenter, "caption", this);
        caption->setWordWrap(false);
        // Lets clicks on the caption through, so that they count as clicks on the square.
        caption->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(caption);
    } else if (spec_.code) {
        auto* picture = new PictureView(spec_.image, "image", this);
        picture->setFixedSize(kRadarSize, kRadarSize);
        layout->addWidget(picture, 0, Qt::AlignCenter);
    } else if (spec_.showAdd) {
        auto* add = new PictureView("assets/buttons/equip.png", "addSign", this);
        add->setFixedSize(kAddSize, kAddSize);
        layout->addWidget(add, 0, Qt::AlignCenter);
    }
    // `code` only has to be present, not filled: a part whose base record is missing has an empty
    // code and still gets its remove button.
    if (spec_.removable && spec_.code) {
        QPushButton* remove = imageButton("assets/buttons/close-x.png", kRemoveSize, "removeButton", this, kRemoveSize);
        // The button is not in the layout; it is put into the top right corner by hand and raised,
        // so that it lies over the picture.
        remove->move(width() - kRemoveSize, 0);
        remove->raise();
        // The callback can make the list rebuild and drop this very square. That works because
        // `rebuild` defers the deletion, so `spec_` stays valid until the click has been handled.
        connect(remove, &QPushButton::clicked, this, [this] {
            if (spec_.remove) spec_.remove(spec_.kind, spec_.slot, *spec_.code);
        });
    }
}

void EquipmentSlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    // Amber marks a filled slot, white an empty one. The test is whether a code is present, so a
    // part with an empty code is still amber.
    painter.fillPath(box, spec_.code ? QColor::fromRgba(kAmber) : QColor(Qt::white));
    painter.setPen(QPen(GamePanel::kBorder, 1));
    painter.drawPath(box);
}

// Taken here, so that the press does not reach the overlay as a click beside.
void EquipmentSlot::mousePressEvent(QMouseEvent* event) { event->accept(); }

// A click counts when the left button is released over the square; dragging off before letting go
// cancels it. Squares without a `tap`, such as the radars, ignore it.
void EquipmentSlot::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && spec_.tap)
        spec_.tap(spec_.kind, spec_.slot);
}

// --- BoatEquipmentList -----------------------------------------------------

BoatEquipmentList::BoatEquipmentList(QString boat, frontend::GlobalStateContainer& store, QWidget* parent)
    : QWidget(parent), boat_(std::move(boat)), store_(store) {
    setObjectName("boatEquipmentList");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The boat is the only thing watched. A new list of free parts changes nothing on show, as
    // `openEquip` reads it at the moment of the click.
    frontend::watch(store_.read(vehicleEquipProvider), this, [this] { rebuild(); });
}

// Fills the providers before a list widget is made. The boat comes first: if it cannot be read,
// the error is returned and the lists are not asked for. A list that fails does not fail the load;
// its notifier is just left empty.
Status BoatEquipmentList::load(const QString& boat, frontend::GlobalStateContainer& store) {
    if (Status read = store.read(vehicleEquipProvider).getBoat(boat); !read) return read;
    for (const auto* provider : {&cargoEquipProvider, &engineEquipProvider, &hullEquipProvider, &weaponEquipProvider})
        store.read(*provider).getEquipment(boat);
    return {};
}

// Summed here from the fitted weapons, unlike the maximum health and inventory, which come with
// the boat. Weapons of 10, unknown and 15 points give 25; no weapon list gives 0.
std::int64_t BoatEquipmentList::getAttackPower(const wl::Vechicle& boat) {
    std::int64_t sum = 0;
    if (boat.weapons)
        for (const wl::Weapon& weapon : *boat.weapons) sum += weapon.attackPoints.value_or(0);
    return sum;
}

void BoatEquipmentList::rebuild() {
    // The old content may be handling the tap that read the boat again.
    if (content_) {
        // Deletion waits for the event loop, so without hiding it the old content would stay on
        // show and keep its room in the layout beside the new one.
        content_->hide();
        content_->deleteLater();
        content_ = nullptr;
    }
    const auto& boat = store_.read(vehicleEquipProvider).value();
    // Without a boat the widget stays empty until the next change.
    if (!boat) return;
    content_ = buildContent(*boat);
    layout()->addWidget(content_);
}

// Makes the whole content anew from one boat. The parts are copied into the squares' specs, so
// nothing built here refers to `boat` afterwards. The squares' callbacks capture `this`, whose
// child the content becomes in `rebuild`.
QWidget* BoatEquipmentList::buildContent(const wl::Vechicle& boat) {
    auto* content = new QWidget;
    content->setObjectName("equipContent");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    const QString label = boat.base ? text(boat.base->label) : QString();
    column->addWidget(plainLabel(appString("boat_equip_header") + ": " + label, dialogFont(22, true), Qt::AlignCenter,
                                 "header"));

    const SlotTap open = [this](const QString& k, std::int64_t s) { openEquip(k, s); };
    const SlotRemove remove = [this](const QString& k, std::int64_t s, const QString& c) { callUnEquip(k, s, c); };
    const SlotTap ammo = [this](const QString& k, std::int64_t s) { changeAmmoType(k, s); };

    // `part` is null for an empty slot. Both cases keep `open` as their click, so an empty square
    // fits a part and a filled one replaces it; only a filled one can also be cleared.
    auto partSlot = [&](const QString& kind, std::int64_t slot, const auto* part) {
        EquipmentSlot::Spec spec{.slot = slot, .kind = kind, .tap = open};
        if (part) {
            // Set even if the base record is missing, because the presence of a code is what marks
            // the square as filled.
            spec.code = part->base ? text(part->base->code) : QString();
            spec.image = part->base ? text(part->base->image) : QString();
            spec.removable = true;
            spec.remove = remove;
            spec.part = *part;
        }
        return new EquipmentSlot(std::move(spec));
    };
    // Every row of seven squares shares the cannons' columns.
    auto slotGrid = [] {
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(0);
        grid->setVerticalSpacing(4);
        return grid;
    };
    auto slotRow = [&](const QString& kind, const auto& parts) {
        QGridLayout* row = slotGrid();
        // Slots count from 1 and columns from 0, so slot 1 stands in column 0 and slot 7 in column
        // 6. Each slot gets a square, whether or not the boat has a part for it.
        for (std::int64_t n = 1; n <= kSlotCount; ++n)
            row->addWidget(partSlot(kind, n, partInSlot(parts, n)), 0, static_cast<int>(n - 1), Qt::AlignCenter);
        return row;
    };

    column->addLayout(headingLine(lineLabel("Weapons (max 7):", "weaponsCaption"),
                                  lineLabel("Total attack points: " + QString::number(getAttackPower(boat)),
                                            "attackPoints", Qt::AlignRight)));
    QGridLayout* cannons = slotGrid();
    // Each column holds a cannon in row 0 and its ammunition in row 1, which ties the two together
    // by slot number.
    for (std::int64_t n = 1; n <= kSlotCount; ++n) {
        const wl::Weapon* cannon = partInSlot(boat.weapons, n);
        const int col = static_cast<int>(n - 1);
        cannons->addWidget(partSlot(kind::kWeapon, n, cannon), 0, col, Qt::AlignCenter);
        // Without a cannon the ammunition square stays bare: no code, no add sign and no click,
        // since there is nothing to load.
        EquipmentSlot::Spec spec{.slot = n, .kind = kind::kAmmo, .showAdd = false};
        if (cannon) {
            // A cannon that names no loaded type counts as type 0 and shows anti-infantry. The
            // code is the number as text; its presence makes the square show the picture and
            // caption.
            const std::int64_t loaded = cannon->ammoTypeLoaded.value_or(0);
            spec.code = QString::number(loaded);
            spec.image = ammoTypeImage(loaded);
            spec.tap = ammo;
        }
        cannons->addWidget(new EquipmentSlot(std::move(spec)), 1, col, Qt::AlignCenter);
    }
    column->addLayout(cannons);

    column->addLayout(headingLine(
        lineLabel("Hull plates:", "hullCaption"),
        lineLabel("Max health: " + QString::number(boat.maxHealth.value_or(0)), "maxHealth", Qt::AlignRight)));
    column->addLayout(slotRow(kind::kHull, boat.hullPlates));
    column->addLayout(headingLine(lineLabel("Expansion plates:", "expansionCaption"),
                                  lineLabel("Max inventory: " + QString::number(boat.maxInventoryCapacity.value_or(0)),
                                            "maxInventory", Qt::AlignRight)));
    column->addLayout(slotRow(kind::kExpansion, boat.expansionPlates));

    // The engine can be replaced, never taken out; a boat without one shows
    // the empty square that opens the engine chooser.
    EquipmentSlot::Spec engine{.slot = 1, .kind = kind::kEngine, .tap = open};
    if (boat.engine) {
        // An engine without a slot number is taken to be in slot 1, the same slot the empty square
        // uses, so the backend is always given a number.
        engine.slot = boat.engine->slotId.value_or(1);
        engine.code = boat.engine->base ? text(boat.engine->base->code) : QString();
        engine.image = boat.engine->base ? text(boat.engine->base->image) : QString();
        engine.part = *boat.engine;
    }
    // The radars are for display only, so they get no click. The image is passed in either case,
    // but the square draws it only with a code; an absent radar is a plain white square.
    auto radar = [](bool present, const char* code, const char* image) {
        EquipmentSlot::Spec spec{.kind = kind::kRadar, .image = image, .showAdd = false};
        if (present) spec.code = code;
        return new EquipmentSlot(std::move(spec));
    };
    EquipmentSlot* fishRadar =
        radar(boat.hashFishRaddar.value_or(false), "fish-radar", "assets/constructs/res-fish-radar.png");
    // Both radars have the same kind and slot, so the square's constructor gives them the same
    // object name; these names tell them apart.
    fishRadar->setObjectName("fishRadarSlot");
    EquipmentSlot* shipRadar =
        radar(boat.hashShipRaddar.value_or(false), "ship-radar", "assets/constructs/res-ship-radar.png");
    shipRadar->setObjectName("shipRadarSlot");

    auto* lower = new QGridLayout;
    lower->setHorizontalSpacing(0);
    lower->setVerticalSpacing(2);
    lower->addWidget(lineLabel("Engine:", "engineCaption", Qt::AlignCenter), 0, 0, Qt::AlignCenter);
    lower->addWidget(lineLabel("Fish radar:", "fishRadarCaption", Qt::AlignCenter), 0, 1, Qt::AlignCenter);
    lower->addWidget(lineLabel("Ship radar:", "shipRadarCaption", Qt::AlignCenter), 0, 2, Qt::AlignCenter);
    lower->addWidget(new EquipmentSlot(std::move(engine)), 1, 0, Qt::AlignCenter);
    lower->addWidget(fishRadar, 1, 1, Qt::AlignCenter);
    lower->addWidget(shipRadar, 1, 2, Qt::AlignCenter);
    // A boat without an engine, or an engine without a modifier, leaves the figure blank instead
    // of claiming a speed of 0.
    const QString speed = boat.engine && boat.engine->speedModifier
                              ? helper::defaultDecimalText(*boat.engine->speedModifier)
                              : QString();
    lower->addWidget(lineLabel("Boat speed: " + speed, "boatSpeed"), 1, 3, Qt::AlignLeft | Qt::AlignVCenter);
    // The three squares' columns are at least 130 wide each, which puts the speed text 390 or more
    // from the left; that column takes what remains.
    lower->setColumnStretch(3, 1);
    lower->setColumnMinimumWidth(0, 130);
    lower->setColumnMinimumWidth(1, 130);
    lower->setColumnMinimumWidth(2, 130);
    column->addLayout(lower);
    column->addStretch(1);
    return content;
}

// Opens the chooser for one slot from the list read earlier, without asking the backend again. A
// missing list, whether it failed or was left out of the answer, gives a message; a list that is
// present but has no entries still opens the chooser.
void BoatEquipmentList::openEquip(const QString& kind, std::int64_t slot) {
    const auto* provider = equipListProvider(kind);
    if (!provider) return;
    const auto& items = store_.read(*provider).value();
    if (!items || !items->items) {
        // Needs an entry for each kind `equipListProvider` knows. A kind missing here would give a
        // null key to `appString`; kinds without a provider have already returned above.
        static const QHash<QString, const char*> messages{{kind::kWeapon, "boat_equip_no_weapon"},
                                                          {kind::kHull, "boat_equip_no_hull_plates"},
                                                          {kind::kExpansion, "boat_equip_no_expansion_plates"},
                                                          {kind::kEngine, "boat_equip_no_engine"}};
        showInfoDialog(this, appString("boat_equip_no_item_header"), appString(messages.value(kind)));
        return;
    }
    showSlotItemsDialog(this, *items, slot, kind,
                        [this](OverlayDialog* chooser, const QString& k, std::int64_t s, const QString& code) {
                            callEquip(chooser, k, s, code);
                        });
}

void BoatEquipmentList::callEquip(OverlayDialog* chooser, const QString& kind, std::int64_t slot,
                                  const QString& code) {
    // The chooser closes before the backend is asked, so it is gone even if the backend refuses;
    // the error then shows over the boat's own dialog.
    if (chooser) chooser->close();
    const Status equipped = helper::bareAnswer(
        api::Backend::instance().game().gEquipVehicleSlot(boat_, kind, static_cast<int>(slot), code));
    if (!equipped) {
        raiseError(errorText(equipped.error()));
        return;
    }
    // Both reads are needed: fitting a part changes the boat and also which parts of this kind are
    // free. After a refusal neither is read, as nothing has changed.
    reloadBoat();
    reloadList(kind);
}

// Removes a part in the backend first and on show only after it agrees, so a refusal leaves the
// square as it was. Engines do not come this way, as their square has no remove button.
void BoatEquipmentList::callUnEquip(const QString& kind, std::int64_t slot, const QString& code) {
    const Status removed = helper::bareAnswer(
        api::Backend::instance().game().gUnEquipVehicleSlot(boat_, kind, static_cast<int>(slot), code));
    if (!removed) {
        raiseError(errorText(removed.error()));
        return;
    }
    reloadList(kind);
    // Empties the square at once from the data at hand. If the read after it fails, the removed
    // part is still gone from the screen; if it succeeds, it also brings the new maximum health
    // and inventory.
    store_.read(vehicleEquipProvider).removeItem(kind, slot, code);
    reloadBoat();
}

// Switches a cannon between the two types without a chooser. The boat is looked up at the time of
// the click, so a slot whose cannon has gone meanwhile does nothing.
void BoatEquipmentList::changeAmmoType(const QString&, std::int64_t slot) {
    const auto& boat = store_.read(vehicleEquipProvider).value();
    if (!boat) return;
    const wl::Weapon* cannon = partInSlot(boat->weapons, slot);
    if (!cannon) return;
    // Names the type to load, not the loaded one: 1 asks for anti-infantry, and 0, missing or any
    // other number asks for armor-piercing.
    const QString next = cannon->ammoTypeLoaded.value_or(0) == 1 ? QStringLiteral("anti-infantry-ammo")
                                                                  : QStringLiteral("armor-piercing-ammo");
    const Status changed = helper::bareAnswer(
        api::Backend::instance().game().gEquipVehicleSlot(boat_, kind::kAmmo, static_cast<int>(slot), next));
    if (!changed) {
        raiseError(errorText(changed.error()));
        return;
    }
    // Only the boat is read again, because ammunition has no list of free parts.
    reloadBoat();
}

void BoatEquipmentList::reloadBoat() {
    // The part change has already gone through at this point, so a failure here is raised to the
    // user but undoes nothing.
    if (Status read = store_.read(vehicleEquipProvider).getBoat(boat_); !read) raiseError(errorText(read.error()));
}

void BoatEquipmentList::reloadList(const QString& kind) {
    if (const auto* provider = equipListProvider(kind)) store_.read(*provider).getEquipment(boat_);
}

// --- The chooser -------------------------------------------------------------

SlotListItem::SlotListItem(const ae::EquipItem& item, std::function<void(const QString&)> tap, QWidget* parent)
    : QWidget(parent), code_(text(item.code)), tap_(std::move(tap)) {
    // The code is copied out of the item, so the tile does not depend on the list it was made
    // from; a later read may replace that list while the chooser is open.
    setObjectName("slotItem_" + code_);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(2);
    layout->addWidget(new PictureView(text(item.image), "image", this), 1);
    // The name may take two lines and shrinks from 11 down to 8 points to fit the tile.
    auto* label = new AutoSizeLabel(text(item.label), 11, 8, 2, this);
    label->setObjectName("label");
    label->setFont(dialogFont(11, true));
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(label);
}

void SlotListItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    painter.fillPath(card, Qt::white);
    painter.setPen(QPen(GamePanel::kBorder, 1));
    painter.drawPath(card);
}

// Accepting the press keeps it from the overlay, as in `EquipmentSlot`, and makes this tile the
// one that receives the release.
void SlotListItem::mousePressEvent(QMouseEvent* event) { event->accept(); }

void SlotListItem::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && tap_) tap_(code_);
}

SlotItemsList::SlotItemsList(const ae::AvailableEquipment& items, std::function<void(const QString&)> choose,
                             QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    grid_ = new TileGrid(kSlotItemsGridRules);
    grid_->setObjectName("grid");
    std::vector<QWidget*> tiles;
    // A missing list gives an empty grid. Each tile holds its own copy of `choose` and calls it
    // with its own code.
    if (items.items)
        for (const ae::EquipItem& item : *items.items) tiles.push_back(new SlotListItem(item, choose));
    grid_->setTiles(std::move(tiles));
    layout->addWidget(panelScrollArea(grid_, "gridScroll"), 1);
}

// Shows the free parts for one slot and reports a choice together with the dialog itself. It does
// not close on a choice; that is left to `choose`, as `callEquip` does.
OverlayDialog* showSlotItemsDialog(QWidget* context, const ae::AvailableEquipment& items, std::int64_t slot,
                                   const QString& kind, ChooseAction choose) {
    auto* panel = new GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 10, 20, 20);
    layout->setSpacing(6);
    layout->addWidget(
        plainLabel(appString("boat_equip_slot_header"), dialogFont(22, true), Qt::AlignCenter, "header"));
    layout->addWidget(
        plainLabel(appString("boat_equip_slot_message"), dialogFont(13, false, true), Qt::AlignCenter, "message"));
    OverlayDialog* dialog = DialogHost::of(context).open(panel, {.size = kSlotItemsDialogSize});
    dialog->setObjectName("slotItemsDialog");
    // Made after the dialog is open, because its callback has to hand the dialog on. Adding it to
    // the layout with stretch 1 gives it the height the two texts leave.
    auto* list = new SlotItemsList(items, [dialog, kind, slot, choose = std::move(choose)](const QString& code) {
        if (choose) choose(dialog, kind, slot, code);
    });
    list->setObjectName("slotItemsList");
    layout->addWidget(list, 1);
    addCloseX(dialog, 40, 10, 10);
    return dialog;
}

OverlayDialog* showBoatEquipDialog(QWidget* context, const QString& boat) {
    auto& store = frontend::globalStateContainer();
    // Loaded before any widget exists: if the boat cannot be read, the user gets the error and the
    // caller null, and no empty dialog appears.
    if (Status loaded = BoatEquipmentList::load(boat, store); !loaded) {
        raiseError(errorText(loaded.error()));
        return nullptr;
    }
    auto* panel = new GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(25, 12, 25, 12);
    // Uses the same store that `load` has just filled, so the list finds its boat there.
    layout->addWidget(new BoatEquipmentList(boat, store));
    OverlayDialog* dialog = DialogHost::of(context).open(panel, {.size = kBoatEquipDialogSize});
    dialog->setObjectName("boatEquipDialog");
    addCloseX(dialog, 40, 10, 10);
    return dialog;
}

void registerBoatEquipDialog(frontend::LaterScreens& screens) {
    screens.registerDialog("showBoatEquipDialog", [](QWidget* context, const QVariantList& args) {
        // The only argument is the boat. If it is missing, `value` gives an invalid variant and
        // the boat becomes an empty string, which is passed on like any other.
        showBoatEquipDialog(context, args.value(0).toString());
    });
}

}  // namespace tlk::widgets::common_widgets::boat_equipment
