/*
 * Turns the JSON configuration into a checked, read-only record and answers the program's
 * questions from it. LoadConfigFromText decodes the fields, resolves the address lists, validates
 * the result and, if asked, publishes it as the current record. LoadConfigFromAssets feeds it the
 * built-in text and skips the work while its own record is still current. The getters read the
 * current record through GetConfig, which is fatal when nothing has been published, so a load must
 * come first. The database connection string is built from the same record, while ParseFlags works
 * on the command line alone.
 */
#include "config/config.h"
#include "config/test_chain.h"

#include "base/published.h"
#include "base/random.h"
#include "log/log.h"
#include "platform/json/reader.h"
#include "utils/utils.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace tlk::config {
namespace {

// Replaced as a whole and never edited in place: a caller holding the pointer from GetConfig keeps
// a consistent record even if another load publishes a new one meanwhile.
Published<Config> current;
// The record last decoded from the built-in document. The document cannot
// change while the process runs, so while this record is current, loading it
// again answers it instead of publishing an equal copy.
Published<Config> fromAssets;

std::string lower(std::string s) {
    // The cast to unsigned char is required, because tolower is undefined for the negative values
    // a plain char may hold for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Set only by the test build's node (allowRegtestForTesting): the shipped
// library never reaches it, so its validation keeps refusing regtest.
std::atomic<bool> regtestAllowed{false};

// The comparison is exact, so only the lower-case spelling counts, and only after
// allowRegtestForTesting.
bool isRegtest(const Config& c) { return regtestAllowed.load() && c.ChainNetworkType == "regtest"; }

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The braced list runs every readField before the loop looks at the first status, so the error
// returned is the first in list order and c may be partly filled by then. LoadConfigFromText drops
// the record in that case.
Status decode(const nlohmann::json& doc, Config& c) {
    using json::readField;
    for (auto s : {readField(doc, "gameTimeSpeedup", c.GameTimeSpeedup),
                   readField(doc, "defaultGameCoolDownTime", c.DefaultGameCoolDownTime),
                   readField(doc, "baseVehicleSpeed", c.BaseVehicleSpeed),
                   readField(doc, "dbProvider", c.DbProvider), readField(doc, "dbSchema", c.DbSchema),
                   readField(doc, "dbUser", c.DbUser), readField(doc, "dbName", c.DbName),
                   readField(doc, "dbPassword", c.DbPassword), readField(doc, "dbHost", c.DbHost),
                   readField(doc, "dbPort", c.DbPort), readField(doc, "dbFileName", c.DbFileName),
                   readField(doc, "chainNetworkType", c.ChainNetworkType),
                   readField(doc, "walletDbFile", c.WalletDbFile), readField(doc, "logLevel", c.LogLevel),
                   readField(doc, "p2pAppString", c.P2pAppString),
                   readField(doc, "p2pTransportProtocol", c.P2pTransportProtocol),
                   readField(doc, "p2pProtocolID", c.P2pProtocolID), readField(doc, "p2pRunType", c.P2pRunType),
                   readField(doc, "appDownloadPort", c.AppDownloadPort),
                   readField(doc, "p2pListenPort", c.P2pListenPort),
                   readField(doc, "p2pBootstrapSeed", c.P2pBootstrapSeed),
                   readField(doc, "shopAddresses", c.ShopAddresses),
                   readField(doc, "minCommissionAmount", c.MinCommissionAmount),
                   readField(doc, "commissionAddresses", c.CommissionAddresses),
                   readField(doc, "listingSearchAddresses", c.ListingSearchAddresses),
                   readField(doc, "operatorAddresses", c.OperatorAddresses),
                   readField(doc, "slpdbEndpoint", c.SlpdbEndpoint),
                   readField(doc, "skippedOutputsTxId", c.SkippedOutputsTxId),
                   readField(doc, "authorAddress", c.AuthorAddress)})
        if (!s) return s;
    // A missing or null list leaves the peers empty. Any other value that is not an array fails
    // the load, and so does a single bad field in one peer.
    if (auto peers = json::findKey(doc, "p2pBootstrapAddresses"); peers && !peers->is_null()) {
        if (!peers->is_array()) return fail("json: cannot unmarshal p2pBootstrapAddresses");
        for (const auto& p : *peers) {
            P2PBootstrapAddress a;
            for (auto s : {readField(p, "host", a.host), readField(p, "peerId", a.peerId),
                           readField(p, "listenPort", a.listenPort)})
                if (!s) return s;
            c.P2pBootstrapAddresses.push_back(std::move(a));
        }
    }
    return {};
}

// Every name other than testnet (or an allowed regtest) gets the main net parameters, even an
// unknown one. That matters because addresses are decoded before validate has refused such a name.
const bch::ChainParams& paramsFor(const Config& c) {
    if (isRegtest(c)) return bch::RegTestParams();
    return lower(c.ChainNetworkType) == "testnet" ? bch::TestNet3Params() : bch::MainNetParams();
}

// An address that does not decode for the chosen network is logged and left out, so the decoded
// lists can be shorter than the text lists. Whether a list may end up empty is decided in
// LoadConfigFromText; the operator list may.
void parseBchAddresses(Config& c) {
    const auto& params = paramsFor(c);
    for (const auto& text : c.ShopAddresses) {
        if (auto a = bch::DecodeAddress(text, params)) c.shopBchAddresses.push_back(*a);
        else log::Warn("Bad shop address:", text);
    }
    for (const auto& text : c.CommissionAddresses) {
        if (auto a = bch::DecodeAddress(text, params)) c.commissionBchAddresses.push_back(*a);
        else log::Warn("Bad commission address:", text);
    }
    for (const auto& text : c.ListingSearchAddresses) {
        if (auto a = bch::DecodeAddress(text, params)) {
            c.listingBchSearchAddresses.push_back(*a);
            // The set holds the address as String() prints it, not as the document spells it.
            // IsListingAddress compares plain text, so its callers have to pass that printed form.
            c.listingBchAddrMap.insert(a->String());
        } else {
            log::Warn("Bad listing search address:", text);
        }
    }
    for (const auto& text : c.OperatorAddresses) {
        if (auto a = bch::DecodeAddress(text, params)) c.operatorBchAddresses.push_back(*a);
        else log::Warn("Bad operator address:", text);
    }
}

Status validate(const Config& c) {
    // Provider and network names are compared exactly, unlike the run type below: "SQLLITE"
    // passes, "sqllite" does not.
    if (c.DbProvider != "MSSQL" && c.DbProvider != "SQLLITE") return fail("Unknown DB provider, either MSSQL or SQLLITE");
    // The port stays text in the record. GetP2PListenPort parses the same text again, so it
    // succeeds for any record that got through here.
    if (auto port = utils::ParseInt64(c.P2pListenPort); !port)
        return fail("Cannot use p2PListenPort, int allowed got:" + c.P2pListenPort + " " + port.error().message());
    auto runType = lower(c.P2pRunType);
    if (runType != "bootstrap" && runType != "regular") return fail("Valid values for P2pRunType are bootstrap or regular");
    if (c.P2pProtocolID.empty()) return fail("P2pProtocolID cannot be empty");
    if (c.P2pAppString.empty()) return fail("The rendezvous string (P2PAppString) cannot be empty!");
    if (c.ChainNetworkType != "testnet" && c.ChainNetworkType != "mainnet" && !isRegtest(c))
        return fail("Unknown chain network type");
    return {};
}

// The document as logged: the SQL Server password and the bootstrap identity
// seed are secrets and never reach the log.
std::string loggableText(const nlohmann::json& doc) {
    nlohmann::json copy = doc;
    if (copy.is_object()) {
        for (auto it = copy.begin(); it != copy.end();) {
            // Keys are compared in lower case, so "DbPassword" is dropped as well as "dbPassword".
            // The iterator advances only when nothing is erased, because erase already returns the
            // next element.
            auto k = lower(it.key());
            if (k == "dbpassword" || k == "p2pbootstrapseed") it = copy.erase(it);
            else ++it;
        }
    }
    return copy.dump();
}

}  // namespace

// Publishing comes after every check, so a document that fails leaves the current record in force.
// With publish false the caller gets the checked record and the getters do not see it.
Result<std::shared_ptr<const Config>> LoadConfigFromText(const std::string& text, bool publish) {
    log::Debug("Decoding json config");
    // The last argument turns exceptions off; malformed text then comes back as a discarded value,
    // which the next line tests.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return fail("invalid configuration document");
    auto c = std::make_shared<Config>();
    if (auto s = decode(doc, *c); !s) return fail(s.error());
    parseBchAddresses(*c);
    // A bootstrap node may run without these addresses. On such a node the getters that pick a
    // single address from an empty list are fatal.
    if (lower(c->P2pRunType) != "bootstrap") {
        if (c->shopBchAddresses.empty()) return fail("There are no valid shop addresses");
        if (c->commissionBchAddresses.empty()) return fail("There are no valid commission addresses");
        if (c->listingBchSearchAddresses.empty()) return fail("There are no valid listing search addresses");
    }
    if (auto s = validate(*c); !s) return fail(s.error());
    std::shared_ptr<const Config> published = c;
    if (publish) current.store(published);
    // The level is tested first to avoid copying and printing the whole document when the line
    // would not be logged.
    if (log::GetLogLevel() <= log::kDebug) log::Debug(loggableText(doc));
    log::Debug("Configuration is valid");
    return published;
}

namespace {

std::mutex overrideMu;
// Empty means that no override is set, so overriding with an empty text brings the release
// document back.
std::string overrideText;

std::string builtInText() {
    std::lock_guard g(overrideMu);
    return overrideText.empty() ? ReleaseConfigText() : overrideText;
}

}  // namespace

void overrideBuiltInTextForTesting(std::string text) {
    std::lock_guard g(overrideMu);
    overrideText = std::move(text);
    // Without this, LoadConfigFromAssets would go on answering the record decoded from the
    // previous text.
    fromAssets.store(nullptr);
}

std::shared_ptr<const Config> LoadConfigFromAssets() {
    // The null test is needed because both pointers are null before the first load and would
    // compare equal. If LoadConfigFromText has published some other record since, the pointers
    // differ, and the built-in document is decoded and published again in its place.
    if (auto now = current.load(); now && now == fromAssets.load()) return now;
    auto c = LoadConfigFromText(builtInText(), true);
    if (!c) fatal(c.error().message());
    fromAssets.store(*c);
    return *c;
}

std::shared_ptr<const Config> GetConfig() {
    auto c = current.load();
    if (!c) fatal("You should load the configuration from somewhere! Call LoadConfigFromAssets.");
    return c;
}

bool IsFirstRun() {
    // Loads rather than calling GetConfig, so this may be asked before anything else has loaded
    // the configuration; the record stays published afterwards.
    auto c = LoadConfigFromAssets();
    struct stat st {};
    if (::stat(c->DbFileName.c_str(), &st) == 0) return false;
    if (errno == ENOENT) return true;
    // Anything but "does not exist" is not a first run: the pass-phrase test
    // will report what is wrong with the file.
    log::Error("Cannot read the status of the database file:", std::string(std::strerror(errno)));
    return false;
}

namespace {

bool unreservedUrl(char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '.' || ch == '~';
}

// Percent-encodes a user name or password, so that an '@', ':' or '/' in it cannot be taken for a
// separator of the URL. "p@ss:1" becomes "p%40ss%3A1": '@' is 0x40, whose high half picks '4' and
// low half '0'.
std::string escapeUserInfo(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char ch : s) {
        if (unreservedUrl(ch) || std::string_view("$&+,;=").find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            out += '%';
            out += hex[static_cast<unsigned char>(ch) >> 4];
            out += hex[static_cast<unsigned char>(ch) & 15];
        }
    }
    return out;
}

// Differs from escapeUserInfo in writing a space as '+', which is why a real plus sign must be
// encoded here: "my db+1" becomes "my+db%2B1".
std::string escapeQuery(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char ch : s) {
        if (unreservedUrl(ch)) out += ch;
        else if (ch == ' ') out += '+';
        else {
            out += '%';
            out += hex[static_cast<unsigned char>(ch) >> 4];
            out += hex[static_cast<unsigned char>(ch) & 15];
        }
    }
    return out;
}

}  // namespace

