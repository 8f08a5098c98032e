#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace parcelwick::queue {

// A local recipient that the aliases resolve to nothing, or local recipients that they resolve to
// more addresses than one message may have (aliases::MaxAddresses): the message is refused, not
// queued.
class NoSuchLocalRecipient : public std::runtime_error {
public:
    explicit NoSuchLocalRecipient(const QString &text)
        : std::runtime_error(text.toStdString())
    {
    }
};

// What mail to this machine's mailboxes ("root", "backup@localhost") comes to: the addresses
// that the aliases files give for them. Nothing is ever delivered on the machine itself.
//
// The files are the data folder's [Sendmail] Aliases (its "aliases" unless set) and, on the
// machine's instance, /etc/aliases after it; the first entry for a name counts. They are read
// afresh whenever a local mailbox is met, so an edit counts at once, and read as the settings
// file is: only a regular file of at most 4 MiB, opened without blocking, so a FIFO or a device
// in a file's place is refused at once rather than holding up every caller.
class LocalMail {
public:
    explicit LocalMail(QString dataFolder);
    // The machine's instance reads /etc/aliases too.
    void setMachineWide(bool on) { m_machineWide = on; }

    struct Resolved {
        QStringList addresses; // each once, in order
        QStringList warnings;  // targets that were skipped, loops: for the server's log
    };
    // recipients with each local one replaced by its addresses. Throws NoSuchLocalRecipient
    // naming those that resolve to nothing or past the most addresses, and std::runtime_error
    // when an aliases file exists but cannot be read.
    [[nodiscard]] Resolved resolve(const QStringList &recipients) const;
    // A recipient field of a queued e-mail ("Ann <ann@example.org>, root") with its local
    // mailboxes resolved; the field as it is when it names none or cannot be read as a list
    // (the send reports that). Throws as resolve() does, and std::length_error when the
    // addresses do not fit the field.
    [[nodiscard]] QString resolveField(const QString &field) const;

private:
    const QString m_dataFolder;
    bool m_machineWide = false;
};

} // namespace parcelwick::queue
