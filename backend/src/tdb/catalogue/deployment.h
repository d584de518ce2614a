// Deployment data: the chain token ids that belong to this deployment of the
// game. Everything that names one of these tokens (the built-in asset
// catalogue, the game-token list of the token cache, the tokens hidden from
// the market at start) takes it from here; tools/catalogue/make_catalogue.py
// reads this file when it writes the asset catalogue. Constants only; any
// thread may read them.
#pragma once

#include <array>
#include <string_view>

namespace tlk::tdb::catalogue {

// The game's own tokens.
inline constexpr std::string_view kGameStockTokenId =
    "85529422c16019ca9907c9ac773e12a6e2dd34e1be84b91ff0a287bf0a414282";
inline constexpr std::string_view kSilverFishTokenId =
    "f0774ecaef01b11249b4d11a1df2b7feee4c9c1d83017dae54defaa4c4d47045";
inline constexpr std::string_view kGoldenFishTokenId =
    "7d86818753189fddc5bb34aff520208db036f932b4abe799970f0417d8a9e5c7";

// Placeholder ids of the generic token assets, fixed by the game's rules.
inline constexpr std::string_view kGenericFishTokenId =
    "0000000000000000000000000000000000000000000000000000000000000001";
inline constexpr std::string_view kGenericTokenId =
    "0000000000000000000000000000000000000000000000000000000000000002";

// Sponsor tokens of this deployment: asset code, label and token id.
struct SponsorToken {
    std::string_view code;
    std::string_view label;
    std::string_view tokenId;
};
inline constexpr std::array<SponsorToken, 2> kSponsorTokens{{
    {"sponsor-reef-token", "Reef Sponsor Token",
     "4be671562dd3962cb7d3b9bbedb74818c3389b70a2f638ee062fd16be9e44e98"},
    {"sponsor-harbour-token", "Harbour Sponsor Token",
     "02062a8fa327a98cd8c014ea841a64daa8c4fb2778c49d11f6be2c01b6435fe6"},
}};

// `gameTokenIds` of the token cache: game-stock, golden-fish, silver-fish.
inline constexpr std::array<std::string_view, 3> kGameTokenIds{
    kGameStockTokenId, kGoldenFishTokenId, kSilverFishTokenId};

// `defaultHiddenTokenIds`: tokens kept off the market view from the start.
// This deployment hides only the two placeholder ids, which no real token on
// the chain should carry; the game's own and the sponsor tokens stay visible.
inline constexpr std::array<std::string_view, 2> kDefaultHiddenTokenIds{
    kGenericFishTokenId, kGenericTokenId};

}  // namespace tlk::tdb::catalogue
