// The kit's rules for answers, description markers, dates, numbers and
// transaction links.
#include "app/envelope.h"
#include "helper/answer.h"
#include "helper/dates.h"
#include "helper/markers.h"
#include "helper/numbers.h"
#include "helper/tx_links.h"
#include "models/backend/wallet_data.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace tlk::helper {
namespace {
namespace kit_helpers_test {

// Every warning logged while it lives.
class WarningLog {
public:
    // Qt has one message handler for the whole process, so the old one is kept and put back on
    // destruction. Logs may nest if they end in reverse order, but they share one list, and
    // starting a new log empties it.
    WarningLog() {
        lines().clear();
        previous_ = qInstallMessageHandler(&WarningLog::handle);
    }
    ~WarningLog() { qInstallMessageHandler(previous_); }
    // The handler is a plain function with no object to write to, so the lines live in a static
    // list that outlasts the log.
    static QStringList& lines() {
        static QStringList list;
        return list;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
        // Other message types are dropped while a log is alive, as nothing is passed on to the
        // previous handler.
        if (type == QtWarningMsg) lines() << text;
    }
    QtMessageHandler previous_;
};

// In these cases an answer is an envelope if errorDescription is present and is text. An empty
// description means success and yields Content, or an empty string if that is absent; a filled one
// becomes the error. Anything else, be it plain text, an array or nothing, fails with the whole
// answer as its message.
TEST(Answers, EnvelopeAndBareRules) {
    const std::string fallback(app::kFallbackText);
    const struct {
        const char* name;
        std::string answer;
        std::optional<std::string> content;  // nullopt: a failure
        std::string error;
    } envelopes[] = {
        {"success", R"({"errorId":0,"errorDescription":"","Content":"{\"a\":1}"})", R"({"a":1})", ""},
        {"success without content", R"({"errorId":0,"errorDescription":""})", "", ""},
        {"error", R"({"errorId":5,"errorDescription":"ship not anchored","Content":""})", std::nullopt,
         "ship not anchored"},
        {"no description", R"({"errorId":0,"Content":"{}"})", std::nullopt, R"({"errorId":0,"Content":"{}"})"},
        {"description not text", R"({"errorDescription":7})", std::nullopt, R"({"errorDescription":7})"},
        {"fallback text", fallback, std::nullopt, fallback},
        {"bare text", "the quantity to release must be 1 or more, got:0", std::nullopt,
         "the quantity to release must be 1 or more, got:0"},
        {"parse error", "parsing \"x\": invalid syntax", std::nullopt, "parsing \"x\": invalid syntax"},
        {"array", "[]", std::nullopt, "[]"},
        {"empty", "", std::nullopt, ""},
    };
    for (const auto& c : envelopes) {
        SCOPED_TRACE(c.name);
        auto got = envelopeAnswer(QString::fromStdString(c.answer));
        // Stops the test on a mismatch, since the branch below would otherwise read a content that
        // the case doesn't have.
        ASSERT_EQ(got.has_value(), c.content.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.content);
        } else {
            EXPECT_EQ(got.error().message(), c.error);
        }
    }
    // A worker's or the facade's failure keeps its own text.
    auto failed = envelopeAnswer(Result<QString>(std::unexpected(Error("the worker failed"))));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "the worker failed");

    // Success is the exact text "OK". Another case or a stray space makes it an error whose
    // message is the answer unchanged, even when that is empty.
    EXPECT_TRUE(bareAnswer(QStringLiteral("OK")));
    for (const char* text : {"ok", " OK", "OK ", "", "not enough coins"}) {
        auto got = bareAnswer(QString::fromLatin1(text));
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error().message(), text);
    }
}

