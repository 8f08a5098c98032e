#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace parcelwick::channels {

// One step of an account's check, in the order a delivery meets them.
enum class CheckStep {
    Settings,    // the settings can be used as they are (a server named, files readable)
    Connect,     // the server's address and port answer
    Tls,         // the connection is secured where the account needs it (STARTTLS offered, handshake)
    Certificate, // the server's certificate verified, or matched the pinned fingerprint
    Greeting,    // the server is ready: its greeting and EHLO (a gateway: an answer at all)
    Login,       // the account's credentials are taken
    Answer,      // a gateway's answer says it would take a message
};

// One line of what a check saw, as the user reads it: label ("EHLO", "certificate") and text.
// Text that came from the peer is already made printable.
struct CheckLine {
    CheckStep step = CheckStep::Settings;
    QString label;
    QString text;
};

// What an account's check came to: every line it saw and, when a step failed, which and why.
// Nothing in it is a secret: no password, token or client secret is ever put into a line.
struct CheckReport {
    QList<CheckLine> lines;
    std::optional<CheckStep> failedStep; // nullopt: every step a delivery needs worked
    QString failure;                     // why failedStep failed
    // Set when the check stopped at a certificate that did not verify (or did not match the pin)
    // and nothing before it failed: the certificate's SHA-256 fingerprint ("AB:CD:..."), which the
    // account's TLSFingerprint could pin.
    QString untrustedFingerprint;

    bool ok() const { return !failedStep.has_value(); }
};

// Told of each line as the check sees it (the command prints them as they come).
using CheckLineSink = std::function<void(const CheckLine &)>;

// Collects a check's report and hands every line to the sink at once.
class CheckRecorder {
public:
    explicit CheckRecorder(CheckLineSink sink = {})
        : m_sink(std::move(sink))
    {
    }

    void line(CheckStep step, const QString &label, const QString &text)
    {
        const CheckLine added{step, label, text};
        m_report.lines.append(added);
        if (m_sink)
            m_sink(added);
    }
    // The check ends at step for reason; the first failure stands.
    void fail(CheckStep step, const QString &reason)
    {
        if (m_report.failedStep)
            return;
        m_report.failedStep = step;
        m_report.failure = reason;
    }
    CheckReport &report() { return m_report; }

private:
    CheckLineSink m_sink;
    CheckReport m_report;
};

} // namespace parcelwick::channels
