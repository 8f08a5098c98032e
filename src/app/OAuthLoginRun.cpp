/*
 * Signs in to an OAuth2 mail account from a terminal and stores the refresh token. The answer can
 * reach the sign-in by two ways, the browser's redirect to this machine or an address pasted into
 * standard input, and both are served by one event loop. PastedLines hands over typed lines; the
 * finished signal stores the token, sets the status and ends the loop.
 */
#include "app/OAuthLoginRun.h"

#include "app/ExitStatus.h"
#include "app/PasswordRun.h"
#include "channels/ChannelError.h"
#include "config/ConfigError.h"
#include "config/ConfigTypes.h"
#include "config/MailConfig.h"
#include "config/SmtpAccounts.h"
#include "oauth/OAuthSignIn.h"
#include "presentation/Prompter.h"
#include "startup/DataFolder.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

using namespace parcelwick::channels;
using namespace parcelwick::config;
using namespace parcelwick::oauth;
using namespace parcelwick::presentation;
using namespace parcelwick::startup;

namespace parcelwick::app {

using namespace Qt::StringLiterals;

namespace {
const QString Title = u"parcelwick"_s;

// Lines from standard input while the event loop runs: the pasted address, or the code.
class PastedLines : public QObject {
public:
    explicit PastedLines(OAuthSignIn &signIn)
        : m_signIn(signIn)
        , m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { read(); });
    }

private:
    void read()
    {
        char chunk[4096];
        // Read straight from the descriptor the notifier watches: a buffered stream could hold
        // back lines for which the notifier would not fire again.
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            // End of input (or none to be had): the loopback answer may still come.
            m_notifier.setEnabled(false);
            // A last line without a line feed still counts. Disabling the notifier first matters,
            // since a closed input stays readable and would call this over and over.
            takeLine(std::exchange(m_buffer, QByteArray()));
            return;
        }
        m_buffer.append(chunk, got);
        // One read may bring several lines or a part of one: "abc\nde" hands over "abc" and keeps
        // "de" for the next read.
        for (qsizetype end; (end = m_buffer.indexOf('\n')) >= 0;) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            takeLine(line);
        }
    }

    void takeLine(const QByteArray &line)
    {
        const QString text = QString::fromLocal8Bit(line).trimmed();
        if (text.isEmpty())
            return;
        // An empty answer means the text was taken; otherwise the user may try again, as the loop
        // goes on.
        const QString problem = m_signIn.submitPasted(text);
        if (!problem.isEmpty())
            printConsoleLine(Title, problem + u"; paste the address again, or Ctrl+C to give up"_s);
    }

    OAuthSignIn &m_signIn;
    QSocketNotifier m_notifier;
    QByteArray m_buffer;
};

// The refresh token into the file as it is now (another program may have saved meanwhile):
// only that key changes.
QString store(const QString &folder, const QString &account, const QString &refreshToken)
{
    const QString settings = settingsFilePath(folder);
    TMailConfig config(settings, account);
    config.setOAuth2RefreshToken(refreshToken);
    config.Save();
    // The running program is told after Save() has returned, so it finds the new token in the
    // file.
    return u"signed in; the refresh token is stored protected in %1; "_s.arg(settings) + tellRunningProgram(folder);
}
} // namespace

int runOAuthLogin(const QString &accountName)
{
    QString folder;
    // Declared outside the try block so that the handler below can name the section at fault.
    QString account;
    OAuthSignInSettings settings;
    try {
        folder = dataFolder();
        if (!accountName.isEmpty()) {
            // Only an account the file has: a typing error must not start a section of its own.
            const std::optional<QString> known = SmtpAccounts::read(settingsFilePath(folder)).find(accountName);
            if (!known) {
                printConsoleLine(Title, u"there is no SMTP account named '%1' in %2"_s.arg(printable(accountName),
                                                                                           settingsFilePath(folder)));
                return exitCode(ExitStatus::Failed);
            }
            account = *known;
        }
        settings = OAuthSignInSettings::fromConfig(TMailConfig(settingsFilePath(folder), account));
    } catch (const StartupError &e) {
        printConsoleLine(Title, e.text());
        return exitCode(ExitStatus::Failed);
    } catch (const ChannelError &e) {
        printConsoleLine(Title,
                         e.text() + u" (in ["_s + smtpSection(account) + u"] of "_s + settingsFilePath(folder) + u')');
        return exitCode(ExitStatus::Failed);
    }

    OAuthSignIn signIn(settings);
    try {
        signIn.start();
    } catch (const ChannelError &e) {
        printConsoleLine(Title, e.text());
        return exitCode(ExitStatus::Failed);
    }
    // arg() applies to the last literal alone. Over the whole text it would take escapes in the
    // encoded address, such as %3A, for place markers.
    printOutput(u"Open this address in a browser, on this or any other machine, and sign in:\n\n"_s +
                signIn.authorizationUrl().toString(QUrl::FullyEncoded) +
                u"\n\nWhen the browser runs on this machine, Parcelwick takes the answer by itself.\n"
                "Otherwise the browser ends on an address beginning with %1 that it cannot open:\n"
                "copy that whole address from the browser's address bar, paste it here and press Enter.\n"
                "Waiting (10 minutes at most)...\n"_s.arg(signIn.redirectUri()));

    // Made after start(), so pasted text meets a sign-in that is under way, and declared after
    // signIn, so it is destroyed before the object it refers to.
    PastedLines pasted(signIn);
    // Failed until the token is stored: a sign-in that worked but could not be saved is a failure
    // too.
    int status = exitCode(ExitStatus::Failed);
    // The handler uses locals by reference, which holds because exec() below runs within this
    // function. exit() has an effect only while that loop runs.
    QObject::connect(&signIn, &OAuthSignIn::finished, [&](const OAuthSignInResult &result) {
        if (!result.ok) {
            printConsoleLine(Title, result.error);
        } else {
            try {
                printConsoleLine(Title, store(folder, account, result.refreshToken));
                status = exitCode(ExitStatus::Ok);
            } catch (const ConfigError &e) {
                printConsoleLine(Title, u"signed in, but the refresh token could not be stored: "_s + e.text());
            }
        }
        QCoreApplication::exit(status);
    });
    QCoreApplication::exec();
    return status;
}

} // namespace parcelwick::app
