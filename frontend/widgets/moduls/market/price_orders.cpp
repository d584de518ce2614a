/*
 * Turns a price dialog's result into a backend order in two steps: a preparation on the calling
 * thread, then a confirmation in a worker behind the wait dialog. submit holds this shared path
 * and takes the success step as a callback, so the two entry points differ just in what follows a
 * confirmed sending. A refused preparation or sending ends in raise, and the callback is then
 * dropped unused.
 */
#include "widgets/moduls/market/price_orders.h"

#include "api/backend.h"
#include "api/fetch_data_api.h"
#include "global_state_container.h"
#include "helper/answer.h"
#include "helper/compute_helper.h"
#include "helper/scheduler.h"
#include "helper/string_helper.h"
#include "models/providers/error_provider.h"
#include "notification_audio.h"
#include "widgets/common_widgets/common_dialogs.h"

#include <QCoreApplication>
#include <QDebug>

#include <functional>

namespace tlk::widgets::moduls::market {
namespace {

namespace ep = models::providers::error_provider;
using common_widgets::OverlayDialog;

using helper::appString;

void raise(const Error& error) {
    frontend::globalStateContainer().read(ep::errorProvider).raiseErrorWithParams(
        QString::fromStdString(error.message()));
}

const char* successHeader(PriceOrder order) {
    return order == PriceOrder::Listing ? "successful_listing" : "successful_offering";
}

// Returns the dialog because the market detail waits for its closing; the inventory ignores it.
OverlayDialog* showSuccess(QWidget* context, PriceOrder order) {
    return common_widgets::showInfoDialog(context, appString(successHeader(order)), appString("successful_action"));
}

// Prepares the order and, once it is prepared, sends it behind the wait
// dialog; `sent` runs on the GUI thread after a confirmed sending.
void submit(QWidget* context, PriceOrder order, const QStringList& dialogResult, const QString& location,
            const QString& code, std::function<void()> sent) {
    // The size is tested first because front() must not be called on an empty list. ["cancel"] has
    // one entry and stops here as well, without an error text.
    if (dialogResult.size() != 3 || dialogResult.front() != "success") return;
    api::BackendMarket& market = api::Backend::instance().market();
    // These references point into dialogResult and are used before submit returns; the worker's
    // callback does not capture them.
    const QString& quantity = dialogResult[1];
    const QString& price = dialogResult[2];
    const Result<QString> prepared = order == PriceOrder::Listing
                                         ? market.mSubmitTokenSell(location, code, quantity, price)
                                         : market.mSubmitTokenBuy(location, code, quantity, price);
    if (auto content = helper::envelopeAnswer(prepared); !content) {
        raise(content.error());
        return;
    }
    // The worker gets one empty string and nothing of the order, so the preparation above has to
    // succeed first. The callback can run after submit has returned, which is why `sent` is moved
    // into it.
    helper::ComputeHelper::computeOperation(
        context, {QString()}, &helper::marketConfirmWorker, [sent = std::move(sent)](Result<QString> answer) {
            if (auto content = helper::envelopeAnswer(answer); !content) {
                raise(content.error());
                return;
            }
            sent();
        });
}

}  // namespace

void submitFromMarketDetail(QWidget* context, PriceOrder order, const QStringList& dialogResult,
                            const QString& location, const QString& code, const QString& detailLocation) {
    // The strings are captured by copy, since the caller's references may be gone when the worker
    // answers.
    submit(context, order, dialogResult, location, code, [context, order, code, detailLocation] {
        OverlayDialog* info = showSuccess(context, order);
        // The reload belongs to the application, not to the detail: a detail
        // closed meanwhile still gets a fresh store when it is opened again.
        QObject* application = QCoreApplication::instance();
        QObject::connect(info, &OverlayDialog::closed, application, [code, detailLocation, application] {
            // The delay counts from the closing: an info dialog left open for ten seconds is
            // followed by the reload about eleven seconds after it appeared.
            helper::Scheduler::instance().after(kMarketReloadDelay, application, [code, detailLocation] {
                // A failed reload is logged and not raised, because the order itself has already
                // gone through.
                if (Status loaded = api::FetchDataApi().getMarketItems(code, detailLocation); !loaded) {
                    qWarning().noquote() << "TideLurker: market entries reload:"
                                         << QString::fromStdString(loaded.error().message());
                }
            });
        });
    });
}

void submitFromInventory(QWidget* context, PriceOrder order, const QStringList& dialogResult,
                         const QString& location, const QString& code) {
    // PriceOrder has two values, so one of the two tests below holds and the sound plays once for
    // either order.
    submit(context, order, dialogResult, location, code, [context, order] {
        // A listing shows its dialog first; a bid sounds first.
        if (order == PriceOrder::Bid) frontend::NotificationAudio::instance().playSound("market_sucess.mp3");
        showSuccess(context, order);
        if (order == PriceOrder::Listing) frontend::NotificationAudio::instance().playSound("market_sucess.mp3");
    });
}

}  // namespace tlk::widgets::moduls::market
