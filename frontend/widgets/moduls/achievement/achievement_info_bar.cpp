/*
 * Turns the player's pinned codes into the cards of the achievement info bar. A pin is only a code
 * plus a flag for achievement or meld, kept in the container's pin list. On a redraw the bar's
 * callback walks that list, looks each pin up in the current views and builds a card from the
 * copied values. The close button removes the pin from the same list, so the list is the one state
 * that the card and the bar share.
 */
#include "widgets/moduls/achievement/achievement_info_bar.h"

#include "later_screens.h"
#include "models/providers/view_providers.h"
#include "widgets/moduls/info_bar.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tlk::widgets::moduls::achievement {

namespace {

QString text(const std::optional<std::string>& value) { return QString::fromStdString(value.value_or("")); }
// A missing number gives empty text rather than 0, so a table cell stays blank instead of claiming
// a quantity of zero.
QString number(const std::optional<std::int64_t>& value) { return value ? QString::number(*value) : QString(); }

// The card of a pinned code from the current views; none when its record
// is gone.
std::optional<AchievementInfoBarItem> cardValues(const AchInfoItem& element, frontend::GlobalStateContainer& container) {
    const std::string code = element.code.toStdString();
    if (element.type) {
        const auto& melds = container.read(models::providers::view_providers::meldDataProvider).value();
        if (!melds) return std::nullopt;
        for (const auto& meld : *melds) {
            // The asset test must come first, since the code is read through it; a meld without an
            // asset can never match a pin.
            if (!meld.asset || meld.asset->code != code) continue;
            const auto& asset = *meld.asset;
            QString description = text(asset.description);
            // Each marker is replaced wherever it stands in the text: with an xpValue of 50,
            // "Gives #XP#" becomes "Gives XP: 50". Without a value only the prefix "XP: " remains.
            description.replace("#XP#", "XP: " + number(asset.xpValue));
            description.replace("#ECO#", "Eco: " + number(asset.ecosystem));
            return AchievementInfoBarItem{element.code, text(asset.label), text(asset.image), description, true,
                                          meld.missingItems};
        }
        return std::nullopt;
    }
    const auto& achievements = container.read(models::providers::view_providers::achievementDataProvider).value();
    if (!achievements) return std::nullopt;
    for (const auto& entry : *achievements) {
        if (entry.code != code) continue;
        // Uses the active picture whether or not the achievement is earned, and carries no missing
        // items, so the card gets the normal height and no table.
        return AchievementInfoBarItem{element.code, text(entry.label), text(entry.imgActive), text(entry.description),
                                      false, std::nullopt};
    }
    return std::nullopt;
}

}  // namespace

// Code and type are compared together, so an achievement and a meld with the same code are two
// separate pins; removal uses the same test.
void InfoAchItemsNotifier::addItemCode(const QString& code, bool type) {
    pin(AchInfoItem{code, type}, [&](const AchInfoItem& e) { return e.code == code && e.type == type; });
}

void InfoAchItemsNotifier::removeItemCode(const QString& code, bool type) {
    unpin([&](const AchInfoItem& e) { return e.code == code && e.type == type; });
}

QWidget* buildAchievementCard(const AchievementInfoBarItem& item, frontend::GlobalStateContainer& container,
                              QWidget* parent) {
    // Only a list that is present and not empty gives the tall card and the table; a meld with
    // nothing missing looks like an achievement.
    const bool missing = item.missingItems && !item.missingItems->empty();
    auto* card = new InfoCard(
        missing ? InfoCard::kTallHeight : InfoCard::kHeight,
        [&container, code = item.code, type = item.type] {
            container.read(infoAchItemsProvider).removeItemCode(code, type);
        },
        parent);
    card->setObjectName("achievementInfoCard");
    auto* body = card->bodyLayout();
    auto* head = new QHBoxLayout;
    head->addWidget(infoPicture(item.imagePath, 80, "achievementInfoPicture"), 0, Qt::AlignTop);
    head->addWidget(infoText(item.label, 3, true, "achievementInfoLabel"), 1);
    body->addLayout(head);
    body->addWidget(infoText(item.description, 6, false, "achievementInfoDescription"), 1);
    if (missing) {
        auto* table = new QWidget;
        table->setObjectName("achievementMissingTable");
        auto* grid = new QGridLayout(table);
        grid->setContentsMargins(0, 0, 0, 0);
        const QStringList headings{"Fish", "Available", "Required"};
        for (int column = 0; column < headings.size(); ++column)
            grid->addWidget(infoText(headings[column], 1, true, "achievementMissingHeading"), 0, column);
        // Row 0 holds the headings, so the first ingredient goes into row 1.
        int row = 1;
        for (const auto& ingredient : *item.missingItems) {
            grid->addWidget(infoText(text(ingredient.label), 1, false, "achievementMissingLabel"), row, 0);
            grid->addWidget(infoText(number(ingredient.availableQuantity), 1, false, "achievementMissingAvailable"),
                            row, 1);
            grid->addWidget(infoText(number(ingredient.requiredQuantity), 1, false, "achievementMissingRequired"),
                            row, 2);
            ++row;
        }
        body->addWidget(table);
    }
    return card;
}

QWidget* makeAchievementInfoBar(frontend::GlobalStateContainer& container) {
    auto* bar = new InfoBar(container, "AchievementInfoBar", "achievement_info_bar", true);
    auto& list = container.read(infoAchItemsProvider);
    auto& achievements = container.read(models::providers::view_providers::achievementDataProvider);
    auto& melds = container.read(models::providers::view_providers::meldDataProvider);
    bar->start({&list, &achievements, &melds}, [&container, &list] {
        QList<QWidget*> cards;
        // A pin without a record is skipped but not removed from the list. The cards are built
        // without a parent, so whoever takes the returned list must give them one.
        for (const auto& element : list.value())
            if (auto values = cardValues(element, container)) cards.append(buildAchievementCard(*values, container));
        return cards;
    });
    return bar;
}

void registerAchievementInfoBar(frontend::LaterScreens& screens) {
    screens.registerWidget(frontend::LaterScreens::kAchievementInfoBar,
                           [](const QVariantList&) { return makeAchievementInfoBar(frontend::globalStateContainer()); });
}

}  // namespace tlk::widgets::moduls::achievement
