/*
 * Checks one mail or SMS account from the command line and turns the outcome into an exit code for
 * scripts. runAccountCheck() settles the folder, the account's name and, for --send, the channel
 * before any server is contacted; check() then picks the checker and prints its lines as they
 * arrive. A test message is queued after a check that passed, never after a failed one. Each way
 * out prints its reason and returns a CheckExit value.
 */
#include "app/AccountCheckRun.h"

#include "channels/ChannelError.h"
#include "cli/SendTool.h"
#include "clienttext/TextSink.h"
#include "config/ConfigError.h"
#include "config/ConfigTypes.h"
#include "config/MailConfig.h"
#include "config/PromoSMSConfig.h"
#include "config/SerwerSMSConfig.h"
#include "config/SmtpAccounts.h"
#include "presentation/Prompter.h"
#include "sms/GatewayCheck.h"
#include "smtp/SmtpCheck.h"
#include "startup/DataFolder.h"

#include <QDateTime>
#include <QFileInfo>

#include <string>
#include <vector>

using namespace parcelwick::channels;
using namespace parcelwick::config;
using namespace parcelwick::presentation;
using namespace parcelwick::startup;

namespace parcelwick::app {

using namespace Qt::StringLiterals;

namespace {
const QString Title = u"parcelwick"_s;

// One line of the report: the label in a column of its own, the text made terminal-safe.
void printLine(const QString &label, const QString &text)
{
    // A label longer than 12 characters is not cut; it pushes its text to the right.
    printOutput(u"  "_s + label.leftJustified(12) + u' ' + terminalSafe(text) + u'\n');
}

// The words complete the line "FAILED at ...: ". The switch has no default, so a compiler that
// checks switches can point out a step added later; the empty string after it is for a value
// outside the enumeration.
QString stepName(CheckStep step)
{
    switch (step) {
    case CheckStep::Settings:
        return u"the settings"_s;
    case CheckStep::Connect:
        return u"connect"_s;
    case CheckStep::Tls:
        return u"TLS"_s;
    case CheckStep::Certificate:
        return u"certificate"_s;
    case CheckStep::Greeting:
        return u"server ready"_s;
    case CheckStep::Login:
        return u"login"_s;
    case CheckStep::Answer:
        return u"the gateway's answer"_s;
    }
    return {};
}

// What parcelwick-send writes, as lines of this report, each after prefix.
class SendLines final : public clienttext::TextSink {
public:
    explicit SendLines(QString prefix = {})
        : m_prefix(std::move(prefix))
    {
    }
    // Each write is split by itself, so a line has to come in one write to be printed as one.
    // Empty pieces, such as the one after a final line feed, are dropped.
    void write(std::string_view text) override
    {
        for (const QString &line : QString::fromUtf8(text.data(), qsizetype(text.size())).split(u'\n')) {
            if (!line.isEmpty())
                printLine(u"send"_s, m_prefix + line);
        }
    }

private:
    QString m_prefix;
};

// Whether the queue sends what --send queues through the account checked; why not, when not.
QString channelProblem(const QString &account, const QString &settings)
{
    const TMailConfig channels(settings);
    if (account == u"smtp" && channels.MailChannel() != mailSMTP)
        return u"--send goes through Parcelwick's queue, which sends e-mail through SMTP only with MailChannel=1 "
               u"in [MAILCONF] (now %1)"_s.arg(int(channels.MailChannel()));
    // For smtp this value has no meaning, and the test below leaves that account out.
    const TSMSChannel wanted = account == u"promosms" ? smsPromo : smsSerwer;
    if (account != u"smtp" && channels.SMSChannel() != wanted)
        return u"--send goes through Parcelwick's queue, which sends SMS through %1 only with SMSChannel=%2 in "
               u"[MAILCONF] (now %3)"_s.arg(account == u"promosms" ? u"PromoSMS"_s : u"SerwerSMS"_s)
                   .arg(int(wanted))
                   .arg(int(channels.SMSChannel()));
    return {};
}

// Queues the test message through parcelwick-send's own code and waits for its outcome.
CheckExit sendTestMessage(const StartOptions &options, const QString &name)
{
    const std::string to = options.sendTo.toStdString();
    const std::string wait = "--wait=" + std::to_string(options.waitSeconds);
    // The Parcelwick of the folder checked: the user's own, or with --system the machine's.
    const std::string instance = options.systemFolder ? "--system" : "--user";
    const QString when = QDateTime::currentDateTime().toString(Qt::ISODate);
    std::vector<std::string> arguments;
    if (options.account == u"smtp") {
        // The order counts: recipient, subject, HTML body, then the options. An SMS has no
        // subject, so its text follows the recipient directly.
        arguments = {"mail",
                     to,
                     "Parcelwick: wiadomość testowa",
                     (u"<p>Wiadomość testowa z parcelwick /test smtp, %1.</p>"_s.arg(when)).toStdString(),
                     wait,
                     instance};
        if (!name.isEmpty()) // through the account checked, not the one the sender would choose
            arguments.push_back("--account=" + name.toStdString());
    } else {
        arguments = {"sms", to, (u"Parcelwick: wiadomość testowa, %1"_s.arg(when)).toStdString(), wait, instance};
    }
    printLine(u"send"_s, u"queuing a test message to %1 and waiting for it (%2 s at most)"_s.arg(
                             options.sendTo, QString::number(options.waitSeconds)));
    // What the tool writes to out gets the words "queued as message " in front; its errors are
    // printed as they are.
    SendLines out(u"queued as message "_s);
    SendLines err;
    // The tool's codes are mapped to those of /test, which have other meanings: its 3 becomes
    // NotQueued (8), and a code not listed here becomes NotDelivered (9), since the message may be
    // in the queue by then.
    switch (cli::runSendTool(arguments, -1, out, err)) {
    case 0:
        printLine(u"send"_s, u"delivered"_s);
        return CheckExit::Ok;
    case 2:
        return CheckExit::Usage;
    case 1:
    case 3:
    case 4:
        return CheckExit::NotQueued;
    default:
        return CheckExit::NotDelivered;
    }
}

// An account that is neither promosms nor serwersms is checked as SMTP, and name plays a part
// there alone. The sink prints each line during the check, so the steps done so far are on screen
// while a slow one runs.
CheckReport check(const QString &account, const QString &name, const QString &settings)
{
    const auto sink = [](const CheckLine &line) { printLine(line.label, line.text); };
    if (account == u"promosms")
        return sms::checkPromoSMSAccount(TPromoSMSConfig(settings), {}, sink);
    if (account == u"serwersms")
        return sms::checkSerwerSMSAccount(TSerwerSMSConfig(settings), {}, sink);
    TMailConfig config(settings, name);
    // Remembered before the check because a login may replace the refresh token inside config. The
    // comparison afterwards shows whether there is a new one, which would be lost with config if
    // it were not saved.
    const QString refreshToken = config.OAuth2RefreshToken();
    CheckReport report = smtp::checkSmtpAccount(config, {}, sink);
    // Done whatever the report says: a check that failed after the token changed must still keep
    // the new one. If saving fails, that is printed, but the report and so the exit code stay as
    // they were.
    if (config.OAuth2RefreshToken() != refreshToken) {
        try {
            config.Save();
            printLine(u"token"_s, u"the new refresh token is stored protected in "_s + settings);
        } catch (const ConfigError &e) {
            printLine(u"token"_s, u"the new refresh token could not be stored: "_s + e.text());
        }
    }
    return report;
}

QString sectionOf(const QString &account, const QString &name)
{
    if (account == u"promosms")
        return u"[PROMOSMS]"_s;
    if (account == u"serwersms")
        return u"[SerwerSMS]"_s;
    return u'[' + smtpSection(name) + u']';
}
} // namespace

// Greeting and Answer share one code, because both mean that the other side was reached and would
// not go on.
CheckExit exitCodeOf(CheckStep step)
{
    switch (step) {
    case CheckStep::Settings:
        return CheckExit::Settings;
    case CheckStep::Connect:
        return CheckExit::Connect;
    case CheckStep::Tls:
        return CheckExit::Tls;
    case CheckStep::Certificate:
        return CheckExit::Certificate;
    case CheckStep::Greeting:
    case CheckStep::Answer:
        return CheckExit::Server;
    case CheckStep::Login:
        return CheckExit::Login;
    }
    return CheckExit::Settings;
}

int runAccountCheck(const StartOptions &options)
{
    QString folder;
    try {
        folder = dataFolder(options.systemFolder);
    } catch (const StartupError &e) {
        printConsoleLine(Title, e.text());
        return int(CheckExit::Settings);
    }
    const QString settings = settingsFilePath(folder);
    // A named SMTP account: one the file has, as the file spells it.
    QString name;
    // An unknown name ends the run as a usage error, and the message lists the names the file does
    // have. Without a name given, name stays empty, which selects the [SMTP] section.
    if (!options.accountName.isEmpty()) {
        const SmtpAccounts accounts = SmtpAccounts::read(settings);
        const std::optional<QString> known = accounts.find(options.accountName);
        if (!known) {
            const QStringList names = accounts.names();
            printConsoleLine(Title, u"there is no SMTP account named '%1' in %2 (%3)"_s.arg(
                                        printable(options.accountName), settings,
                                        names.isEmpty() ? u"it holds one SMTP account, [SMTP]: parcelwick /test smtp"_s
                                                        : u"its named accounts: "_s + names.join(u", "_s)));
            return int(CheckExit::Usage);
        }
        name = *known;
    }
    if (!QFileInfo::exists(settings)) {
        printConsoleLine(Title, u"%1 does not exist: nothing is configured yet"_s.arg(settings));
        return int(CheckExit::Settings);
    }
    // Looked at before the check, so a test message that the queue would send through another
    // channel is refused without contacting a server. Without --send the channel does not matter:
    // an account not in use can be checked as well.
    if (!options.sendTo.isEmpty()) {
        if (const QString problem = channelProblem(options.account, settings); !problem.isEmpty()) {
            printConsoleLine(Title, problem);
            return int(CheckExit::Settings);
        }
    }

    printOutput(u"Checking %1 of %2\n"_s.arg(sectionOf(options.account, name), settings));
    const CheckReport report = check(options.account, name, settings);
    if (!report.ok()) {
        // The dereference here and the one below rely on a report that is not ok() having its
        // failed step set.
        printOutput(terminalSafe(u"FAILED at %1: %2"_s.arg(stepName(*report.failedStep), report.failure)) + u'\n');
        // The advice on trusting a certificate appears when the report carries a fingerprint;
        // other failures leave it empty.
        if (!report.untrustedFingerprint.isEmpty())
            printOutput(u"To trust this certificate, add this line to [SMTP] in %1 (the configuration dialog's check "
                        u"offers \"Ufaj temu certyfikatowi\"):\n  TLSFingerprint=%2\nFor a server certified by an "
                        u"authority of your own, CAFile=<the authority's PEM file> trusts what it certifies.\n"_s.arg(
                            settings, report.untrustedFingerprint));
        if (!options.sendTo.isEmpty())
            printOutput(u"No test message was queued.\n"_s);
        return int(exitCodeOf(*report.failedStep));
    }
    if (options.sendTo.isEmpty()) {
        printOutput(u"OK: everything a delivery needs worked; no message was sent\n"_s);
        return int(CheckExit::Ok);
    }
    const CheckExit sent = sendTestMessage(options, name);
    // The printed line is the same for each failure; the exit code tells a message that was not
    // queued from one that was not delivered in time.
    printOutput(sent == CheckExit::Ok ? u"OK: the test message was delivered\n"_s
                                      : u"FAILED: the test message was not delivered\n"_s);
    return int(sent);
}

} // namespace parcelwick::app
