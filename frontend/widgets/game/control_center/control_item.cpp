/*
 * Lays out a column of facility cards and reuses the cards from one world to the next. setWorld()
 * empties the layout, then walks the cities in order, taking each city's card out of cards_ by its
 * code or making a new one. Spacers and dividers are made anew each time, and cards that found no
 * place are deleted at the end. entries() reads the result back from the layout, not from the card
 * table.
 */
#include "widgets/game/control_center/control_item.h"

#include "helper/string_helper.h"
#include "widgets/common_widgets/own_style.h"
#include "widgets/game/control_center/facility_item.h"

#include <QFrame>
#include <QVBoxLayout>

namespace tlk::widgets::game {

namespace wl = models::game::world_loop;

namespace {

using helper::optionalText;

// An unknown type gives nothing, which setWorld() turns into an empty entry for each city.
std::optional<FacilityKind> kindOf(const QString& type) {
    if (type == "mine") return FacilityKind::MINE;
    if (type == "factory") return FacilityKind::FACTORY;
    if (type == "research-centre") return FacilityKind::RESEARCH_CENTRE;
    return std::nullopt;
}

QWidget* emptyEntry() {
    auto* entry = new QWidget;
    entry->setObjectName("emptyEntry");
    entry->setFixedHeight(10);
    return entry;
}

QFrame* divider() {
    auto* line = new QFrame;
    // entries() recognises dividers by this object name, so the two must change together.
    line->setObjectName("divider");
    line->setFrameShape(QFrame::HLine);
    common_widgets::setOwnStyle(line, "color: rgba(0, 74, 91, 80);");
    return line;
}

}  // namespace

ControlItem::ControlItem(QString type, QWidget* parent) : QScrollArea(parent), type_(std::move(type)), list_(new QWidget) {
    setObjectName("controlItem_" + type_);
    setFixedSize(kBoxSize);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setObjectName("entries");
    setStyleSheet("QScrollArea, #entries { background: transparent; }");
    auto* layout = new QVBoxLayout(list_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // list_ gets its layout before it is handed over; from here on the scroll area owns it.
    setWidget(list_);
    viewport()->setAutoFillBackground(false);
}

FacilityItem* ControlItem::makeCard(const wl::City& city, std::optional<wl::Facility> facility) {
    const QString code = optionalText(city.base ? city.base->code : std::nullopt);
    const QString label = optionalText(city.base ? city.base->label : std::nullopt);
    // The kind is dereferenced unchecked, so this may be called only for a known type; setWorld()
    // skips unknown ones before it gets here. The card has no parent until the layout adopts it.
    switch (*kindOf(type_)) {
        case FacilityKind::MINE: return new MineItem(std::move(facility), code, label);
        case FacilityKind::FACTORY: return new FactoryItem(std::move(facility), code, label);
        case FacilityKind::RESEARCH_CENTRE: break;
    }
    return new ResearchItem(std::move(facility), code, label);
}

void ControlItem::setWorld(const wl::WorldLoop* world) {
    auto* layout = static_cast<QVBoxLayout*>(list_->layout());
    // Take everything out; the cards go back in, the rest is made anew.
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Cards are only taken out of the layout and remain children of list_; spacers and
        // dividers are deleted.
        if (QWidget* widget = item->widget(); widget && !qobject_cast<FacilityItem*>(widget)) widget->deleteLater();
        delete item;
    }
    const std::optional<FacilityKind> kind = kindOf(type_);
    const std::vector<wl::City> none;
    // A null world or one without a city list falls back to the empty vector, leaving the two end
    // entries with no divider.
    const std::vector<wl::City>& cities = world && world->cities ? *world->cities : none;
    QHash<QString, QPointer<FacilityItem>> kept;
    layout->addWidget(emptyEntry());
    for (const wl::City& city : cities) {
        layout->addWidget(divider());
        if (!kind) {
            layout->addWidget(emptyEntry());
            continue;
        }
        // The first facility of the kind wins. A city without one still gets its card, with no
        // facility in it.
        std::optional<wl::Facility> facility;
        for (const wl::Facility& f : city.facilities.value_or(std::vector<wl::Facility>{}))
            if (f.type == kind) {
                facility = f;
                break;
            }
        const QString code = optionalText(city.base ? city.base->code : std::nullopt);
        // Taking the card out means a second city with the same code finds none and gets a card of
        // its own. The pointer is also null if the card was deleted elsewhere, and a new one is
        // made.
        QPointer<FacilityItem> card = cards_.take(code);
        if (card) card->setFields(std::move(facility), optionalText(city.base ? city.base->label : std::nullopt));
        else card = makeCard(city, std::move(facility));
        layout->addWidget(card);
        // Of two cards with the same code the first is kept; the other is deleted after the next
        // layout.
        if (!kept.contains(code)) kept.insert(code, card);
    }
    // Closes the list below the last city: three cities give four dividers.
    if (!cities.empty()) layout->addWidget(divider());
    layout->addWidget(emptyEntry());
    layout->addStretch(1);
    // Must come after the loop, which still takes cards from the old table. What is left there has
    // no place in the layout and is found below by an index under 0.
    cards_ = std::move(kept);
    // Cards of cities the world no longer has.
    for (FacilityItem* card : list_->findChildren<FacilityItem*>(Qt::FindDirectChildrenOnly))
        if (layout->indexOf(card) < 0) card->deleteLater();
}

QList<QWidget*> ControlItem::entries() const {
    QList<QWidget*> shown;
    const QLayout* layout = list_->layout();
    // The final stretch has no widget and is skipped, so three cities give five entries: the two
    // end ones and three cards.
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget* w = layout->itemAt(i)->widget(); w && w->objectName() != "divider") shown << w;
    return shown;
}

}  // namespace tlk::widgets::game
