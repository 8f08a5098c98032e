#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>

namespace parcelwick::automation {

// One row of ListQueue's answer, (xissi): ID, kind (the typ of the row), recipient, subject,
// attempts. Registered with the bus library by qDBusRegisterMetaType<QList<QueueEntry>>().
struct QueueEntry {
    qint64 id = 0;
    qint32 kind = 0;
    QString recipient;
    QString subject;
    qint32 attempts = 0;

    friend bool operator==(const QueueEntry &, const QueueEntry &) = default;
};

inline QDBusArgument &operator<<(QDBusArgument &out, const QueueEntry &entry)
{
    out.beginStructure();
    out << entry.id << entry.kind << entry.recipient << entry.subject << entry.attempts;
    out.endStructure();
    return out;
}

inline const QDBusArgument &operator>>(const QDBusArgument &in, QueueEntry &entry)
{
    in.beginStructure();
    in >> entry.id >> entry.kind >> entry.recipient >> entry.subject >> entry.attempts;
    in.endStructure();
    return in;
}

// One recipient refused for good, (ss): the address and the server's reason; GetMessage's
// "refused" is an array of them.
struct RecipientRefusal {
    QString recipient;
    QString reason;
};

inline QDBusArgument &operator<<(QDBusArgument &out, const RecipientRefusal &refusal)
{
    out.beginStructure();
    out << refusal.recipient << refusal.reason;
    out.endStructure();
    return out;
}

inline const QDBusArgument &operator>>(const QDBusArgument &in, RecipientRefusal &refusal)
{
    in.beginStructure();
    in >> refusal.recipient >> refusal.reason;
    in.endStructure();
    return in;
}

} // namespace parcelwick::automation

Q_DECLARE_METATYPE(parcelwick::automation::QueueEntry)
Q_DECLARE_METATYPE(parcelwick::automation::RecipientRefusal)
