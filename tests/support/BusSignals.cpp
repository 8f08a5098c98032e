/*
 * Subscribes to an interface's signals on a D-Bus connection and renders the recorded messages as
 * text.
 */
#include "support/BusSignals.h"

BusSignals::BusSignals(QDBusConnection connection, const QString &path, const QString &interface)
{
    // An empty member name subscribes to every signal of the interface.
    connection.connect(QString(), path, interface, QString(), this, SLOT(record(QDBusMessage)));
}

QStringList BusSignals::summary() const
{
    QStringList out;
    for (const QDBusMessage &message : received) {
        QStringList arguments;
        // An argument that QVariant cannot turn into a string, such as a map, leaves an empty
        // place.
        for (const QVariant &argument : message.arguments())
            arguments << argument.toString();
        out << message.member() + u'(' + arguments.join(QStringLiteral(", ")) + u')';
    }
    return out;
}
