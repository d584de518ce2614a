/*
 * Reads the backend's news answer, routes with their cargo lists nested inside, into one NewsFeed
 * record.
 */
#include "models/game/news_feed.h"

namespace tlk::models::game::news_feed {

TLK_RECORD_JSON_DEFINE(InventoryInfo)
TLK_RECORD_JSON_DEFINE(RouteInfo)
TLK_RECORD_JSON_DEFINE(NewsFeed)

Result<NewsFeed> newsFeedFromJson(std::string_view text) { return recordFromText<NewsFeed>(text); }

}  // namespace tlk::models::game::news_feed
