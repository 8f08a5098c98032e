/*
 * Serves benchmark commands from standard input over one bus connection. runClientWorker()
 * connects, prints "ready", then turns each line into a call of Client::timed() or Client::fill()
 * and writes the WorkerResult back as one line. Standard output carries nothing but these answers;
 * complaints go to standard error. Both kinds of run share the connection and the message counter,
 * so a client's messages stay numbered across commands.
 */
#include "dbus/ClientWorker.h"

#include "core/BusNames.h"
#include "dbus/WorkerResult.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

using namespace parcelwick::core;

using namespace Qt::StringLiterals;

namespace {
using Clock = std::chrono::steady_clock;

qint64 nanosecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

void answer(const QByteArray &line)
{
    // Standard output is block-buffered when it is a pipe. Without the flush the answer would stay
    // in this process while the reader waits for it.
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

class Client {
public:
    Client(const QString &busAddress, int index, int bodyBytes)
        : m_index(index)
        , m_bus(QDBusConnection::connectToBus(busAddress, u"bench-client-%1"_s.arg(index)))
    {
        // Printable ASCII, so the body is exactly bodyBytes bytes in UTF-8 as well.
        const QString pattern = u"The quick brown fox jumps over the lazy dog. 0123456789\n"_s;
        // The pattern has 56 characters, so a body of 1024 takes 19 copies (1064 characters) and
        // is then cut to 1024.
        while (m_bodyBase.size() < bodyBytes)
            m_bodyBase += pattern;
        m_bodyBase.truncate(bodyBytes);
        m_ping = QDBusMessage::createMethodCall(Automation::ServiceName, Automation::ObjectPath,
                                                u"org.freedesktop.DBus.Peer"_s, u"Ping"_s);
    }

    bool isConnected() const { return m_bus.isConnected(); }

    // Blocking calls, each waiting for its reply, until durationMs have passed.
    WorkerResult timed(bool put, int durationMs)
    {
        WorkerResult result;
        const Clock::time_point start = Clock::now();
        // Widened before multiplying: in a 32-bit int anything above 2147 ms would overflow as
        // nanoseconds.
        const qint64 durationNs = qint64(durationMs) * 1000000;
        result.latenciesNs.reserve(65536);
        // The time is tested only before a call, so the last call may finish after the limit.
        // elapsedNs is therefore read after the loop, and a rate worked out from it covers the
        // time really spent.
        while (nanosecondsSince(start) < durationNs) {
            const QDBusMessage message = put ? nextPutMail() : m_ping;
            // The clock starts after the message is built, so building the body does not count
            // towards the latency.
            const Clock::time_point sent = Clock::now();
            const QDBusMessage reply = m_bus.call(message, QDBus::Block, 120000);
            result.latenciesNs.push_back(nanosecondsSince(sent));
            count(result, reply);
        }
        result.elapsedNs = nanosecondsSince(start);
        return result;
    }

    // count PutMail calls with up to window of them in flight at a time.
    WorkerResult fill(qint64 total, int window)
    {
        WorkerResult result;
        const Clock::time_point start = Clock::now();
        QEventLoop loop;
        qint64 sent = 0;
        qint64 inFlight = 0;
        // Each finished call starts the next one, which keeps the window full without a loop. With
        // total 5 and window 2, two calls start at once, the first three replies each start
        // another, the fourth starts none and the fifth ends the event loop. The locals are
        // captured by reference, which holds because fill() does not return while calls are in
        // flight; sentAt is copied because it differs for each call.
        std::function<void()> sendOne = [&] {
            ++sent;
            ++inFlight;
            const QDBusMessage message = nextPutMail();
            const Clock::time_point sentAt = Clock::now();
            auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, 300000));
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [&, sentAt](QDBusPendingCallWatcher *done) {
                result.latenciesNs.push_back(nanosecondsSince(sentAt));
                count(result, done->reply());
                done->deleteLater();
                --inFlight;
                if (sent < total)
                    sendOne();
                else if (inFlight == 0)
                    loop.quit();
            });
        };
        while (sent < total && inFlight < window)
            sendOne();
        // With a total of 0 nothing is sent, no reply would ever end the loop, and exec() would
        // wait forever.
        if (inFlight > 0)
            loop.exec();
        result.elapsedNs = nanosecondsSince(start);
        return result;
    }

private:
    QDBusMessage nextPutMail()
    {
        QDBusMessage message = QDBusMessage::createMethodCall(Automation::ServiceName, Automation::ObjectPath,
                                                              Automation::InterfaceName, u"PutMail"_s);
        // A distinct body for every call; the stamp overwrites the start of the pattern.
        QString body = m_bodyBase;
        const QString stamp = u"client %1 message %2 "_s.arg(m_index).arg(++m_sequence);
        // Replaces as many characters as it inserts, so the length stays the same even when the
        // stamp is longer than the body: a body of 10 from client 0 becomes "client 0 m".
        body.replace(0, std::min(stamp.size(), body.size()), stamp.left(body.size()));
        message << u"bench%1@example.invalid"_s.arg(m_index) << u"Parcelwick benchmark"_s << body;
        return message;
    }

    static void count(WorkerResult &result, const QDBusMessage &reply)
    {
        // Anything but a proper reply counts as an error, including a timeout, which QtDBus
        // delivers as an error message. Only the first text is kept, as a sample of what went
        // wrong.
        if (reply.type() == QDBusMessage::ReplyMessage) {
            ++result.calls;
            return;
        }
        ++result.errors;
        if (result.firstError.isEmpty())
            result.firstError = reply.errorName() + u": "_s + reply.errorMessage();
    }

    int m_index;
    QDBusConnection m_bus;
    QString m_bodyBase;
    QDBusMessage m_ping;
    qint64 m_sequence = 0;
};
} // namespace

int runClientWorker(const QString &busAddress, int index, int bodyBytes)
{
    Client client(busAddress, index, bodyBytes);
    if (!client.isConnected()) {
        std::fprintf(stderr, "client %d: cannot connect to %s\n", index, qPrintable(busAddress));
        return 1;
    }
    answer("ready\n");
    std::string line;
    while (std::getline(std::cin, line)) {
        // simplified() also removes stray spaces at the ends and between words. An empty line
        // yields one empty word and so ends in the unknown-command branch.
        const QList<QByteArray> words = QByteArray::fromStdString(line).simplified().split(' ');
        const QByteArray command = words.value(0);
        if (command == "quit")
            return 0;
        if ((command == "ping" || command == "put") && words.size() == 2)
            answer(client.timed(command == "put", words[1].toInt()).toLine());
        else if (command == "fill" && words.size() == 3)
            answer(client.fill(words[1].toLongLong(), words[2].toInt()).toLine());
        else {
            std::fprintf(stderr, "client %d: unknown command %s\n", index, line.c_str());
            return 1;
        }
    }
    // The end of the input counts as a normal end, so a client also leaves when the other side
    // closes the pipe without sending "quit".
    return 0;
}
