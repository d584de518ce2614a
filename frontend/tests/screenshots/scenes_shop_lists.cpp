// The draft and stock pages on the shop page (in the view's order and
// sorted by price, in satoshis and in coins), and the custom token form:
// empty, with every check's message (its top and its end), and with the
// price question over it.
#include "global_state_container.h"
#include "models/backend/shop_market_items.h"
#include "models/providers/preferences.h"
#include "models/providers/view_providers.h"
#include "screenshots/scene.h"
#include "widgets/moduls/shop/custom_token_form.h"
#include "widgets/moduls/shop/lottery_list.h"
#include "widgets/moduls/shop/stock_list.h"
#include "widgets/pages/pages.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tlk::test {
namespace {
namespace scenes_shop_lists {

namespace vp = models::providers::view_providers;
using namespace widgets::moduls::shop;
using widgets::common_widgets::OverlayDialog;

// Every page scene writes through this one container and then hands it to the Shop page, so the
// price unit and the listings have to be in it before the page is built. Each scene sets both
// again for itself and so does not depend on which scene ran earlier.
frontend::GlobalStateContainer& store() { return frontend::globalStateContainer(); }

// The listings are parsed by the backend model's own JSON reader, so the text has to keep the
// model's field names. The parse result is unwrapped without a test: JSON that does not parse ends
// the scene here instead of showing an empty list.
void fill(const frontend::Provider<vp::ShopMarketItemsNotifier>& provider, const QString& json) {
    store().read(provider).fillMarketData(std::make_shared<models::backend::shop_market_items::ShopMarketItems>(
        models::backend::shop_market_items::shopMarketItemsFromJson(json.toStdString()).value()));
}

// Eight listings of a view, as the backend lists them.
QString view(const char* code, const char* picture, const char* label, const char* type) {
    QStringList items;
    // The prices neither rise nor fall along the list, so sorting by price visibly moves rows: in
    // rising order the listings would come from positions 5, 2, 7, 0, 4, 1, 3, 6.
    const qint64 prices[] = {250000, 1200000, 90000, 4800000, 615000, 33000, 7700000, 150000};
    // All values follow from the index, so the pictures stay the same from run to run. For i = 3
    // the listing has ID 26, a hash of 64 times "d", a date 5 days after the base (21 % 8), price
    // 4800000, token quantity 1 and stock 125. The factor 7 gives the eight listings eight
    // different days that are not in list order.
    for (int i = 0; i < 8; ++i)
        items << QString(R"({"ID":%1,"type":"%2","txHash":"%3","txDate":%4,"price":%5,"tokenQuantity":%6,)"
                         R"("stockQuantity":%7})")
                     .arg(17 + i * 3)
                     .arg(type)
                     .arg(QString(64, QChar('a' + i)))
                     .arg(1780000000 + (i * 7 % 8) * 86400)
                     .arg(prices[i])
                     .arg(1 + i % 3)
                     .arg(40 * (i % 4) + 5);
    return QString(R"({"assetCode":"%1","assetImgUrl":"%2","assetLabel":"%3","items":[%4]})")
        .arg(code, picture, label, items.join(','));
}

// Both views are filled for every page scene, whichever list it opens. The last argument becomes
// the type of each listing and is the same text that the scenes pass as their tab key.
void fillViews() {
    fill(vp::goldLotteryProvider, view("gold-draft", "assets/constructs/golden-fish.png", "Golden draft", "GOLD-LOTTERY"));
    fill(vp::stockItemsProvider, view("stock", "assets/constructs/08-share.png", "Stock", "STOCK"));
}

// Page needs a constructor taking two texts and a sortTable(column, flag) method. A negative
// sortColumn leaves the view's own order; 0 is a real column and does sort.
template <class Page>
SceneRegistration pageScene(const char* name, const char* tabKey, bool showSatoshi, int sortColumn) {
    // The values are captured by copy because the function runs after pageScene has returned. The
    // two text pointers stay valid only because the callers pass string literals.
    return SceneRegistration({name, false, [tabKey, showSatoshi, sortColumn](SceneContext&) {
                                  store().read(models::providers::preferences::sharedPrefsProvider)
                                      .setShowSatoshi(showSatoshi);
                                  // The unit and the listings are in the store before any widget
                                  // exists, so the page finds them when it is built.
                                  fillViews();
                                  auto window = backdrop("Shop lists");
                                  auto* shop = new widgets::pages::Shop(store());
                                  auto* layout = new QVBoxLayout(window.get());
                                  layout->setContentsMargins(0, 0, 0, 0);
                                  layout->addWidget(shop);
                                  auto* page = new Page("asset", tabKey);
                                  // The list page is pushed on the stack of a Shop that already
                                  // sits in the window, and it is sorted only after that.
                                  shop->pageStack()->push(page);
                                  if (sortColumn >= 0) page->sortTable(sortColumn, false);
                                  return std::unique_ptr<QWidget>(std::move(window));
                              }});
}

// These constants are built while the program starts, when there may be no QApplication yet. That
// works because pageScene only packs a function: everything that touches the store or a widget
// waits inside it.
const SceneRegistration kGold = pageScene<LotteryListDetail>("shop_draft_list_sat", "GOLD-LOTTERY", true, -1);
// The price is column 3 in the draft list but column 2 in the stock list below, so a change to
// either table's columns has to be followed here.
const SceneRegistration kGoldSorted =
    pageScene<LotteryListDetail>("shop_draft_list_by_price_coins", "GOLD-LOTTERY", false, 3);
const SceneRegistration kStock = pageScene<StockListDetail>("shop_stock_list_coins", "STOCK", false, -1);
const SceneRegistration kStockSorted = pageScene<StockListDetail>("shop_stock_list_by_price_sat", "STOCK", true, 2);

// Empty leaves the form untouched, Messages confirms it with nothing filled in, MessagesBelow does
// the same and then scrolls to the end, and PriceQuestion fills the fields before confirming.
enum class FormState { Empty, Messages, MessagesBelow, PriceQuestion };

SceneRegistration formScene(const char* name, FormState state) {
    return SceneRegistration({name, false, [state](SceneContext& ctx) {
                                  auto window = backdrop("Custom token");
                                  OverlayDialog* form = showCustomTokenDialog(window.get());
                                  if (state == FormState::PriceQuestion) {
                                      // The reply is queued before the confirm click further down,
                                      // so that it is ready when the form asks. Its ticker carries
                                      // a prefix that the typed "REEF" does not have.
                                      ctx.fake.push("M93", R"({"Request":{"TokenTicker":"GTF_REEF"},"TotalCost":1234567})");
                                      form->findChild<QLineEdit*>("tickerField")->setText("REEF");
                                      form->findChild<QLineEdit*>("nameField")->setText("Reef coin");
                                      form->findChild<QLineEdit*>("supplyField")->setText("300");
                                      form->findChild<QComboBox*>("awardField")->setCurrentIndex(1);
                                      form->findChild<QPlainTextEdit*>("descriptionField")
                                          ->setPlainText("The coin of the coral reef's fishers.");
                                  }
                                  // The click comes after all the fields are set, since the form
                                  // is judged as it stands at that moment. The object names used
                                  // here must match those in the form: findChild returns null for
                                  // an unknown name, and the result is used directly.
                                  if (state != FormState::Empty)
                                      form->findChild<QPushButton*>("confirmButton")->click();
                                  if (state == FormState::MessagesBelow) {
                                      // The scroll bar's maximum is known only once the form has
                                      // been laid out with its messages. Without showing the
                                      // window and running the events first, the maximum could
                                      // still be 0 and the form would stay at its top.
                                      window->show();
                                      QCoreApplication::processEvents();
                                      auto* scroll = form->findChild<QScrollArea*>("formScroll");
                                      scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                                  }
                                  return std::unique_ptr<QWidget>(std::move(window));
                              }});
}

const SceneRegistration kFormEmpty = formScene("shop_custom_token_form", FormState::Empty);
const SceneRegistration kFormMessages = formScene("shop_custom_token_form_messages", FormState::Messages);
const SceneRegistration kFormMessagesBelow =
    formScene("shop_custom_token_form_messages_below", FormState::MessagesBelow);
const SceneRegistration kFormPrice = formScene("shop_custom_token_price_question", FormState::PriceQuestion);

}  // namespace scenes_shop_lists
}  // namespace
}  // namespace tlk::test