std::string GetDbConnectionString() {
    const auto c = GetConfig();
    if (c->DbProvider == "SQLLITE") {
        log::Fine("The database fileName:", c->DbFileName);
        return c->DbFileName + "?_busy_timeout=2000&_locking_mode=NORMAL&cache=shared&_pragma_key=";
    }
    if (c->DbProvider == "MSSQL") {
        return "sqlserver://" + escapeUserInfo(c->DbUser) + ":" + escapeUserInfo(c->DbPassword) + "@" + c->DbHost +
               ":" + c->DbPort + "?tdb=" + escapeQuery(c->DbName);
    }
    // validate accepts only the two providers handled above, so a published record does not get
    // this far. A provider added there needs its branch here too.
    fatal("Don't know how to construct a connection string, unknown tdb provider.");
}

int GetLogLevel() {
    // Case does not matter, but the whole word does: "debug" selects debug, while "warn" matches
    // nothing and falls through to info.
    auto name = upper(GetConfig()->LogLevel);
    if (name == "SQL") return log::kSql;
    if (name == "FINE") return log::kFine;
    if (name == "DEBUG") return log::kDebug;
    if (name == "WARNING") return log::kWarning;
    if (name == "ERROR") return log::kError;
    return log::kInfo;
}

const bch::ChainParams& GetCryptoNetworkParams() { return paramsFor(*GetConfig()); }
bool IsTestNet() { return lower(GetConfig()->ChainNetworkType) == "testnet"; }
bool IsMainNet() { return lower(GetConfig()->ChainNetworkType) == "mainnet"; }
bool IsRegTest() { return isRegtest(*GetConfig()); }
void allowRegtestForTesting() { regtestAllowed.store(true); }
bool IsBootstrapNode() { return lower(GetConfig()->P2pRunType) == "bootstrap"; }
bool IsRegularNode() { return !IsBootstrapNode(); }
Result<int64_t> GetP2PListenPort() { return utils::ParseInt64(GetConfig()->P2pListenPort); }
bool IsMsSql() { return GetConfig()->DbProvider == "MSSQL"; }
bool IsSqlLite() { return GetConfig()->DbProvider == "SQLLITE"; }

