#include "widgets/navigation/resources_stats.h"

#include "models/providers/game_data_provider.h"
#include "widgets/common_widgets/own_style.h"
#include "widgets/navigation/stat_widgets.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tlk::widgets::navigation {

namespace {

struct Ore {
    const char* name;
    const char* picture;
    std::optional<std::int64_t> models::OreAmounts::*amount;
};

constexpr std::array<Ore, 4> kOres{{{"al", "assets/icons/Al.png", &models::OreAmounts::al},
                                    {"fe", "assets/icons/Fe.png", &models::OreAmounts::fe},
                                    {"cu", "assets/icons/Cu.png", &models::OreAmounts::cu},
                                    {"ti", "assets/icons/Ti.png", &models::OreAmounts::ti}}};

}  // namespace

ResourcesStats::ResourcesStats(frontend::GlobalStateContainer& container, QWidget* parent)
    : QWidget(parent), container_(container) {
    setObjectName("resourcesStats");
    setFixedWidth(90);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(3);
    for (std::size_t i = 0; i < kOres.size(); ++i) {
        auto* amount = new QLabel;
        amount->setObjectName(QString("amount_") + kOres[i].name);
        amount->setTextFormat(Qt::PlainText);
        amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        common_widgets::setOwnStyle(amount, "color: white; font-weight: bold; font-size: 10pt;");
        amounts_[i] = amount;
        column->addWidget(new StatBox(kOres[i].picture, amount, QString("ore_") + kOres[i].name));
    }
    frontend::watch(container_.read(models::providers::game_data_provider::gameDataProvider), this,
                    [this] { refresh(); });
}

std::array<QString, 4> ResourcesStats::texts() const {
    std::array<QString, 4> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = amounts_[i]->text();
    return out;
}

void ResourcesStats::refresh() {
    const auto& snapshot = container_.read(models::providers::game_data_provider::gameDataProvider).value();
    const auto& resources = snapshot ? snapshot->resources : std::nullopt;
    for (std::size_t i = 0; i < kOres.size(); ++i) {
        const auto amount = resources ? (*resources).*kOres[i].amount : std::nullopt;
        const QString text = amount ? QString::number(*amount) : QString();
        if (amounts_[i]->text() != text) amounts_[i]->setText(text);
    }
}

}  // namespace tlk::widgets::navigation
