// The backend's settings: one JSON document built into the library.
//
// LoadConfigFromAssets decodes it, decodes the Bitcoin Cash addresses it
// names for the configured network, validates it and publishes it as the
// current configuration; GetConfig hands out the current record. A published
// record is never changed, and a reload replaces it as a whole, so readers on
// any thread see either the old or the new record, never a mix.
//
// Data paths in the document (dbFileName, walletDbFile) are relative to the
// process's working directory; every reader resolves them there.
#pragma once

#include "base/result.h"
#include "platform/bch/address.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tlk::config {

struct P2PBootstrapAddress {
    std::string host;
    std::string peerId;
    int64_t listenPort = 0;
};

struct Config {
    int64_t GameTimeSpeedup = 0;
    int64_t DefaultGameCoolDownTime = 0;
    double BaseVehicleSpeed = 0;
    std::string DbProvider;
    std::string DbSchema;
    std::string DbUser;
    std::string DbName;
    std::string DbPassword;
    std::string DbHost;
    std::string DbPort;
    std::string DbFileName;
    std::string ChainNetworkType;
    std::string WalletDbFile;
    std::string LogLevel;
    std::string P2pAppString;
    std::string P2pTransportProtocol;
    std::string P2pProtocolID;
    std::string P2pRunType;
    int64_t AppDownloadPort = 0;
    std::string P2pListenPort;
    std::vector<P2PBootstrapAddress> P2pBootstrapAddresses;
    int64_t P2pBootstrapSeed = 0;
    std::vector<std::string> ShopAddresses;
    int64_t MinCommissionAmount = 0;
    std::vector<std::string> CommissionAddresses;
    std::vector<std::string> ListingSearchAddresses;
    // Whose chain records (catalogues, token hiding, lottery awards) count.
    std::vector<std::string> OperatorAddresses;
    // Scheme and host of the token-name query service; empty: no queries.
    std::string SlpdbEndpoint;
    // The one transaction whose outputs are never stored as unspent; empty: none.
    std::string SkippedOutputsTxId;
    // The game author's address, whose market rows the start-up clean-up
    // removes (with or without the CashAddr prefix); empty removes none.
    std::string AuthorAddress;

    // Derived at load.
    std::vector<bch::Address> shopBchAddresses;
    std::vector<bch::Address> commissionBchAddresses;
    std::vector<bch::Address> listingBchSearchAddresses;
    std::set<std::string> listingBchAddrMap;  // printed forms
    std::vector<bch::Address> operatorBchAddresses;
};

struct CmdLineSettings {
    std::string RunMode, Username, AssetCode, Ticker, Name, Quantity, Address, Token, Asking, ListingID,
        BiddingID, LeftAsset, RightAsset;
    // -peerid, a switch without a value: print the peer id and end.
    bool PeerId = false;
};

// The built-in document's text.
const std::string& ReleaseConfigText();

// Decodes, checks and publishes the built-in document. Failures end the
// process with the messages of the checks (the document is part of the build).
// While the record it published last is still current, it answers that record
// and publishes nothing: the document cannot have changed.
std::shared_ptr<const Config> LoadConfigFromAssets();

// Tests only (no export reaches it): from now on LoadConfigFromAssets reads
// `text` in place of the built-in document; an empty text restores it.
void overrideBuiltInTextForTesting(std::string text);

// The same steps over any document text; the error carries the message that
// LoadConfigFromAssets would end the process with. Publishes on success only
// when publish is true. Tests use it to check the rules.
Result<std::shared_ptr<const Config>> LoadConfigFromText(const std::string& text, bool publish);

// The current configuration; ends the process when none has been loaded.
// Hold the returned snapshot while reading it: a reload may replace the
// current record at any time, and only the holders keep the old one alive.
std::shared_ptr<const Config> GetConfig();

// True when the database file does not exist (loads the built-in
// configuration first, see LoadConfigFromAssets).
// Any other failure to read the file's status is logged and answers false: the
// pass-phrase test then reports the real problem instead of a new game starting
// over an unreadable file.
bool IsFirstRun();

// The store's connection text, ending in "_pragma_key=" (the store appends the key).
std::string GetDbConnectionString();

int GetLogLevel();
const bch::ChainParams& GetCryptoNetworkParams();
bool IsTestNet();
bool IsMainNet();
bool IsBootstrapNode();
bool IsRegularNode();
Result<int64_t> GetP2PListenPort();
bool IsMsSql();
bool IsSqlLite();

bch::Address GetRandomShopAddress();
bch::Address GetRandomCommissionAddress();
bch::Address GetRandomListingSearchAddress();
std::vector<bch::Address> GetListingSearchAddress();
bool IsShopAddress(const bch::Address& address);
bool IsShopAddressFromStr(const std::string& text);
bool IsListingAddress(const std::string& text);
// The operator's addresses; empty accepts no operator record.
std::vector<bch::Address> GetOperatorAddresses();

// Flags of the stand-alone node: "-name value" or "-name=value".
Result<CmdLineSettings> ParseFlags(int argc, const char* const* argv);

}  // namespace tlk::config
