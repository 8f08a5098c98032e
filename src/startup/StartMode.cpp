/*
 * Decides from the argument list what the process is to do and returns the decision as a
 * StartOptions value, starting nothing itself. parseStartMode() asks in a fixed order: help and
 * version, then the switches with rules of their own for what may stand beside them, then the
 * server switches. The first group that recognises an argument decides alone, including whether
 * the rest of the line is acceptable. A bad command line comes back as mode Invalid with a problem
 * text, not as an exception.
 */
#include "startup/StartMode.h"

#include <algorithm>
#include <optional>

namespace parcelwick::startup {

using namespace Qt::StringLiterals;

namespace {
bool names(const QString &argument, QLatin1StringView name)
{
    // The size is compared first, so front() is not reached for an empty argument. "-Test" matches
    // TEST (5 = 4 + 1), but "--test" is one character too long, which is why the callers compare
    // the double-dash forms themselves. Equal length also keeps REGSERVER from matching
    // "/regserverperuser".
    return argument.size() == name.size() + 1 && (argument.front() == u'-' || argument.front() == u'/') &&
           QStringView(argument).sliced(1).compare(name, Qt::CaseInsensitive) == 0;
}

struct Switch {
    QLatin1StringView name;
    StartMode mode;
    bool perUser;
};

// The row order is the priority parseStartMode() applies when several of these switches are given,
// so moving a row changes which one wins.
constexpr Switch Switches[] = {
    {QLatin1StringView("AUTOMATION"), StartMode::Automation, false},
    {QLatin1StringView("EMBEDDING"), StartMode::Automation, false},
    {QLatin1StringView("REGSERVER"), StartMode::Register, false},
    {QLatin1StringView("UNREGSERVER"), StartMode::Unregister, false},
    {QLatin1StringView("REGSERVERPERUSER"), StartMode::Register, true},
    {QLatin1StringView("UNREGSERVERPERUSER"), StartMode::Unregister, true},
};

// Shared by /setpassword and /test. Both lower-case the typed account before they look it up, so
// entries must be in lower case.
const QStringList PasswordAccounts = {u"smtp"_s, u"promosms"_s, u"serwersms"_s};

bool isHelp(const QString &a)
{
    return a == u"--help" || a == u"-h" || a == u"/?" || names(a, QLatin1StringView("HELP"));
}

bool isVersion(const QString &a)
{
    return a == u"--version" || names(a, QLatin1StringView("VERSION"));
}

bool isSetPassword(const QString &a)
{
    return a.compare(u"--setpassword", Qt::CaseInsensitive) == 0 || names(a, QLatin1StringView("SETPASSWORD"));
}

bool isOAuthLogin(const QString &a)
{
    return a.compare(u"--oauth2login", Qt::CaseInsensitive) == 0 || names(a, QLatin1StringView("OAUTH2LOGIN"));
}

bool isTest(const QString &a)
{
    return a.compare(u"--test", Qt::CaseInsensitive) == 0 || names(a, QLatin1StringView("TEST"));
}

bool isSystem(const QString &a)
{
    return a.compare(u"--system", Qt::CaseInsensitive) == 0 || names(a, QLatin1StringView("SYSTEM"));
}

bool isServerSwitch(const QString &a)
{
    return std::any_of(std::begin(Switches), std::end(Switches), [&](const Switch &s) { return names(a, s.name); });
}

// Fields without a parameter here, such as accountName and systemFolder, keep their defaults;
// callers that need them set them on the result.
StartOptions options(StartMode mode, bool perUser = false, const QString &account = {}, const QString &problem = {})
{
    StartOptions result;
    result.mode = mode;
    result.perUser = perUser;
    result.account = account;
    result.problem = problem;
    return result;
}

StartOptions invalid(const QString &problem)
{
    return options(StartMode::Invalid, false, {}, problem);
}

// /test ACCOUNT [--send TO] [--wait=SECONDS] [--system], /test first.
StartOptions testOptions(const QStringList &arguments)
{
    const QString usage = u"/test takes an account (smtp, promosms or serwersms), then --send ADDRESS|NUMBER, "
                          u"--wait=SECONDS and --system as needed"_s;
    // The caller found /test somewhere in the list, not necessarily in front: "--system /test
    // smtp" is refused here. The size check also makes at(1) below valid.
    if (arguments.size() < 2 || !isTest(arguments.first()))
        return invalid(usage);
    StartOptions test = options(StartMode::Test);
    const QString account = arguments.at(1);
    const qsizetype colon = account.indexOf(u':');
    // Without a colon the index is -1, and left(-1) returns the whole string. "SMTP:Work" gives
    // the account "smtp" and the name "Work", whose letter case is kept.
    test.account = account.left(colon).toLower();
    if (colon >= 0) {
        test.accountName = account.mid(colon + 1);
        // Only smtp has named accounts, so "promosms:x" is refused, and so is "smtp:" with nothing
        // after the colon.
        if (test.account != u"smtp" || test.accountName.isEmpty())
            return invalid(u"unknown account '%1' (smtp, smtp:NAME, promosms or serwersms)"_s.arg(account));
    }
    if (!PasswordAccounts.contains(test.account))
        return invalid(u"unknown account '%1' (smtp, smtp:NAME, promosms or serwersms)"_s.arg(account));
    // Empty means that --wait was not given, which both the check for a repeat and the check for a
    // missing --send rely on.
    std::optional<int> wait;
    bool sending = false;
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        // Each branch also requires that its option has not been seen yet, so a repeated one falls
        // through to the last branch and is refused there.
        if (isSystem(a) && !test.systemFolder) {
            test.systemFolder = true;
        } else if (a == u"--send" && !sending && i + 1 < arguments.size()) {
            sending = true;
            test.sendTo = arguments.at(++i);
        } else if (a.startsWith(u"--send=") && !sending) {
            sending = true;
            test.sendTo = a.mid(7);
        } else if (a.startsWith(u"--wait=") && !wait) {
            bool ok = false;
            wait = a.mid(7).toInt(&ok);
            // toInt() clears ok for text that is no number or does not fit an int. "--wait=0" and
            // "--wait=86401" are refused, "--wait=86400" is the longest wait accepted.
            if (!ok || *wait < 1 || *wait > MaxTestWaitSeconds)
                return invalid(u"--wait takes a number of seconds from 1 to %1"_s.arg(MaxTestWaitSeconds));
        } else {
            return invalid(u"unknown or repeated argument '%1' after /test; "_s.arg(a) + usage);
        }
    }
    // Catches "--send=" and a value of blanks only, which the loop lets through.
    if (sending && test.sendTo.trimmed().isEmpty())
        return invalid(u"--send needs the address or number to send the test message to"_s);
    if (wait && !sending)
        return invalid(u"--wait goes with --send"_s);
    // "--send" alone gives 300 seconds, and a check that sends nothing gives 0.
    test.waitSeconds = sending ? wait.value_or(DefaultTestWaitSeconds) : 0;
    return test;
}
} // namespace

