// The facade's binding, conversion and failure rules, against the fake and
// the real library.
#include "api/backend.h"
#include "support/fake_backend.h"
#include "support/paths.h"

#include <gtest/gtest.h>
#include <QFile>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tlk::api {
namespace {
namespace facade_test {

// The fake answers through the library the facade loads. A test queues an answer under an export's
// name with push, and the next call that reaches that export gets it. SetUp clears what an earlier
// test left, since a leftover answer would be taken by the wrong call.
class Facade : public testing::Test {
protected:
    void SetUp() override { fake.reset(); }

    test::FakeBackend fake;
    // A facade of its own, so that binding counts start at zero.
    Backend backend{test::fakeLibraryPath().string()};
};

// A lookup is counted when an export is resolved, not when it is called. Nothing is bound at
// construction, so the count for M15 starts at 0; the first call makes it 1 and the second reuses
// the binding.
TEST_F(Facade, BindsEachExportOnceAndSharesTheAssetBinding) {
    EXPECT_EQ(backend.library().lookups(Export::M15), 0u);
    ASSERT_TRUE(backend.game().aLoop());
    ASSERT_TRUE(backend.game().aLoop());
    EXPECT_EQ(backend.library().lookups(Export::M15), 1u);

    // One answer for each of the two calls below. Both methods go through M91 and decode its
    // base64 text, so two calls from different methods still leave one lookup.
    fake.push("M91", "e30=");
    fake.push("M91", "e30=");
    EXPECT_EQ(backend.game().getJsonResource("a.json").value(), "{}");
    EXPECT_EQ(backend.game().getImageResource("a.png").value(), "{}");
    EXPECT_EQ(backend.library().lookups(Export::M91), 1u);

    // Both routing methods use M98, so the second finds it already bound.
    ASSERT_TRUE(backend.game().gAutoRouteShips(std::nullopt));
    ASSERT_TRUE(backend.game().gRandomRouteShips(std::nullopt));
    EXPECT_EQ(backend.library().lookups(Export::M98), 1u);
}

// Two passes with one aGetPlayerID call each give exactly 2 lookups of M36. A failed lookup must
// stay unremembered, or the setPath step further down could not bring the export back.
TEST_F(Facade, MissingExportFailsAtEveryCallUntilTheLibraryHasIt) {
    Backend partial(test::partialFakeLibraryPath().string());
    for (int i = 0; i < 2; ++i) {
        auto id = partial.game().aGetPlayerID();
        ASSERT_FALSE(id);
        EXPECT_NE(id.error().message().find("M36"), std::string::npos) << id.error().message();
        EXPECT_FALSE(partial.game().gIsWorldDirty());
    }
    EXPECT_EQ(partial.library().lookups(Export::M36), 2u);  // a failed lookup is not kept
    EXPECT_TRUE(partial.game().aLoop());                    // the others work meanwhile

    // The same Backend is pointed at the complete library, and its next calls bind there without a
    // new object being made. No answer is queued for gIsWorldDirty, so it gets the fake's default,
    // which reads as false.
    partial.library().setPath(test::fakeLibraryPath().string());
    fake.push("M36", "77");
    EXPECT_EQ(partial.game().aGetPlayerID().value(), 77);
    EXPECT_EQ(partial.game().gIsWorldDirty().value(), false);
}

TEST_F(Facade, BadAnswersAreErrors) {
    fake.push("M15", std::nullopt);
    auto null = backend.game().aLoop();
    ASSERT_FALSE(null);
    EXPECT_EQ(null.error().message(), "M15: the backend answered a null pointer");

    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the text is
    // malformed.
    fake.push("M15", "\xc3\x28");
    auto malformed = backend.game().aLoop();
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().message(), "M15: the answer is not valid UTF-8");

    // fromBase64 would have made bytes of it; the backend's text is the error.
    fake.push("M91", "open icons/x.png: file does not exist");
    auto image = backend.game().getImageResource("icons/x.png");
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message(), "open icons/x.png: file does not exist");

    // Decoded bytes that are not UTF-8 are no JSON text.
    fake.push("M91", "wyg=");
    EXPECT_FALSE(backend.game().getJsonResource("a.json"));

    // The whole answer must be one integer: a trailing letter, an empty text, a leading space, a
    // fraction and a sentence all fail. The twenty nines are well formed but exceed even 64 bits,
    // so overflow must be an error and not a wrapped number. A minus sign is allowed, as the -5
    // below shows.
    for (const char* answer : {"12a", "", " 12", "1.5", "start-up has not completed", "99999999999999999999"}) {
        fake.push("M36", answer);
        auto id = backend.game().aGetPlayerID();
        EXPECT_FALSE(id) << answer;
    }
    fake.push("M36", "-5");
    EXPECT_EQ(backend.game().aGetPlayerID().value(), -5);
}

