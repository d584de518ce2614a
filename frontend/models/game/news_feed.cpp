#include "models/game/news_feed.h"

namespace tlk::models::game::news_feed {

Result<NewsFeed> newsFeedFromJson(std::string_view text) { return recordFromText<NewsFeed>(text); }

}  // namespace tlk::models::game::news_feed