// Gives the first decoded shop address on every call; the commission and listing getters draw from
// their lists through pick.
bch::Address GetRandomShopAddress() {
    auto c = GetConfig();
    if (c->shopBchAddresses.empty()) fatal("There are no valid shop addresses");
    return c->shopBchAddresses.front();
}

namespace {
bch::Address pick(const std::vector<bch::Address>& list, const char* what) {
    // Has to come before the draw, since an empty list has no index to return.
    if (list.empty()) fatal(std::string("There are no valid ") + what + " addresses");
    return list[static_cast<std::size_t>(random::intn(static_cast<int64_t>(list.size())))];
}
}  // namespace

bch::Address GetRandomCommissionAddress() { return pick(GetConfig()->commissionBchAddresses, "commission"); }
bch::Address GetRandomListingSearchAddress() { return pick(GetConfig()->listingBchSearchAddresses, "listing search"); }
std::vector<bch::Address> GetListingSearchAddress() { return GetConfig()->listingBchSearchAddresses; }

bool IsShopAddress(const bch::Address& address) {
    // Addresses are compared in printed form, so two that print alike count as the same shop
    // address.
    auto printed = address.String();
    // Held by name: a range-for would outlive a temporary snapshot.
    const auto c = GetConfig();
    for (const auto& a : c->shopBchAddresses)
        if (a.String() == printed) return true;
    return false;
}