// Unlike the integers, an unexpected text is no error here: value() must succeed for every case,
// with anything but the exact "TRUE" read as false. Case and trailing blanks count.
TEST_F(Facade, BooleansAreExactlyTrue) {
    struct Case {
        const char* answer;
        bool want;
    };
    for (Case c : {Case{"TRUE", true}, {"true", false}, {"FALSE", false}, {"TRUE ", false}, {"no such asset", false}}) {
        // One answer for each of the four calls below, so that none is left over for the next
        // case.
        for (const char* name : {"M90", "M94", "M57", "M35"}) fake.push(name, c.answer);
        EXPECT_EQ(backend.game().isFirstRun().value(), c.want) << c.answer;
        EXPECT_EQ(backend.game().testPassphrase("p").value(), c.want) << c.answer;
        EXPECT_EQ(backend.game().gIsWorldDirty().value(), c.want) << c.answer;
        EXPECT_EQ(backend.inventory().iHasInventoryItem("A").value(), c.want) << c.answer;
    }
}

TEST_F(Facade, UnicodeGoesBothWaysUnchanged) {
    const std::string text = "Z\xC3\xBCrich \xF0\x9F\x90\x9F";  // "Zürich 🐟"
    const QString qtext = QString::fromUtf8(text);
    fake.push("M19", text);
    EXPECT_EQ(backend.game().aSendChatMessge(qtext, qtext).value(), qtext);
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The fake recorded the raw arguments, so this compares UTF-8 bytes: both parameters must
    // arrive as the same text that was queued as the answer.
    EXPECT_EQ(calls[0].args, (std::vector<std::optional<std::string>>{text, text}));
}

TEST_F(Facade, LibraryThatCannotBeOpenedGivesTheLoadersError) {
    // Construction does not fail on a bad path; the error comes with the first call.
    Backend missing("/nonexistent/tlk_1_0.so");
    auto version = missing.game().getAppVersionString();
    ASSERT_FALSE(version);
    EXPECT_NE(version.error().message().find("/nonexistent/tlk_1_0.so"), std::string::npos);
    EXPECT_NE(version.error().message().find("No such file"), std::string::npos) << version.error().message();

    // A bare name would go through the loader's search path: refused.
    Backend bare("tlk_1_0.so");
    auto refused = bare.game().getAppVersionString();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("not absolute"), std::string::npos);
}

// Eight threads race to bind and then call twenty exports; run under the
// sanitizers, this also checks that every answer is freed exactly once.
TEST_F(Facade, ManyThreadsBindOnceAndCallSafely) {
    const Export exports[] = {Export::M13, Export::M14, Export::M15, Export::M16, Export::M19, Export::M21, Export::M28,
                              Export::M36, Export::M41, Export::M48, Export::M56, Export::M57, Export::M71, Export::M90,
                              Export::M91, Export::M92, Export::M93, Export::M98, Export::M99, Export::M101};
    BackendLibrary library(test::fakeLibraryPath().string());
    // Six arguments, of which each call passes as many as its export's argc. An export listed
    // above that took more than six would make the span run past this array.
    const char* args[6] = {"a", "b", "c", "d", "e", "f"};
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The index t is captured by value because the loop changes it while the threads run. The
        // rest is captured by reference, which holds because every thread is joined before these
        // locals end. The go flag keeps early threads waiting so that the first bindings collide.
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 1000; ++i) {
                // Thread t starts at entry t, so thread 0 begins with M13 and thread 7 with M36.
                // In 1000 calls a thread visits each of the 20 exports 50 times, making 400 calls
                // to an export over all threads, yet one lookup is expected.
                Export e = exports[(i + t) % std::size(exports)];
                auto answer = library.call(e, std::span(args, static_cast<std::size_t>(exportInfo(e).argc)));
                if (!answer) failures.fetch_add(1);
            }
        });
    }
    go.store(true);
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    for (Export e : exports) EXPECT_EQ(library.lookups(e), 1u) << exportInfo(e).name;
}

TEST(RealLibrary, VersionAndAppStrings) {
    Backend real((test::deliverablesDir() / "tlk_1_0.so").string());
    EXPECT_EQ(real.game().getAppVersionString().value(),
              QString::fromUtf8("TideLurker 1.1300 - Be patient and calm \u2013 for no one can catch fish in anger!"));

    // The served text is compared with the file in the source tree, so a library built from an
    // older copy of the strings fails here.
    QFile file(QString::fromStdString((test::sourceDir() / "backend/assets/strings/app_strings.json").string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(real.game().getJsonResource("strings/app_strings.json").value(), QString::fromUtf8(file.readAll()));
}

}  // namespace facade_test
}  // namespace
}  // namespace tlk::api
