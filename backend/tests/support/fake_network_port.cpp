/*
 * Makes repeatable Ed25519 identities and a network port that puts nothing on a wire. Outgoing
 * calls end in record(), which appends to a list the test reads back, and incoming frames go
 * through deliver() to the registered upper layer on the caller's own thread. One mutex guards the
 * port's state, and record() and RefreshPeers() signal the condition variable the waiting methods
 * block on. Start() has to succeed before the port reports an identity, peers or addresses, while
 * sends are recorded whether it is started or not.
 */
#include "support/fake_network_port.h"

#include "p2p/raw_message.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace tlk::test {

namespace {

// The secret must be exactly 32 bytes, as both callers make it. The public half is derived from
// it, so equal secrets give equal identities.
netstack::PrivateKey ed25519FromSecret(const std::vector<uint8_t>& secret) {
    EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size());
    uint8_t pub[32];
    std::size_t len = sizeof pub;
    EVP_PKEY_get_raw_public_key(k, pub, &len);
    EVP_PKEY_free(k);
    std::vector<uint8_t> message;
    message.reserve(4 + 64);
    // The last header byte, 0x40, is 64: the length of the secret and public key that follow, 32
    // bytes each.
    for (uint8_t b : {0x08, 0x01, 0x12, 0x40}) message.push_back(b);
    message.insert(message.end(), secret.begin(), secret.end());
    message.insert(message.end(), pub, pub + 32);
    auto key = netstack::PrivateKey::fromProtobuf(message);
    if (!key) throw std::runtime_error("test key: " + key.error().message());
    return *key;
}

}  // namespace

netstack::PrivateKey ed25519TestKey(uint8_t seed) { return ed25519FromSecret(std::vector<uint8_t>(32, seed)); }

