#include "queue/LocalMail.h"

#include "config/IniFile.h"

#include "support/Files.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace parcelwick::queue;

using namespace Qt::StringLiterals;

// What the server makes of a message's local recipients through the aliases files of its data
// folder: large and nested lists come to each address once, in order, and a file or a list the
// server cannot use refuses the message at once, naming why.

namespace {
QStringList numbered(int from, int count, const QString &domain = u"example.org"_s)
{
    QStringList addresses;
    addresses.reserve(count);
    for (int i = from; i < from + count; ++i)
        addresses.append(u"a%1@%2"_s.arg(i).arg(domain));
    return addresses;
}

// "staff" through 12 levels of 4 names, each naming the 4 of the next: 4^12 ways to 5 addresses.
QByteArray nestedLists()
{
    const auto level = [](int depth) { return u"l%1-0, l%1-1, l%1-2, l%1-3"_s.arg(depth).toUtf8(); };
    QByteArray text = "staff: " + level(1) + "\n";
    for (int depth = 1; depth < 12; ++depth) {
        for (int i = 0; i < 4; ++i)
            text += u"l%1-%2: "_s.arg(depth).arg(i).toUtf8() + level(depth + 1) + "\n";
    }
    for (int i = 0; i < 4; ++i)
        text += u"l12-%1: leaf%1@example.com, all@example.com\n"_s.arg(i).toUtf8();
    return text;
}
} // namespace

TEST(LocalMailResolution, LargeAndNestedListsComeToEachAddressOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(
        writeFile(dir.filePath(u"aliases"_s), "root: A7@Example.org, admin@example.com, staff\n" + nestedLists()));
    const LocalMail mail(dir.path());

    // 50,000 addresses given with one local name among them, and again in other letter case: each
    // once, where it first appears.
    QStringList recipients = numbered(0, 25000) + QStringList{u"root"_s} + numbered(25000, 25000);
    recipients += numbered(0, 50000, u"EXAMPLE.ORG"_s);
    QStringList expected = numbered(0, 25000) +
                           QStringList{u"admin@example.com"_s, u"leaf0@example.com"_s, u"all@example.com"_s,
                                       u"leaf1@example.com"_s, u"leaf2@example.com"_s, u"leaf3@example.com"_s} +
                           numbered(25000, 25000);
    EXPECT_EQ(mail.resolve(recipients).addresses, expected);

    EXPECT_EQ(mail.resolve({u"STAFF@localhost"_s, u"l12-3"_s, u"ops@example.org"_s}).addresses,
              (QStringList{u"leaf0@example.com"_s, u"all@example.com"_s, u"leaf1@example.com"_s, u"leaf2@example.com"_s,
                           u"leaf3@example.com"_s, u"ops@example.org"_s}));
}

// An aliases file that is no regular file or is too large refuses the message at once, naming the
// file and why; nothing waits on a FIFO or reads a device.
TEST(LocalMailResolution, AFileThatCannotBeUsedIsRefusedAtOnce)
{
    QTemporaryDir dir;
    const QString aliases = dir.filePath(u"aliases"_s);
    const struct {
        const char *name;
        std::function<void()> make;
        QString error;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(aliases).constData(), 0600), 0); },
         u"The aliases file %1 cannot be read: not a regular file (a FIFO)"_s.arg(aliases)},
        {"/dev/zero",
         [&] {
             parcelwick::config::IniFile ini(dir.filePath(u"parcelwick.ini"_s));
             ini.writeString(u"Sendmail"_s, u"Aliases"_s, u"/dev/zero"_s);
             ini.save();
         },
         u"The aliases file /dev/zero cannot be read: not a regular file (a device)"_s},
        {"a file over 4 MiB",
         [&] { ASSERT_TRUE(writeFile(aliases, "root: admin@example.com\n" + QByteArray(4 * 1024 * 1024, '#'))); },
         u"The aliases file %1 cannot be read: larger than 4 MiB"_s.arg(aliases)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(aliases);
        QFile::remove(dir.filePath(u"parcelwick.ini"_s));
        c.make();
        const LocalMail mail(dir.path());
        try {
            (void)mail.resolve({u"ops@example.org"_s, u"root@localhost"_s});
            ADD_FAILURE() << "resolved";
        } catch (const NoSuchLocalRecipient &e) {
            ADD_FAILURE() << e.what();
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(QString::fromStdString(e.what()), c.error);
        }
        // Without a local recipient the file is not read at all.
        EXPECT_EQ(mail.resolve({u"ops@example.org"_s}).addresses, QStringList{u"ops@example.org"_s});
    }
}