bool IsShopAddressFromStr(const std::string& text) {
    auto a = bch::DecodeAddress(text, GetCryptoNetworkParams());
    // Text that does not decode for the current network is simply not a shop address; no error is
    // reported.
    return a && IsShopAddress(*a);
}

bool IsListingAddress(const std::string& text) { return GetConfig()->listingBchAddrMap.contains(text); }
std::vector<bch::Address> GetOperatorAddresses() { return GetConfig()->operatorBchAddresses; }

// Accepts one or two dashes, with the value after '=' or in the next argument. For "--mode=sell
// -qt 5" the first flag sets RunMode to "sell", and "qt" has no '=' and takes "5" as Quantity. An
// unknown flag or a missing value fails the whole parse.
Result<CmdLineSettings> ParseFlags(int argc, const char* const* argv) {
    CmdLineSettings s;
    s.RunMode = "none";
    struct Flag {
        const char* name;
        std::string CmdLineSettings::*field;
    };
    // "asking" and "offering" fill the same field, so the later one on the command line wins.
    static const Flag flags[] = {
        {"mode", &CmdLineSettings::RunMode},     {"username", &CmdLineSettings::Username},
        {"code", &CmdLineSettings::AssetCode},   {"qt", &CmdLineSettings::Quantity},
        {"name", &CmdLineSettings::Name},        {"ticker", &CmdLineSettings::Ticker},
        {"address", &CmdLineSettings::Address},  {"token", &CmdLineSettings::Token},
        {"asking", &CmdLineSettings::Asking},    {"offering", &CmdLineSettings::Asking},
        {"listing", &CmdLineSettings::ListingID}, {"bidding", &CmdLineSettings::BiddingID},
        {"left", &CmdLineSettings::LeftAsset},   {"right", &CmdLineSettings::RightAsset},
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i] ? argv[i] : "";
        // The size test also makes reading a[1] below valid, and it lets a lone "-" end the flags.
        if (a.size() < 2 || a[0] != '-') break;  // the first non-flag ends the flags
        if (a == "--") break;
        std::string body = a.substr(a[1] == '-' ? 2 : 1);
        std::string name = body, value;
        bool hasValue = false;
        // Only the first '=' splits, so "-name=a=b" gives the value "a=b". "-name=" counts as
        // having an empty value and does not take the next argument.
        if (auto eq = body.find('='); eq != std::string::npos) {
            name = body.substr(0, eq);
            value = body.substr(eq + 1);
            hasValue = true;
        }
        // A switch without a value: it never takes the next argument, and the only value it
        // accepts is "true".
        if (name == "peerid") {
            if (hasValue && value != "true") return fail("invalid value for switch -peerid: " + value);
            s.PeerId = true;
            continue;
        }
        const Flag* f = nullptr;
        for (const auto& cand : flags)
            if (name == cand.name) f = &cand;
        if (!f) return fail("flag provided but not defined: -" + name);
        if (!hasValue) {
            if (i + 1 >= argc) return fail("flag needs an argument: -" + name);
            // The next argument is taken whatever it looks like, even with a leading dash: "-qt
            // -5" sets Quantity to "-5". The increment keeps the loop from reading it as a flag.
            value = argv[++i] ? argv[i] : "";
        }
        s.*(f->field) = value;
    }
    log::Debug("CmdSettings:", s.RunMode, s.Username, s.AssetCode, s.Ticker, s.Name, s.Quantity, s.Address, s.Token,
               s.Asking, s.ListingID, s.BiddingID, s.LeftAsset, s.RightAsset);
    return s;
}

}  // namespace tlk::config
