/*
 * Writes or removes the D-Bus activation files and reports the outcome, and decides from the
 * environment whether a desktop is there. A run picks the root folder, lets Registration change
 * the files, then turns each returned change into one line of a single output. A StartupError goes
 * to the prompter instead, and no report is printed.
 */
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
    // Only the exact value 1 forces headless; with 0 or true the display variables still decide.
    if (environment.value(u"PARCELWICK_HEADLESS"_s) == u"1")
        return false;
    // A variable set to an empty string counts as unset.
    return !environment.value(u"DISPLAY"_s).isEmpty() || !environment.value(u"WAYLAND_DISPLAY"_s).isEmpty();
}

namespace {
// One line of the run's report: what was done to which file.
QString reportLine(const Registration::FileChange &change, bool registering)
{
    const QString file = change.kind == Registration::FileChange::Kind::ServiceFile ? u"the D-Bus service file"_s
                                                                                    : u"the interface description"_s;
    // When registering, change.changed is not consulted: each file is reported as written.
    if (registering)
        return u"Wrote "_s + file + u' ' + terminalSafe(change.path) + u'\n';
    if (change.changed)
        return u"Removed "_s + file + u' ' + terminalSafe(change.path) + u'\n';
    return u"Nothing to remove: "_s + file + u' ' + terminalSafe(change.path) + u" does not exist\n"_s;
}
} // namespace

int runRegistration(const StartOptions &options, IPrompter &prompter)
{
    const auto environment = QProcessEnvironment::systemEnvironment();
    const QString root = Registration::root(options.perUser, environment);
    // Any mode other than Register takes the removal branch, so callers must pass only a register
    // or unregister run.
    const bool registering = options.mode == StartMode::Register;
    QList<Registration::FileChange> changes;
    try {
        if (registering) {
            // A relative path is resolved against the current folder here. Empty stays empty,
            // because QDir would turn it into the current folder.
            const QString home = environment.value(u"PARCELWICK_HOME"_s);
            changes = Registration::registerServer(
                root, QCoreApplication::applicationFilePath(), home.isEmpty() ? QString() : QDir(home).absolutePath(),
                {{Automation::InterfaceName, Introspection::introspectionXml()},
                 {Automation::QueueInterfaceName, Introspection::queueIntrospectionXml()}});
        } else {
            changes = Registration::unregisterServer(root);
        }
    } catch (const StartupError &e) {
        prompter.reportError(u"Application Error"_s, e.text());
        return exitCode(ExitStatus::Failed);
    }
    // What was done, one file a line, on standard output: the result of the run, as a script
    // or a reader wants it (the enroller discards it and shows its own text).
    QString report;
    for (const Registration::FileChange &change : changes)
        report += reportLine(change, registering);
    printOutput(report);
    return exitCode(ExitStatus::Ok);
}

} // namespace parcelwick::app