netstack::PrivateKey numberedEd25519Key(uint32_t n) {
    // Apart from every one-byte seed's secret: those repeat one byte.
    std::vector<uint8_t> secret(32, 0xA5);
    // Lowest byte first: n = 0x0102 begins the secret with 02 01 00 00. All 32 bits are kept, so
    // different numbers give different secrets.
    for (int i = 0; i < 4; ++i) secret[static_cast<std::size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
    // Breaks the repetition even for n = 0xA5A5A5A5, whose secret would otherwise equal that of
    // seed 0xA5.
    secret[4] = 0x5A;
    return ed25519FromSecret(secret);
}

netstack::PeerId peerIdOf(const netstack::PrivateKey& key) { return netstack::PeerId::fromPublicKey(key.publicKey()); }

p2p::ServerConfiguration testConfiguration(const netstack::PrivateKey& key) {
    return p2p::ServerConfiguration{
        .TransportProtocol = "tcp",
        .IPVersion = "ipv4",
        .ListenPort = 0,
        .DiscoveryTime = std::chrono::seconds(1),
        .ListenHost = "127.0.0.1",
        .ProtocolID = "/tidelurker/test",
        .PrivateKey = key,
        .PublicKey = key.publicKey(),
        .BootstrapPeers = {},
        .AppConnectString = "",
        .RunType = "",
        .KeySeed = 0,
        .BootstrapPeerIds = {},
    };
}

Status FakeNetworkPort::Start(const p2p::ServerConfiguration& config) {
    std::lock_guard lock(mu_);
    // Checked before anything is changed, so a failed start leaves the earlier identity and
    // started state alone.
    if (!startError_.empty()) return fail(startError_);
    // The identity comes from the private key; the configuration's PublicKey is not read.
    const auto id = netstack::PeerId::fromPublicKey(config.PrivateKey.publicKey());
    id_ = id.toString();
    idBytes_ = id.bytes();
    started_ = true;
    return {};
}

void FakeNetworkPort::ShutDown() {
    std::lock_guard lock(mu_);
    // Only the flag is cleared: the identity, the recorded messages and the upper layer outlast a
    // shutdown.
    started_ = false;
}

bool FakeNetworkPort::IsInitialized() const {
    std::lock_guard lock(mu_);
    return started_;
}

void FakeNetworkPort::SetUpperLayer(p2p::UpperLayerCallbackInterface* upper) {
    std::lock_guard lock(mu_);
    upper_ = upper;
}

std::string FakeNetworkPort::GetPeerID() const {
    std::lock_guard lock(mu_);
    return id_;
}

std::vector<uint8_t> FakeNetworkPort::GetPeerIDBytes() const {
    std::lock_guard lock(mu_);
    return idBytes_;
}

std::size_t FakeNetworkPort::PeerCount() const {
    std::lock_guard lock(mu_);
    // A count set while stopped is kept and shows once the port starts; without one, a started
    // port reports one peer.
    return started_ ? peers_ : 0;
}

std::size_t FakeNetworkPort::ConnectedPlayerCount() const {
    std::lock_guard lock(mu_);
    return started_ ? players_ : 0;
}

std::vector<std::string> FakeNetworkPort::ListenAddresses() const {
    std::lock_guard lock(mu_);
    if (!started_) return {};
    return {"/ip4/127.0.0.1/tcp/4001"};
}

void FakeNetworkPort::RefreshPeers() {
    std::lock_guard lock(mu_);
    ++refreshes_;
    cv_.notify_all();
}

void FakeNetworkPort::record(Kind kind, const p2p::RawMessage& message, std::vector<std::string> targets) {
    std::lock_guard lock(mu_);
    // The record holds its own copy, because callers pass a reference they may go on changing.
    sent_.push_back({kind, message, std::move(targets)});
    cv_.notify_all();
}

Status FakeNetworkPort::SendToAll(p2p::RawMessage& message) {
    record(Kind::SendToAll, message);
    return {};
}

void FakeNetworkPort::Broadcast(p2p::RawMessage& message) { record(Kind::Broadcast, message); }

Status FakeNetworkPort::Send(p2p::RawMessage& message, const std::vector<std::string>& peerIds) {
    record(Kind::Send, message, peerIds);
    return {};
}

// Takes the frame by value, so the id and flag set here do not reach the caller's copy. An id the
// test filled in itself is kept.
bool FakeNetworkPort::deliver(p2p::RawMessage message) {
    // As the network layer hands a frame up: received, with the frame's id.
    if (message.MessageHash.empty()) message.MessageHash = p2p::computeMessageId(message.Payload, message.SenderId);
    message.IsNew = false;
    p2p::UpperLayerCallbackInterface* upper;
    {
        // Only the pointer is read under the lock. Process may answer by sending through this
        // port, which would lock the same non-recursive mutex again.
        std::lock_guard lock(mu_);
        upper = upper_;
    }
    return upper != nullptr && upper->Process(message);
}

void FakeNetworkPort::setPeerCount(std::size_t n) {
    std::lock_guard lock(mu_);
    peers_ = n;
}

void FakeNetworkPort::setConnectedPlayers(std::size_t n) {
    std::lock_guard lock(mu_);
    players_ = n;
}

void FakeNetworkPort::failStartWith(std::string error) {
    std::lock_guard lock(mu_);
    startError_ = std::move(error);
}

std::vector<FakeNetworkPort::Sent> FakeNetworkPort::sent() const {
    std::lock_guard lock(mu_);
    return sent_;
}

bool FakeNetworkPort::waitForSent(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    // Counts everything since construction, as the list is never cleared: to await one more
    // message after two, pass 3. A timeout gives false.
    return cv_.wait_for(lock, timeout, [&] { return sent_.size() >= n; });
}

bool FakeNetworkPort::waitForRefresh(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    // Any earlier refresh satisfies this, so a second wait returns at once; compare refreshes() to
    // see a new one.
    return cv_.wait_for(lock, timeout, [&] { return refreshes_ > 0; });
}

int FakeNetworkPort::refreshes() const {
    std::lock_guard lock(mu_);
    return refreshes_;
}

}  // namespace tlk::test
