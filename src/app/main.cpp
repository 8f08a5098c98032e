#include "app/Desktop.h"
#include "app/RegistrationRun.h"
#include "app/ServerHost.h"
#include "app/StartMode.h"
#include "queue/Prompter.h"
#include "ui/Theme.h"
#include "ui/WidgetPrompter.h"

#include <QApplication>
#include <QCoreApplication>

#include <memory>

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const StartOptions options = parseStartMode(arguments);
    const bool desktop = hasDesktop(QProcessEnvironment::systemEnvironment());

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
    QCoreApplication::setApplicationName(QStringLiteral("Parcelwick"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PARCELWICK_VERSION));

    if (options.mode == StartMode::Register || options.mode == StartMode::Unregister)
        return runRegistration(options, *prompter);

    ServerHost host(options.mode == StartMode::Automation, desktop, *prompter);
    return host.run();
}
