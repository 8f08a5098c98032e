// A client of Parcelwick on the system bus for the tests, run as the user whose view is tested.
// It calls ListQueue, which makes its connection one that listens, and writes every signal of the
// queue interface that reaches it as a line "Member(id)" to standard output, whoever sent it and
// whoever it was meant for. Each line read from standard input calls ListQueue again and is
// answered "listed" after every signal that came before the answer: the service sends in order,
// so by then this program has written all it was sent before. The end of the input ends it.

#include "Wait.h"
#include "core/BusNames.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QSocketNotifier>

#include <cstdio>

#include <unistd.h>

using namespace parcelwick::core;

namespace {
void writeLine(const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}
} // namespace

class QueueSignalListener : public QObject {
    Q_OBJECT
public:
    explicit QueueSignalListener(const QDBusConnection &bus)
        : m_bus(bus)
    {
        // No sender named: whatever reaches the connection is written, meant for it or not.
        m_bus.connect(QString(), Automation::ObjectPath, Automation::QueueInterfaceName, QString(), this,
                      SLOT(record(QDBusMessage)));
    }

    // false when the service did not answer.
    bool list()
    {
        const QDBusMessage call =
            QDBusMessage::createMethodCall(Automation::ServiceName, Automation::ObjectPath,
                                           Automation::QueueInterfaceName, QStringLiteral("ListQueue"));
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, ProcessWaitMs);
        // Signals that arrived before the answer wait as posted events: written first.
        QCoreApplication::processEvents();
        if (reply.type() != QDBusMessage::ReplyMessage) {
            writeLine(QStringLiteral("error ") + reply.errorName() + u' ' + reply.errorMessage());
            return false;
        }
        writeLine(QStringLiteral("listed"));
        return true;
    }

private Q_SLOTS:
    void record(const QDBusMessage &message)
    {
        writeLine(message.member() + u'(' + message.arguments().value(0).toString() + u')');
    }

private:
    QDBusConnection m_bus;
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        writeLine(QStringLiteral("error no system bus: ") + bus.lastError().message());
        return 1;
    }
    QueueSignalListener listener(bus);
    if (!listener.list())
        return 1;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            app.exit(0);
            return;
        }
        pending.append(buffer, got);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            pending.remove(0, end + 1);
            if (!listener.list())
                app.exit(1);
        }
    });
    return app.exec();
}

#include "QueueSignalListener.moc"
