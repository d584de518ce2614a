// Every place that cuts text to a byte bound cuts it at a character
// boundary the same way, each with its own escaping and suffix. The outputs
// here are those each place has always given (the fight log's is what peers
// read).
#include "utils/utils.h"

#include "chainmote/neutrino/pushtx/broadcast_error.h"
#include "chat/chat_service.h"
#include "game/fight_log.h"
#include "game/typed_stream.h"
#include "p2p/api_layer_service.h"
#include "p2p/msg/codec.h"
#include "p2p/msg/origin_signature.h"
#include "support/chat_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tlk::utils {
namespace {
namespace utf8_cut_test {

// Where the cut of text to max bytes falls, for text made of `before` bytes
// of 'a', then `tail`.
struct CutCase {
    const char* what;
    std::size_t before;  // counted back from the bound: before = max - back
    std::size_t back;
    std::string tail;
    std::size_t keptBack;  // the cut lies keptBack bytes before the bound
};

const std::vector<CutCase>& cutCases() {
    static const std::vector<CutCase> cases = {
        {"shorter than the bound", 0, 3, "xy", 3},
        {"exactly the bound", 0, 2, "xy", 0},
        {"two-byte character across the bound", 0, 1, "\xc3\xa9zz", 1},
        {"three-byte character, one byte in", 0, 1, "\xe2\x82\xac", 1},
        {"three-byte character, two bytes in", 0, 2, "\xe2\x82\xac", 2},
        {"three-byte character ending on the bound", 0, 3, "\xe2\x82\xac!", 0},
        {"four-byte character, three bytes in", 0, 3, "\xf0\x9f\x90\x9f", 3},
        {"four-byte character, one byte in", 0, 1, "\xf0\x9f\x90\x9f", 1},
        // Not UTF-8: stray continuation bytes across the bound, with a lead
        // byte (here 'a') within three bytes before it, go with the cut.
        {"stray continuation bytes across the bound", 0, 2, "\x80\x80\x80\x80", 3},
    };
    return cases;
}

std::string textOf(const CutCase& c, std::size_t max) { return std::string(max - c.back, 'a') + c.tail; }

// The cut text as each place writes it; kept is the text's first bytes.
struct Caller {
    const char* name;
    std::size_t max;
    std::function<std::string(const std::string&)> call;
    std::function<std::string(const std::string& kept, bool cut)> expected;
};

class Utf8CutCallers : public test::ChatFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ChatFixture::SetUp());
        chat->SetRoom("deck");
    }

    // The chat line as it went out, once sent.
    p2p::Chat send(const std::string& name, const std::string& text) {
        chat->SendChatMessage(name, text);
        EXPECT_TRUE(port.waitForSent(++sentCount_));
        return sentLine(sentCount_ - 1);
    }

    std::vector<Caller> callers() {
        auto plain = [](const std::string& kept, bool) { return kept; };
        auto reason = [](const std::string& text) {
            bch::MsgReject r{"tx", bch::RejectCode::Invalid, text, std::nullopt};
            return chainmote::neutrino::pushtx::ParseBroadcastError(r, "p").Reason;
        };
        auto fightLogName = [](const std::string& text) {
            game::FightLog log;
            log.PirateAtEnd.PlayerName = text;
            auto back = game::DeserializeFightLog(game::SerializeFightLog(log));
            return back ? back->PirateAtEnd.PlayerName : std::string("(unreadable)");
        };
        return {
            {"Excerpt", 40, [](const std::string& t) { return Excerpt(t, 40); },
             [](const std::string& kept, bool cut) { return kept + (cut ? "..." : ""); }},
            {"cutText", 50, [](const std::string& t) { return std::string(game::stream::cutText(t, 50)); }, plain},
            {"fight log name", game::stream::kMaxTextBytes, fightLogName, plain},
            {"reject reason", chainmote::neutrino::pushtx::kMaxQuotedReasonLen, reason,
             [](const std::string& kept, bool) { return "rejected by p: " + kept; }},
            {"chat name", 256, [this](const std::string& t) { return send(t, "hi").Username; }, plain},
            {"chat text", 4096, [this](const std::string& t) { return send("ann", t).Message; }, plain},
        };
    }

private:
    std::size_t sentCount_ = 0;
};

TEST_F(Utf8CutCallers, EveryCallerCutsAtTheSameCharacterBoundary) {
    for (const auto& caller : callers()) {
        for (const auto& c : cutCases()) {
            SCOPED_TRACE(std::string(caller.name) + ": " + c.what);
            const std::string text = textOf(c, caller.max);
            const std::size_t kept = text.size() <= caller.max ? text.size() : caller.max - c.keptBack;
            // Chat names and texts are made valid UTF-8 before they are cut.
            if (std::string(caller.name).starts_with("chat") && !IsValidUtf8(text)) continue;
            EXPECT_EQ(caller.call(text), caller.expected(text.substr(0, kept), kept < text.size()));
        }
    }
}

// Text that is not UTF-8 where it is cut keeps each place's own escaping.
TEST_F(Utf8CutCallers, TextThatIsNotUtf8KeepsEachCallersEscaping) {
    // A stray lead byte just before the bound is kept; what follows is not.
    const std::string lead = std::string(38, 'a') + "\xe2" + "bcd";
    EXPECT_EQ(Excerpt(lead, 40), std::string(38, 'a') + "\uFFFDb...");
    EXPECT_EQ(game::stream::cutText(lead, 40), lead.substr(0, 40));
    // Control characters escaped after the cut, as the reject reason always was.
    bch::MsgReject r{"tx", bch::RejectCode::Invalid, "bad\x01" + std::string(120, 'z'), std::nullopt};
    EXPECT_EQ(chainmote::neutrino::pushtx::ParseBroadcastError(r, "p").Reason,
              "rejected by p: bad\\x01" + std::string(107, 'z'));
    // More stray continuation bytes than a character holds: cut at the bound,
    // as the fight log always did, by every caller.
    const std::string stray = std::string(30, 'a') + std::string(20, '\x80');
    EXPECT_EQ(game::stream::cutText(stray, 40), stray.substr(0, 40));
    std::string shown(30, 'a');
    for (int i = 0; i < 10; ++i) shown += "\uFFFD";
    EXPECT_EQ(Excerpt(stray, 40), shown + "...");
    r.reason = std::string(100, 'a') + std::string(20, '\x80');
    EXPECT_EQ(chainmote::neutrino::pushtx::ParseBroadcastError(r, "p").Reason, "rejected by p: " + r.reason.substr(0, 111));
}

TEST(Utf8Cut, FallsOnTheStartOfTheCharacterTheBoundSplits) {
    struct Row {
        std::string text;
        std::size_t max;
        std::size_t cut;
    };
    const Row rows[] = {
        {"", 0, 0},
        {"abc", 0, 0},
        {"abc", 5, 3},
        {"\xc3\xa9", 1, 0},
        {"a\xe2\x82\xac", 2, 1},
        {"a\xe2\x82\xac", 3, 1},
        {"a\xe2\x82\xac", 4, 4},
        {"\xf0\x9f\x90\x9f", 3, 0},
        {std::string(5, '\x80'), 4, 4},  // not UTF-8: cut at the bound
        {"ab\x80\x80", 3, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text + " at " + std::to_string(r.max));
        EXPECT_EQ(Utf8CutLength(r.text, r.max), r.cut);
        EXPECT_EQ(Utf8Cut(r.text, r.max), r.text.substr(0, r.cut));
    }
}

}  // namespace utf8_cut_test
}  // namespace
}  // namespace tlk::utils