StartOptions parseStartMode(const QStringList &arguments)
{
    if (std::any_of(arguments.begin(), arguments.end(), isHelp))
        return options(StartMode::Help);
    if (std::any_of(arguments.begin(), arguments.end(), isVersion))
        return options(StartMode::Version);

    const auto setPassword = std::find_if(arguments.begin(), arguments.end(), isSetPassword);
    if (setPassword != arguments.end()) {
        // The size is tested before at(2) is read. "/setpassword smtp --system" passes; "--system
        // /setpassword smtp" does not, as its third argument is the account.
        const bool systemFolder = arguments.size() == 3 && isSystem(arguments.at(2));
        if ((arguments.size() != 2 && !systemFolder) || setPassword != arguments.begin())
            return invalid(u"/setpassword takes one account: smtp, promosms or serwersms (and --system)"_s);
        QString account = arguments.at(1).toLower();
        QString name;
        // smtp:NAME: the password of the named SMTP account [SMTP:NAME].
        if (const qsizetype colon = account.indexOf(u':'); colon >= 0) {
            // Taken from the argument as typed, not from the lower-cased copy, so "SMTP:Work"
            // keeps the name "Work".
            name = arguments.at(1).mid(colon + 1);
            account = account.left(colon);
            if (account != u"smtp" || name.isEmpty())
                return invalid(u"unknown account '%1' (smtp, smtp:NAME, promosms or serwersms)"_s.arg(arguments.at(1)));
        }
        if (!PasswordAccounts.contains(account))
            return invalid(u"unknown account '%1' (smtp, promosms or serwersms)"_s.arg(arguments.at(1)));
        StartOptions setting = options(StartMode::SetPassword, false, account);
        setting.accountName = name;
        setting.systemFolder = systemFolder;
        return setting;
    }

    // Comes before the --system branch, which refuses company: "/test smtp --system" is a valid
    // line and has to reach testOptions().
    if (std::any_of(arguments.begin(), arguments.end(), isTest))
        return testOptions(arguments);

    if (std::any_of(arguments.begin(), arguments.end(), isOAuthLogin)) {
        // smtp:NAME may follow, as with /setpassword and /test: the named SMTP account [SMTP:NAME]. A
        // bare word stays refused: it is more often a guess at the provider than an account's name.
        const QString named = arguments.size() == 2 ? arguments.at(1) : QString();
        // "smtp:" is 5 characters long, so a size above 5 means that a name follows. With any
        // count of arguments but two, named is empty and this is false.
        const bool smtpNamed = named.startsWith(u"smtp:", Qt::CaseInsensitive) && named.size() > 5;
        if (arguments.size() > 2 || (arguments.size() == 2 && (!isOAuthLogin(arguments.first()) || !smtpNamed)))
            return invalid(u"/oauth2login takes no other argument than smtp:NAME, a named SMTP account"_s);
        StartOptions login = options(StartMode::OAuthLogin);
        login.accountName = smtpNamed ? named.mid(5) : QString();
        return login;
    }

    if (std::any_of(arguments.begin(), arguments.end(), isSystem)) {
        // The machine's instance is started by systemd, never by the bus for a client, and
        // registration is the installed files' job.
        if (arguments.size() != 1)
            return invalid(u"--system takes no other argument"_s);
        // The mode stays Standalone; only the system flag tells the machine's instance from a
        // user's.
        StartOptions system;
        system.system = true;
        return system;
    }

    // Every argument is checked before a mode is chosen, so "/regserver foo" is refused instead of
    // registering and ignoring the rest.
    for (const QString &a : arguments) {
        if (!isServerSwitch(a))
            return invalid(u"unknown argument '%1'"_s.arg(a));
    }
    // The outer loop runs over the table, not the arguments, so their order on the line does not
    // matter: "/unregserver /regserver" registers.
    for (const Switch &s : Switches) {
        if (std::any_of(arguments.begin(), arguments.end(), [&](const QString &a) { return names(a, s.name); }))
            return options(s.mode, s.perUser);
    }
    // Reached only with no arguments at all, since any argument that passed the check above
    // matches a row. The defaults mean Standalone.
    return {};
}

