// FetchDataApi: the view loaders. Each fetches one backend view through the
// facade, decodes it and fills its view provider. The export calls are
// synchronous, so a loader's work is done when it returns; its Status says
// whether the provider was filled. A view that does not decode (an error
// text, "" where JSON is due, a missing export) fills nothing: the provider
// keeps its previous value.
//
// Threads: the GUI thread only (it writes the store).
#pragma once

#include "api/backend.h"
#include "base/result.h"
#include "global_state_container.h"

#include <QString>

namespace tlk::api {

class FetchDataApi {
public:
    explicit FetchDataApi(frontend::GlobalStateContainer& container = frontend::globalStateContainer(),
                          Backend& backend = Backend::instance())
        : container_(container), backend_(backend) {}

    // "" lets the backend take its default location.
    Status getInventoryData(const QString& location = QString());
    Status getMeldData();
    Status getMarketData(const QString& location = QString());
    Status getShopData();
    Status getAchievementData();
    Status getWalletData();
    Status getStockItems();
    Status getSilverLotteryItems();
    Status getGoldLotteryItems();
    Status getAutoReleaseData();
    Status getMarketItems(const QString& assetCode, const QString& location);

    // The start-up load: inventory, melds, market, shop, achievements and
    // wallet, in this order, then the loading flag. A failed load is logged
    // and the next goes on: the flag rises whatever failed, so the player is
    // never held on the splash screen, and the failed view fills at its next
    // reload.
    void loadAll();

private:
    frontend::GlobalStateContainer& container_;
    Backend& backend_;
};

// Logs a load that failed; callers that do not wait for their loads use it.
void logLoadFailure(const char* loader, const Status& status);

}  // namespace tlk::api
