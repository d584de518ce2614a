// The service seams and their fakes: process-wide accessors, the chain
// helpers the game uses, and delivery between linked in-process peers.
#include <gtest/gtest.h>

#include "chainmote/wallet_api.h"
#include "chat/chat_api.h"
#include "p2p/api_layer.h"
#include "support/fake_peers.h"
#include "support/fake_wallet.h"

namespace tlk {
namespace {

TEST(Seams, ChainHelpersFollowTheCurrentWallet) {
    EXPECT_FALSE(chainmote::isChainSynced());
    EXPECT_FALSE(chainmote::bestBlock().has_value());
    auto summary = chainmote::CollectInfo();
    EXPECT_FALSE(summary.info.has_value());
    ASSERT_TRUE(summary.error.has_value());
    EXPECT_EQ(summary.error->message(), "player wallet not initialized, check if you are running regular node");

    test::ScopedCurrentWallet wallet;
    wallet->chain()->setHeight(812);
    EXPECT_TRUE(chainmote::isChainSynced());
    ASSERT_TRUE(chainmote::bestBlock().has_value());
    EXPECT_EQ(chainmote::bestBlock()->Height, 812);

    wallet->chain()->setSynced(false);
    EXPECT_FALSE(chainmote::isChainSynced());
    wallet->chain()->setBestBlockError("header tip unreadable");
    EXPECT_EQ(chainmote::bestBlock().error().message(), "header tip unreadable");

    wallet->setChain(nullptr);
    EXPECT_FALSE(chainmote::isChainSynced());
    EXPECT_FALSE(chainmote::bestBlock().has_value());
}

TEST(Seams, FakeWalletRecordsPaymentsAndBroadcasts) {
    test::ScopedCurrentWallet wallet;
    auto tx = chainmote::CurrentWallet()->NewShopTransaction(1200, std::nullopt);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(chainmote::CurrentWallet()->PersistAndBroadcastTransaction(tx->Base).has_value());
    ASSERT_EQ(wallet->payments().size(), 1u);
    EXPECT_EQ(wallet->payments()[0].amount, 1200);
    ASSERT_EQ(wallet->broadcasts().size(), 1u);
    EXPECT_EQ(wallet->broadcasts()[0].TxType, "BUY FROM SHOP");

    wallet->failBroadcasts("no peers");
    EXPECT_EQ(chainmote::CurrentWallet()->PersistAndBroadcastTransaction(tx->Base).error().message(), "no peers");
    EXPECT_EQ(wallet->broadcasts().size(), 1u);

    auto& q = chainmote::CurrentWallet()->EventQueues();
    EXPECT_EQ(q.LotteryEventChannel.capacity(), 10'000u);
}

TEST(Seams, LinkedPeersDeliverStampedRecords) {
    test::FakeApiLayer a("peerA"), b("peerB");
    test::FakeApiLayer::link(a, b);

    p2p::BoatEntry entry;
    entry.VehicleCode = "boat-1";
    a.Queues().BoatOnRouteOutChannel.put(entry);
    a.Queues().DbSyncRequestOutChannel.put(p2p::DbSyncRequest{});
    EXPECT_EQ(a.pump(), 2);

    auto got = b.Queues().BoatOnRouteInChannel.tryTake();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->VehicleCode, "boat-1");
    EXPECT_EQ(got->Base.SenderId, "peerA");
    EXPECT_EQ(got->Base.Ttl, 1);
    auto sync = b.Queues().DbSyncRequestInChannel.tryTake();
    ASSERT_TRUE(sync.has_value());
    EXPECT_EQ(sync->SyncRequest.Base.Ttl, 2);
    EXPECT_FALSE(a.Queues().BoatOnRouteInChannel.tryTake().has_value());

    p2p::FightLockChallengeResponse answer;
    answer.TransactionHash = "ab";
    ASSERT_TRUE(b.SendFightLockChallengeResponse(answer, "peerA").has_value());
    EXPECT_EQ(answer.Base.SenderId, "peerB");  // the header passed in is overwritten
    auto response = a.Queues().FightLockChallengeResponseInChannel.tryTake();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->TransactionHash, "ab");

    EXPECT_EQ(a.GetPeerDistance("peerA").value(), 256);
    EXPECT_FALSE(a.GetPeerDistance("garbage").has_value());
}

TEST(Seams, NetworkSummaryAndChat) {
    EXPECT_EQ(p2p::CollectInfo().status, "OFFLINE");
    test::ScopedApiLayer layer;
    EXPECT_EQ(p2p::CollectInfo().status, "READY");
    EXPECT_EQ(p2p::toJson(p2p::CollectInfo()).dump(),
              R"({"status":"READY","noOfConnectedPeers":3,"hostID":"12D3KooWFakeLocalPeer","listenAddresses":["/ip4/127.0.0.1/tcp/0"]})");

    EXPECT_EQ(chat::CurrentChatService(), nullptr);
    test::ScopedChatService chat;
    chat->receive("ann", "hello", 5);
    auto lines = chat::CurrentChatService()->GetIncomingChatMessagesAsEvents();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(events::toJson(lines[0]).dump(), R"({"eventName":"CHAT","time":5,"user":"ann","msg":"hello"})");
    EXPECT_TRUE(chat::CurrentChatService()->GetIncomingChatMessagesAsEvents().empty());
}

TEST(Seams, RawMessageIdIsHash160OfPayloadAndSender) {
    p2p::RawMessage m;
    m.IsNew = true;
    m.Payload = {0x04, 0x01};
    m.SenderId = {0xaa};
    auto id = m.GetMessageHashAsString();
    EXPECT_EQ(id.size(), 40u);
    m.IsNew = false;
    m.MessageHash = std::vector<uint8_t>(20, 0x11);
    EXPECT_EQ(m.GetMessageHashAsString(), std::string(40, '1'));
}

}  // namespace
}  // namespace tlk
