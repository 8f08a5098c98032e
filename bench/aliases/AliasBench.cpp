// Times what the server does with a message's recipients before it stores the message
// (LocalMail::resolve, the aliases file read from the data folder each time): a flat list of
// 50,000 addresses, the same list with one local name in it (and one twice as long), one local
// name that leads through 12 nested levels of 4 names, and one local name whose entry lists
// 50,000 addresses. Prints a
// markdown table on standard output, each case also as a ratio to the flat list.
#include "queue/LocalMail.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

using namespace parcelwick::queue;

using namespace Qt::StringLiterals;

namespace {
QTextStream out(stdout);
QTextStream err(stderr);

constexpr int Addresses = 50000;
constexpr int Levels = 12;
constexpr int NamesPerLevel = 4;

QStringList numbered(int count)
{
    QStringList addresses;
    addresses.reserve(count);
    for (int i = 0; i < count; ++i)
        addresses.append(u"user%1@example.org"_s.arg(i));
    return addresses;
}

// "root" for the flat list, and "staff" down 12 levels of 4 names, each naming the 4 of the next
// (4^12 ways down to the 5 addresses of the last level).
QByteArray aliasesText()
{
    QByteArray text = "root: admin@example.com\n";
    const auto level = [](int depth) {
        QStringList names;
        for (int i = 0; i < NamesPerLevel; ++i)
            names.append(u"l%1-%2"_s.arg(depth).arg(i));
        return names.join(u", "_s).toUtf8();
    };
    text += "staff: " + level(1) + "\n";
    for (int depth = 1; depth < Levels; ++depth) {
        for (int i = 0; i < NamesPerLevel; ++i)
            text += u"l%1-%2: "_s.arg(depth).arg(i).toUtf8() + level(depth + 1) + "\n";
    }
    for (int i = 0; i < NamesPerLevel; ++i)
        text += u"l%1-%2: leaf%2@example.com, all@example.com\n"_s.arg(Levels).arg(i).toUtf8();
    return text;
}

// A data folder of its own whose aliases file holds text.
class Folder {
public:
    explicit Folder(const QByteArray &text)
    {
        QFile file(m_dir.filePath(u"aliases"_s));
        if (!m_dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush())
            throw std::runtime_error("the aliases file cannot be written");
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QString fmt(double v, int decimals)
{
    return QLocale(QLocale::English).toString(v, 'f', decimals);
}

int run(int rounds)
{
    // The server reads the file afresh for every message with a local name: the large entry has a
    // file of its own, so that reading it is not part of the other figures.
    const Folder small(aliasesText());
    const Folder large("everyone: " + numbered(Addresses).join(u",\n  "_s).toUtf8() + "\n");
    const LocalMail mail(small.path());
    const LocalMail everyone(large.path());

    const QStringList flat = numbered(Addresses);
    QStringList withLocal = flat;
    withLocal.insert(Addresses / 2, u"root"_s);
    QStringList twice = numbered(2 * Addresses);
    twice.insert(Addresses, u"root"_s);
    struct Case {
        QString name;
        const LocalMail &mail;
        QStringList recipients;
        qsizetype expected; // addresses resolved
        std::vector<double> ms;
    };
    std::vector<Case> cases = {
        {u"flat list of 50,000 addresses"_s, mail, flat, Addresses, {}},
        {u"the same with one local name inside"_s, mail, withLocal, Addresses + 1, {}},
        {u"100,000 addresses with one local name inside"_s, mail, twice, 2 * Addresses + 1, {}},
        {u"one local name, 12 nested levels of 4 names"_s, mail, {u"staff"_s}, NamesPerLevel + 1, {}},
        {u"one local name whose entry lists 50,000 addresses"_s, everyone, {u"everyone"_s}, Addresses, {}},
    };
    // Rounds alternate between the cases, so a change in the machine's load hits each.
    for (int r = 0; r < rounds; ++r) {
        for (Case &c : cases) {
            QElapsedTimer t;
            t.start();
            const qsizetype resolved = c.mail.resolve(c.recipients).addresses.size();
            c.ms.push_back(t.nsecsElapsed() / 1e6);
            if (resolved != c.expected)
                throw std::runtime_error(
                    u"%1: %2 addresses, not %3"_s.arg(c.name).arg(resolved).arg(c.expected).toStdString());
        }
    }

    const double base = median(cases.front().ms);
    out << "Qt " << qVersion() << ", medians of " << rounds << " rounds\n\n";
    out << "| resolving | time | ratio to the flat list |\n|---|---:|---:|\n";
    for (const Case &c : cases)
        out << "| " << c.name << " | " << fmt(median(c.ms), 2) << " ms | " << fmt(median(c.ms) / base, 2) << " |\n";
    out.flush();
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Timings of resolving recipients through the aliases"_s);
    parser.addHelpOption();
    const QCommandLineOption rounds(u"rounds"_s, u"Rounds (21)"_s, u"n"_s);
    parser.addOption(rounds);
    parser.process(app);
    int count = 21;
    if (parser.isSet(rounds)) {
        bool good = false;
        count = parser.value(rounds).toInt(&good);
        if (!good || count <= 0) {
            err << "--rounds must be a positive integer" << Qt::endl;
            return 2;
        }
    }
    try {
        return run(count);
    } catch (const std::exception &e) {
        err << "aliases benchmark failed: " << e.what() << Qt::endl;
        return 1;
    }
}
