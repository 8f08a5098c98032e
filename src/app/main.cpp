#include "app/AccountCheckRun.h"
#include "app/Desktop.h"
#include "app/ExitStatus.h"
#include "app/OAuthLoginRun.h"
#include "app/PasswordRun.h"
#include "app/RegistrationRun.h"
#include "app/ServerHost.h"
#include "clienttext/TerminalText.h"
#include "presentation/Prompter.h"
#include "startup/StartMode.h"
#include "translations/Translator.h"
#include "ui/Theme.h"
#include "ui/WidgetPrompter.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdio>
#include <memory>

#include <unistd.h>

#include "ParcelwickVersion.h"

using namespace parcelwick::app;
using namespace parcelwick::presentation;
using namespace parcelwick::startup;
using namespace parcelwick::translations;
using namespace parcelwick::ui;

namespace {
void setNames()
{
    QCoreApplication::setApplicationName(QStringLiteral("Parcelwick"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PARCELWICK_VERSION_FULL));
    installTranslation(processLanguage());
}

void print(std::FILE *to, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), to);
}

// The runs that only print or store something: no window, no bus, no data folder lock.
int runCommand(const StartOptions &options)
{
    switch (options.mode) {
    case StartMode::Help:
        print(stdout, usageText());
        return exitCode(ExitStatus::Ok);
    case StartMode::Version:
        print(stdout, QString::fromStdString(parcelwick::clienttext::versionLine("parcelwick")));
        return exitCode(ExitStatus::Ok);
    case StartMode::SetPassword:
        return runSetPassword(options.accountName.isEmpty() ? options.account
                                                            : QStringLiteral("smtp:") + options.accountName,
                              options.systemFolder);
    case StartMode::OAuthLogin:
        return runOAuthLogin(options.accountName);
    case StartMode::Test:
        return runAccountCheck(options);
    default: {
        const std::string lines = parcelwick::clienttext::usageErrorLines("parcelwick", options.problem.toStdString());
        std::fwrite(lines.data(), 1, lines.size(), stderr);
        return exitCode(ExitStatus::Usage);
    }
    }
}

// The machine's instance: always headless, on the system bus. It takes calls from every local
// user, so it never runs with root's rights; systemd starts it as the user parcelwick.
int runSystemInstance(int &argc, char **argv)
{
    if (::geteuid() == 0) {
        print(stderr, QStringLiteral("parcelwick: --system does not run as root; systemd starts it as the user "
                                     "parcelwick (systemctl enable --now parcelwick-system)\n"));
        return exitCode(ExitStatus::Failed);
    }
    QCoreApplication application(argc, argv);
    setNames();
    ConsolePrompter prompter;
    ServerHost host(false, false, prompter, QDBusConnection::systemBus(), true);
    return host.run();
}
} // namespace

int main(int argc, char **argv)
{
    // Qt's warnings, with text from callers and servers in them, are made terminal-safe as every
    // other line on standard error.
    installConsoleMessageHandler();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    StartOptions options = parseStartMode(arguments);
    if (options.system)
        return runSystemInstance(argc, argv);
    const bool desktop = hasDesktop(QProcessEnvironment::systemEnvironment());
    // On a desktop the arguments may hold Qt's own options (-style, -platform...), which the
    // application object takes out; what it leaves is judged again below.
    const bool qtMayTakeSome = desktop && options.mode == StartMode::Invalid;
    if (options.mode >= StartMode::SetPassword && !qtMayTakeSome) {
        QCoreApplication application(argc, argv);
        setNames();
        return runCommand(options);
    }

    std::unique_ptr<QCoreApplication> application;
    std::unique_ptr<IPrompter> prompter;
    if (desktop) {
        auto gui = std::make_unique<QApplication>(argc, argv);
        applySlateTheme(*gui);
        application = std::move(gui);
        prompter = std::make_unique<WidgetPrompter>();
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
        prompter = std::make_unique<ConsolePrompter>();
    }
    setNames();
    if (qtMayTakeSome) {
        options = parseStartMode(QCoreApplication::arguments().mid(1));
        if (options.mode >= StartMode::SetPassword)
            return runCommand(options);
    }

    if (options.mode == StartMode::Register || options.mode == StartMode::Unregister)
        return runRegistration(options, *prompter);

    ServerHost host(options.mode == StartMode::Automation, desktop, *prompter);
    return host.run();
}
