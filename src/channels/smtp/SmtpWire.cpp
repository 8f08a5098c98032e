#include "smtp/SmtpWire.h"

#include "channels/ChannelError.h"
#include "channels/DeliveryStop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>

using namespace parcelwick::channels;

namespace parcelwick::smtp {

using namespace Qt::StringLiterals;

namespace {
bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// The canonical name getaddrinfo gives for host; empty when it gives none.
QString canonicalName(const QByteArray &host)
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.constData(), nullptr, &hints, &found) != 0)
        return {};
    QString name = found && found->ai_canonname ? QString::fromLocal8Bit(found->ai_canonname) : QString();
    ::freeaddrinfo(found);
    return name;
}
// One look-up of this machine's canonical name, shared by its thread and the one waiting for it.
struct HostLookup {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool waiting = true;
    QString name;
};

std::mutex overdueMutex;
std::shared_ptr<HostLookup> overdueLookup; // one that outlived its wait and may still run
} // namespace

WireAddress wireAddress(const QString &address, bool smtpUtf8)
{
    const qsizetype at = address.lastIndexOf(u'@');
    const QStringView local = at < 0 ? QStringView(address) : QStringView(address).first(at);
    const QStringView domain = at < 0 ? QStringView() : QStringView(address).sliced(at + 1);
    if (!smtpUtf8 && !isAscii(local))
        return {{},
                u"The server does not offer SMTPUTF8, which the address \"%1\" needs (its part before \"@\" is not "
                u"ASCII)"_s.arg(printable(address))};
    if (isAscii(domain))
        return {address.toUtf8(), {}};
    const QByteArray ace = QUrl::toAce(domain.toString());
    if (ace.isEmpty())
        return {{},
                u"The address \"%1\" cannot be sent: its domain is not a valid host name"_s.arg(printable(address))};
    if (smtpUtf8)
        return {address.toUtf8(), {}};
    return {local.toUtf8() + '@' + ace, {}};
}

QString fullyQualified(const QString &canonicalName)
{
    QString name = canonicalName;
    if (name.endsWith(u'.'))
        name.chop(1);
    if (!name.contains(u'.') || name.compare(u"localhost", Qt::CaseInsensitive) == 0 ||
        name.startsWith(u"localhost.", Qt::CaseInsensitive))
        return {};
    const QStringList labels = name.split(u'.');
    const bool hostName = std::all_of(labels.begin(), labels.end(), [](const QString &label) {
        return !label.isEmpty() && std::all_of(label.begin(), label.end(), [](QChar c) {
            const char16_t u = c.unicode();
            return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-';
        });
    });
    return hostName ? name : QString();
}

QString fullyQualifiedHostName(int timeoutMs)
{
    // getaddrinfo cannot be given a time-out and may ask a name server: it runs on a thread of
    // its own, which is left to finish alone when it takes too long. Until it has, no other is
    // started: every delivery would wait for the same slow answer.
    {
        const std::lock_guard lock(overdueMutex);
        if (overdueLookup) {
            const std::lock_guard lookupLock(overdueLookup->mutex);
            if (!overdueLookup->done)
                return {};
        }
        overdueLookup.reset();
    }
    const auto lookup = std::make_shared<HostLookup>();
    QAbstractEventDispatcher *const dispatcher = QAbstractEventDispatcher::instance();
    std::thread([lookup, dispatcher, host = QSysInfo::machineHostName().toLocal8Bit()] {
        const QString name = canonicalName(host);
        const std::lock_guard lock(lookup->mutex);
        lookup->name = name;
        lookup->done = true;
        lookup->finished.notify_all();
        // While it waits, the waiting thread is inside the function below, so its dispatcher lives.
        if (lookup->waiting && dispatcher)
            dispatcher->wakeUp();
    }).detach();

    // Holding lookup->mutex: the name found, or nothing once the wait is over.
    bool found = false;
    QString name;
    const auto take = [&] {
        lookup->waiting = false;
        found = lookup->done;
        name = lookup->name;
    };
    if (!dispatcher) {
        std::unique_lock lock(lookup->mutex);
        lookup->finished.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&lookup] { return lookup->done; });
        take();
    } else {
        // Events are served meanwhile, as during every other wait of a delivery.
        bool timedOut = false;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &timer, [&timedOut] { timedOut = true; });
        timer.start(timeoutMs);
        for (bool over = false; !over;) {
            {
                const std::lock_guard lock(lookup->mutex);
                over = lookup->done || timedOut || DeliveryStop::processWide().requested();
                if (over)
                    take();
            }
            if (!over)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    if (!found) {
        const std::lock_guard lock(overdueMutex);
        overdueLookup = lookup;
    }
    return fullyQualified(name);
}

QByteArray addressLiteral(const QHostAddress &address)
{
    bool ipv4 = false;
    const quint32 v4 = address.toIPv4Address(&ipv4);
    if (ipv4)
        return '[' + QHostAddress(v4).toString().toLatin1() + ']';
    QHostAddress v6 = address;
    v6.setScopeId({});
    return "[IPv6:" + v6.toString().toLatin1() + ']';
}

QByteArray ehloName(const QString &configured, const QString &fullName, const QHostAddress &local)
{
    if (!configured.isEmpty())
        return configured.toLatin1();
    if (!fullName.isEmpty())
        return fullName.toLatin1();
    if (local.isNull())
        return "localhost"; // no connection to take an address from
    return addressLiteral(local);
}

QString ehloNameFault(const QString &configured)
{
    const bool sendable = std::all_of(configured.begin(), configured.end(),
                                      [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
    if (sendable)
        return {};
    return u"HeloName \"%1\" in [SMTP] cannot be sent after EHLO: it must be one word in ASCII, a domain name such as "
           u"mail.example.com or an address literal such as [192.0.2.1]"_s.arg(printable(configured));
}

std::optional<qint64> announcedSizeLimit(const QStringList &capabilities)
{
    for (const QString &line : capabilities) {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty() || words[0].compare(u"SIZE", Qt::CaseInsensitive) != 0)
            continue;
        bool number = false;
        const qint64 limit = words.value(1).toLongLong(&number);
        return number && limit > 0 ? limit : 0;
    }
    return std::nullopt;
}

} // namespace parcelwick::smtp
