// The built-in configuration document. These are the deployment's settings:
// the shop, commission and listing-search address, the operator's publishing
// address (its own, so that the wallets do not record every shop payment as
// an operator output), the bootstrap peer and the bootstrap seed. The seed only fills the bootstrap node's KeySeed; no key is
// derived from it (a value shipped in every client could not protect one).
// The bootstrap peer id is the one the operator's bootstrap node prints on its
// first run, from the key pair it generated and stored then.
#include "config/config.h"

namespace tlk::config {

const std::string& ReleaseConfigText() {
    static const std::string& text = *new std::string(R"json({
    "gameTimeSpeedup": 0,
    "dbProvider": "SQLLITE",
    "dbSchema": "",
    "dbName": "",
    "dbUser": "",
    "dbPassword": "",
    "dbHost": "",
    "dbFileName": "data/db/gamedb.dat",
    "chainNetworkType": "mainnet",
    "walletDbFile": "data/chain/walletdb.dat",
    "logLevel": "ERROR",
    "p2pAppString": "tidelurker_1_0",
    "p2pTransportProtocol": "tcp",
    "p2pProtocolID": "/tidelurker/1.0.0",
    "p2pRunType": "regular",
    "p2pListenPort": "0",
    "defaultGameCoolDownTime": 75600,
    "baseVehicleSpeed": 21.0,
    "p2pBootstrapSeed": 1731490215,
    "p2pBootstrapAddresses": [
        {
            "host": "127.0.0.1",
            "peerId": "12D3KooWM7PXg7o8eFQWqvJPharJv9eiQhU3wxTCpeMdNZdTVKXC",
            "listenPort": 33964
        }
    ],
    "shopAddresses": ["bitcoincash:qqcrnn34lgrwx5ugyg4kwjtxl9yq245uruvzyauj2l"],
    "minCommissionAmount": 576,
    "commissionAddresses": ["bitcoincash:qqcrnn34lgrwx5ugyg4kwjtxl9yq245uruvzyauj2l"],
    "listingSearchAddresses": ["bitcoincash:qqcrnn34lgrwx5ugyg4kwjtxl9yq245uruvzyauj2l"],
    "operatorAddresses": ["bitcoincash:qztnyr8ulwv9v5rekxqqd27v3wpf9yd7wsjwnl0m8j"]
})json");
    return text;
}

}  // namespace tlk::config
