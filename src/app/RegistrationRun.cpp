#include "app/RegistrationRun.h"

#include "app/Desktop.h"
#include "app/ExitStatus.h"
#include "automation/Identifiers.h"
#include "presentation/Prompter.h"
#include "startup/Registration.h"

#include <QCoreApplication>
#include <QDir>

using namespace parcelwick::automation;
using namespace parcelwick::presentation;
using namespace parcelwick::startup;
using namespace parcelwick::core;

namespace parcelwick::app {

using namespace Qt::StringLiterals;

bool hasDesktop(const QProcessEnvironment &environment)
{
    if (environment.value(u"PARCELWICK_HEADLESS"_s) == u"1")
        return false;
    return !environment.value(u"DISPLAY"_s).isEmpty() || !environment.value(u"WAYLAND_DISPLAY"_s).isEmpty();
}

int runRegistration(const StartOptions &options, IPrompter &prompter)
{
    const auto environment = QProcessEnvironment::systemEnvironment();
    const QString root = Registration::root(options.perUser, environment);
    try {
        if (options.mode == StartMode::Register) {
            const QString home = environment.value(u"PARCELWICK_HOME"_s);
            Registration::registerServer(root, QCoreApplication::applicationFilePath(),
                                         home.isEmpty() ? QString() : QDir(home).absolutePath(),
                                         {{Automation::InterfaceName, Introspection::introspectionXml()},
                                          {Automation::QueueInterfaceName, Introspection::queueIntrospectionXml()}});
        } else {
            Registration::unregisterServer(root);
        }
    } catch (const StartupError &e) {
        prompter.reportError(u"Application Error"_s, e.text());
        return exitCode(ExitStatus::Failed);
    }
    return exitCode(ExitStatus::Ok);
}

} // namespace parcelwick::app
