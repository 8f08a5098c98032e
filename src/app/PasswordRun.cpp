#include "app/PasswordRun.h"

#include "app/ExitStatus.h"
#include "config/ConfigError.h"
#include "config/ConfigTypes.h"
#include "config/MailConfig.h"
#include "config/PromoSMSConfig.h"
#include "config/SerwerSMSConfig.h"
#include "config/SmtpAccounts.h"
#include "presentation/Prompter.h"
#include "startup/DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace parcelwick::config;
using namespace parcelwick::presentation;
using namespace parcelwick::startup;

namespace parcelwick::app {

using namespace Qt::StringLiterals;

namespace {
QString accountTitle(const QString &account)
{
    if (account.startsWith(u"smtp:"))
        return u"SMTP account %1 ([%2] SMTPPass)"_s.arg(account.mid(5), smtpSection(account.mid(5)));
    if (account == u"promosms")
        return u"PromoSMS ([PROMOSMS] Userpass)"_s;
    if (account == u"serwersms")
        return u"SerwerSMS ([SerwerSMS] Pass)"_s;
    return u"SMTP ([SMTP] SMTPPass)"_s;
}

// Terminal echo off for as long as the object lives.
class EchoOff {
public:
    explicit EchoOff(int fd)
        : m_fd(fd)
    {
        if (::tcgetattr(fd, &m_saved) != 0)
            return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ICANON;
        m_active = ::tcsetattr(fd, TCSANOW, &quiet) == 0; // keeps what was typed ahead
    }
    ~EchoOff()
    {
        if (m_active)
            ::tcsetattr(m_fd, TCSANOW, &m_saved);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};
} // namespace

void storePassword(const QString &settingsPath, const QString &account, const QString &password)
{
    // Through the settings object, so the rule of every save holds: only this key changes, and
    // it is written in the protected form.
    if (account == u"promosms") {
        TPromoSMSConfig config(settingsPath);
        config.setPassword(password);
        config.Save();
    } else if (account == u"serwersms") {
        TSerwerSMSConfig config(settingsPath);
        config.setPassword(password);
        config.Save();
    } else if (account.startsWith(u"smtp:")) {
        // Only an account the file has: a typing error must not start a section of its own.
        const std::optional<QString> known = SmtpAccounts::read(settingsPath).find(account.mid(5));
        if (!known || known->isEmpty())
            throw ConfigError(u"There is no SMTP account named '%1' in %2: add its section [SMTP:%1] first"_s.arg(
                account.mid(5), settingsPath));
        TMailConfig config(settingsPath, *known);
        config.setSMTPPass(password);
        config.Save();
    } else {
        TMailConfig config(settingsPath);
        config.setSMTPPass(password);
        config.Save();
    }
}

// The machine's settings file, written by root, must stay readable by the service: it gets the
// owner of its folder (the service user), as a file the service wrote itself would have.
bool handToFolderOwner(const QString &file, const QString &folder)
{
    struct stat status {};
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0)
        return true;
    if (::chown(QFile::encodeName(file).constData(), status.st_uid, status.st_gid) == 0)
        return true;
    printConsoleLine(u"parcelwick"_s, u"the password is stored, but %1 could not be given to the user of %2: %3"_s.arg(
                                          file, folder, QString::fromLocal8Bit(std::strerror(errno))));
    return false;
}

std::optional<qint64> signalReload(const QString &dataFolder)
{
    // Read, not taken: taking the lock even for a moment could turn away a program starting now.
    const QLockFile lock(QDir(dataFolder).filePath(u"parcelwick.lock"_s));
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&pid, &host, &application) || pid <= 0 || host != QSysInfo::machineHostName())
        return std::nullopt;
    // A lock left by a killed program may name a process number now used by another program:
    // only a parcelwick gets the signal, whose default action would end any other program.
    const QString executable = QFileInfo(u"/proc/%1/exe"_s.arg(pid)).symLinkTarget();
    if (QFileInfo(executable).fileName() != QFileInfo(QCoreApplication::applicationFilePath()).fileName())
        return std::nullopt;
    if (::kill(static_cast<pid_t>(pid), SIGHUP) != 0)
        return std::nullopt;
    return pid;
}

QString tellRunningProgram(const QString &dataFolder)
{
    if (const auto pid = signalReload(dataFolder))
        return u"the running Parcelwick (process %1) reads its settings again"_s.arg(*pid);
    return u"Parcelwick is not running with this data folder and uses it at its next start"_s;
}

std::optional<QString> readPasswordLine(std::FILE *in, const QString &prompt)
{
    const int fd = ::fileno(in);
    const bool terminal = ::isatty(fd) != 0;
    std::optional<EchoOff> echoOff;
    if (terminal) {
        const QByteArray text = prompt.toLocal8Bit();
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
        std::fflush(stderr);
        echoOff.emplace(fd);
    }
    QByteArray line;
    bool any = false;
    for (int c; (c = std::fgetc(in)) != EOF;) {
        any = true;
        if (c == '\n')
            break;
        line += static_cast<char>(c);
    }
    if (terminal)
        std::fputc('\n', stderr); // the Enter the user typed was not echoed
    if (!any)
        return std::nullopt;
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromLocal8Bit(line);
}

int runSetPassword(const QString &account, bool systemFolder)
{
    QString folder;
    try {
        folder = dataFolder(systemFolder);
    } catch (const StartupError &e) {
        printConsoleLine(u"parcelwick"_s, e.text());
        return exitCode(ExitStatus::Failed);
    }
    const QString title = accountTitle(account);
    const std::optional<QString> password = readPasswordLine(stdin, u"Password for %1: "_s.arg(title));
    if (!password || password->isEmpty()) {
        printConsoleLine(u"parcelwick"_s, u"no password given; nothing was changed"_s);
        return exitCode(ExitStatus::Usage);
    }
    const QString settings = settingsFilePath(folder);
    try {
        storePassword(settings, account, *password);
    } catch (const ConfigError &e) {
        printConsoleLine(u"parcelwick"_s, e.text());
        return exitCode(ExitStatus::Failed);
    }
    if (systemFolder && !handToFolderOwner(settings, folder))
        return exitCode(ExitStatus::Failed);
    printConsoleLine(u"parcelwick"_s, u"the password for %1 is stored protected in %2; "_s.arg(title, settings) +
                                          tellRunningProgram(folder));
    return exitCode(ExitStatus::Ok);
}

} // namespace parcelwick::app