TEST(Answers, ContentDecodesWithTheRecordRules) {
    using models::backend::wallet_data::Transaction;
    auto decode = +[](std::string_view text) { return models::recordFromText<Transaction>(text); };
    // Content is JSON held as text within JSON, hence the escaped quotes: reading the envelope
    // gives {"ID":3,"TxType":"SEND"}, and decode then reads that.
    auto row = envelopeRecord<Transaction>(
        QStringLiteral(R"({"errorId":0,"errorDescription":"","Content":"{\"ID\":3,\"TxType\":\"SEND\"}"})"), decode);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->id, 3);
    // Strict: a quantity written as text fails the whole record.
    EXPECT_FALSE(
        envelopeRecord<Transaction>(QStringLiteral(R"({"errorDescription":"","Content":"{\"ID\":\"3\"}"})"), decode));
    // There is no errorId here, so the filled description is enough by itself to make the answer a
    // failure.
    auto refused = envelopeRecord<Transaction>(QStringLiteral(R"({"errorDescription":"no wallet"})"), decode);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "no wallet");
}

TEST(Markers, EveryOccurrenceCaseSensitive) {
    EXPECT_EQ(withVolumeAndTier("A plain pike.", 2.5, 3), "A plain pike.");
    EXPECT_EQ(withVolumeAndTier("#VOL#", 2.5, 3), "Volume: 2.5");
    // Each marker has one exact spelling, and they differ in case: #VOL# but #tier#. So #TIER# and
    // #vol# stay in the text as they are.
    EXPECT_EQ(withVolumeAndTier("#VOL# and #tier#, again #VOL#; #TIER# #vol#", 3, 4),
              "Volume: 3 and Tier: 4, again Volume: 3; #TIER# #vol#");
    // 0.1 has no exact binary form; the text has to be the short one, not 0.1000000000000000055.
    EXPECT_EQ(withVolumeAndTier("#VOL#", 0.1, 0), "Volume: 0.1");
    EXPECT_EQ(withXpAndEco("Gives #XP# in #ECO#.", 120, 2), "Gives XP: 120 in Eco: 2.");
    EXPECT_EQ(withXpAndEco("#XP##XP#", 5, std::nullopt), "XP: 5XP: 5");
    // An absent value still uses up its marker, leaving the label with nothing after it.
    EXPECT_EQ(withXpAndEco("Meld for #XP#", std::nullopt, std::nullopt), "Meld for XP: ");
}

// Sets TZ for the test's life.
class Zone {
public:
    explicit Zone(const char* tz) {
        // The value is copied into a string before setenv(), which may invalidate the pointer that
        // getenv() returned.
        if (const char* old = std::getenv("TZ")) previous_ = old;
        setenv("TZ", tz, 1);
        // The C library keeps zone data of its own; tzset() makes it read the changed TZ.
        tzset();
    }
    ~Zone() {
        if (previous_)
            setenv("TZ", previous_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty means that TZ was not set, in which case the destructor removes it instead of leaving
    // an empty value behind.
    std::optional<std::string> previous_;
};

TEST(Dates, LocalTimeInEnglishNames) {
    constexpr std::int64_t afternoon = 1725545109;  // 2024-09-05 14:05:09 UTC
    constexpr std::int64_t evening = 1725566400;    // 2024-09-05 20:00:00 UTC
    {
        Zone utc("UTC");
        EXPECT_EQ(calendarDate(afternoon), "2024-09-05");
        EXPECT_EQ(dateAndMinutes(afternoon), "2024-09-05 14:05");
        EXPECT_EQ(timeOfDay(afternoon), "14:05:09");
        EXPECT_EQ(cardDate(afternoon), "Thu, Sep 5, 2024 14:05");
    }
    {
        // A POSIX zone states what is added to local time to reach UTC, so -5:30 lies ahead of
        // UTC. 20:00 UTC becomes 01:30 on the next day, which moves the date and the weekday as
        // well.
        Zone ahead("<+0530>-5:30");
        EXPECT_EQ(calendarDate(evening), "2024-09-06");
        EXPECT_EQ(dateAndMinutes(evening), "2024-09-06 01:30");
        EXPECT_EQ(timeOfDay(afternoon), "19:35:09");
        EXPECT_EQ(cardDate(evening), "Fri, Sep 6, 2024 01:30");
    }
}

TEST(Numbers, TokenQuantitiesAndShortHashes) {
    EXPECT_EQ(tokenQuantityText(5), "5.00");
    EXPECT_EQ(tokenQuantityText(0), "0.00");
    EXPECT_EQ(tokenQuantityText(1000), "1,000.00");
    EXPECT_EQ(tokenQuantityText(123456), "123,456.00");
    // 2^53 + 1 is the first whole number a double can't hold; passing through one would make this
    // end in 992.
    EXPECT_EQ(tokenQuantityText((std::int64_t{1} << 53) + 1), "9,007,199,254,740,993.00");
    EXPECT_EQ(tokenQuantityText(-1234), "-1,234.00");
    // The magnitude of INT64_MIN doesn't fit in an int64, so simply negating the value would
    // overflow.
    EXPECT_EQ(tokenQuantityText(INT64_MIN), "-9,223,372,036,854,775,808.00");

    const QString hash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    EXPECT_EQ(shortHash(hash), "01234...bcdef");
    EXPECT_EQ(shortHash("abcdefghi"), "abcdefghi");
    // Shortening starts at ten characters, where the first five and the last five just meet
    // without overlapping, even though the result is then longer than the input.
    EXPECT_EQ(shortHash("abcdefghij"), "abcde...fghij");
    EXPECT_EQ(shortHash(""), "");
}

// Notes each URL and returns a preset answer, so that no browser starts and a refusal can be
// staged.
class RecordingOpener : public UrlOpener {
public:
    bool open(const QUrl& url) override {
        opened << url.toString();
        return answer;
    }
    QStringList opened;
    bool answer = true;
};

class Links : public testing::Test {
protected:
    void SetUp() override {
        // setPath() affects only QSettings objects created afterwards, so it comes before the
        // first one. Where native settings are files, the tests then write to the temporary
        // directory and not to the user's own settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings().remove(kTxLinkPrefixKey);
    }
    QTemporaryDir settingsDir;
    RecordingOpener opener;
};

TEST_F(Links, OnlyTransactionHashesOpen) {
    const QString hash = "7f3a" + QString(60, u'0');
    WarningLog log;
    launchTransaction(hash, opener);
    EXPECT_EQ(opener.opened, QStringList{QString(kDefaultTxLinkPrefix) + hash});
    EXPECT_TRUE(WarningLog::lines().isEmpty());

    // Each entry breaks the rule in its own way: upper case, 63 characters, 65 characters, a path,
    // a script URL and an empty string.
    for (const QString& bad :
         {hash.toUpper(), hash.left(63), hash + "0", QString("../x"), QString("javascript:alert(1)"), QString()}) {
        // Starting a new log empties the shared list, so the single warning counted below comes
        // from this call.
        WarningLog refused;
        launchTransaction(bad, opener);
        EXPECT_EQ(WarningLog::lines().size(), 1) << bad.toStdString();
    }
    // The one URL is the valid launch at the top; none of the bad values reached the opener.
    EXPECT_EQ(opener.opened.size(), 1);
}

TEST_F(Links, PrefixIsASettingAndARefusalIsOnlyLogged) {
    QSettings().setValue(kTxLinkPrefixKey, "https://explorer.example/tx/");
    const QString hash(64, u'a');
    opener.answer = false;
    WarningLog log;
    // A dialog would add a top-level widget, so an unchanged count shows that the failure stays in
    // the log.
    const auto windows = QApplication::topLevelWidgets().size();
    launchTransaction(hash, opener);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);
    EXPECT_EQ(opener.opened, QStringList{"https://explorer.example/tx/" + hash});
    EXPECT_EQ(WarningLog::lines(), QStringList{"Could not launch https://explorer.example/tx/" + hash});
}

}  // namespace kit_helpers_test
}  // namespace
}  // namespace tlk::helper
