/*
 * Checks the log side of the message provider and the two functions that prepare text for a
 * terminal. Rows written by a separate logger on the same data folder must appear in the
 * provider's table model, whose content then follows the filters and the clearing. A log that
 * cannot be opened makes the constructor throw and leaves the folder as it was. The two text
 * functions treat controls differently: consoleLogLine replaces or folds them, while terminalSafe
 * spells them out as escapes.
 */
#include "log/LogError.h"
#include "log/LogTableModel.h"
#include "log/Logger.h"
#include "presentation/Prompter.h"
#include "queue/MessageProvider.h"

#include "support/ScriptedPrompter.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parcelwick::log;
using namespace parcelwick::presentation;

using namespace Qt::StringLiterals;

TEST(MessageProviderLog, ProviderOpensTheLogAndFiltersWhatSendersWrote)
{
    QTemporaryDir dir;
    ScriptedPrompter prompter;
    TMessageProvider provider(dir.path(), prompter);
    // The folder was empty before the provider was made and the sender's logger comes later, so
    // the constructor itself created the database.
    EXPECT_TRUE(QFile::exists(dir.filePath(u"parcelwick.sqlite"_s)));
    {
        // A sender's logger of its own, for one attempt.
        SQLiteLoggerRef sender = std::make_shared<TLogger>(dir.path());
        sender->InsertEmailLog(u"mail ok"_s, statOK);
        sender->InsertEmailLog(u"mail failed"_s, statERR);
        sender->InsertSMSLog(u"sms failed"_s, statERR);
    }
    // Fetched once and read again after each filter: the same model object has to show the new
    // selection.
    LogTableModel *view = provider.GetLOGDataSource();
    const auto texts = [&] {
        QStringList out;
        for (int r = 0; r < view->rowCount(); ++r)
            out << view->index(r, LogColumns::Text).data().toString();
        return out;
    };
    provider.FilterErrors();
    EXPECT_EQ(texts(), (QStringList{u"mail failed"_s, u"sms failed"_s}));
    // Filters replace one another and do not add up: "mail ok" is back although the error filter
    // before had hidden it.
    provider.FilterEmail();
    EXPECT_EQ(texts(), (QStringList{u"mail ok"_s, u"mail failed"_s}));
    provider.FilterSMS();
    EXPECT_EQ(texts(), QStringList{u"sms failed"_s});
    provider.FilterClear();
    EXPECT_EQ(texts().size(), 3);
    provider.ClearLog();
    EXPECT_TRUE(texts().isEmpty());
}

TEST(MessageProviderLog, ALogThatCannotBeOpenedStopsConstructionWritingNothing)
{
    QTemporaryDir dir;
    // A directory under the database's name makes opening fail, even for root.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"parcelwick.sqlite"_s)));
    ScriptedPrompter prompter;
    EXPECT_THROW(TMessageProvider(dir.path(), prompter), LogDatabaseError);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{u"parcelwick.sqlite"_s});
}

TEST(MessageProviderLog, AConsoleLineIsOneLineWithNothingATerminalWouldObey)
{
    const QDateTime when(QDate(2026, 12, 16), QTime(9, 30, 12));
    const struct {
        LogEntry entry;
        QString recipient;
        QString line;
    } cases[] = {
        {{when, 0, statOK, u"Poprawnie wysłano e-mail do: ann@example.com"_s},
         u"ann@example.com"_s,
         u"2026-12-16 09:30:12 e-mail ann@example.com OK: Poprawnie wysłano e-mail do: ann@example.com"_s},
        // A server's multi-line reply with an escape sequence and a bell in it.
        {{when, 1, statERR, u"550 no\r\n550-\x1b[2Jcleared\a\tscreen  "_s},
         u"+48 600\n100"_s,
         u"2026-12-16 09:30:12 SMS +48 600 100 ERR: 550 no 550-\uFFFD[2Jcleared\uFFFD screen"_s},
    };
    // In the second case CR LF, tab and the recipient's newline each end up as one space, escape
    // and bell become U+FFFD, and the trailing spaces go.
    for (const auto &c : cases)
        EXPECT_EQ(consoleLogLine(c.entry, c.recipient), c.line);

    // Of the 5000 characters 1000 stay, followed by an ellipsis that marks the cut.
    const QString longLine = consoleLogLine({when, 0, statERR, QString(5000, u'x')}, u"a@b"_s);
    EXPECT_TRUE(longLine.endsWith(QString(1000, u'x') + u'…'));
}

// Every line on standard error goes through this: controls are written out, text stays as it is.
TEST(MessageProviderLog, TerminalSafeTextHoldsNoControlCharacter)
{
    // The last case holds the upper edge: U+0080 to U+009F are controls and are escaped, while
    // U+00A0 just after them is kept.
    const std::pair<QString, QString> cases[] = {
        {u"Zażółć ann@example.com"_s, u"Zażółć ann@example.com"_s},
        {u"a\x1b]52;c;ZXZpbA==\a@b\x1b[2J"_s, u"a\\x1b]52;c;ZXZpbA==\\x07@b\\x1b[2J"_s},
        {u"tab\tcr\rlf\nnul"_s + QChar(0) + u"del\x7f"_s, u"tab\\tcr\\rlf\\nnul\\x00del\\x7f"_s},
        {u"c1 \u009b31m \u0080 \u009f \u00a0kept"_s, u"c1 \\u009b31m \\u0080 \\u009f \u00a0kept"_s},
    };
    for (const auto &[text, safe] : cases)
        EXPECT_EQ(terminalSafe(text), safe);
}