// The text is fixed: the 300 seconds and /var/lib/parcelwick are written out in it, so a change to
// DefaultTestWaitSeconds or SystemDataFolder has to be repeated here.
QString usageText()
{
    return uR"(Usage: parcelwick [/automation]
       parcelwick --system
       parcelwick /regserverperuser | /unregserverperuser | /regserver | /unregserver
       parcelwick /setpassword smtp|smtp:NAME|promosms|serwersms [--system]
       parcelwick /oauth2login [smtp:NAME]
       parcelwick /test smtp|smtp:NAME|promosms|serwersms [--send ADDRESS|NUMBER [--wait=SECONDS]] [--system]
       parcelwick --help | --version

Parcelwick queues e-mail and SMS messages that programs hand it over D-Bus (the bus name
Parcelwick.MessageSender on the session bus) and sends one per interval. Without a switch it
runs until it is ended: in the notification area on a desktop, headless otherwise.

  /automation, /embedding   started by the bus for a client: ends one second after the last
                            client has left
  /regserverperuser         make the bus start Parcelwick on demand, for this user
  /unregserverperuser       undo /regserverperuser
  /regserver, /unregserver  the same for every user (as root)
  --system                  the one Parcelwick of the whole machine: headless, on the system
                            bus, data folder /var/lib/parcelwick; started by systemd
                            (parcelwick-system.service) as the user parcelwick, never as root
  /setpassword ACCOUNT      read a password from the terminal (without echo) or from one line
                            of standard input, store it protected in parcelwick.ini and make a
                            running Parcelwick read its settings again; with --system in
                            the machine's Parcelwick's folder (as root; the file stays the
                            service's)
  /oauth2login              sign the SMTP account in to its OAuth 2.0 provider ([SMTP]
                            OAuth2Provider and OAuth2ClientId set): prints the address to open
                            in a browser on any machine, takes the answer on a loopback port or
                            the address (or code) pasted here, stores the refresh token
                            protected and makes a running Parcelwick read its settings again
  /test ACCOUNT             check an account with its saved settings, step by step: the server
                            reached, TLS and its certificate, the login; nothing is sent. With
                            --send, a test message then goes through the running Parcelwick's
                            queue to ADDRESS (an SMS to NUMBER), waited for up to --wait seconds
                            (300). Exit 0 when all a delivery needs worked; parcelwick(1)
                            lists the codes of the failing steps
  --help, --version         print this text or the version, and end

Switches may start with "-" or "/" and ignore letter case.

Environment:
  PARCELWICK_HOME      the data folder (default: the executable's folder when it holds
                       parcelwick.ini or PWTable.dat, else $XDG_DATA_HOME/parcelwick, that is
                       ~/.local/share/parcelwick; with --system: /var/lib/parcelwick)
  PARCELWICK_HEADLESS  1: run without windows even when a display is set

Signals: SIGTERM and SIGINT end Parcelwick in order; SIGHUP makes it read parcelwick.ini again.
Queue a message with parcelwick-send (see parcelwick-send --help).

See parcelwick(1) and parcelwick.ini(5).
)"_s;
}

} // namespace parcelwick::startup
