#include "cli/SendTool.h"

#include "cli/CommandLine.h"
#include "cli/ServerCall.h"

#include <QTextStream>

using namespace Qt::StringLiterals;

namespace {
const QString ProgramName = u"parcelwick-send"_s;

int report(QTextStream &err, ExitCode code, const QString &line)
{
    // One line, also when the server's error text has several.
    QString flat = line;
    flat.replace(u"\r\n"_s, u" "_s).replace(u'\r', u' ').replace(u'\n', u' ');
    err << ProgramName << u": "_s << flat << u'\n';
    err.flush();
    return int(code);
}
} // namespace

int runSendTool(const QByteArrayList &arguments, QIODevice &input, QTextStream &out, QTextStream &err,
                const QProcessEnvironment &environment)
{
    const Command command = parseCommandLine(arguments, input);
    switch (command.action) {
    case Command::Action::Help:
        out << usageText();
        out.flush();
        return int(ExitCode::Queued);
    case Command::Action::Version:
        out << ProgramName << u' ' << QStringLiteral(PARCELWICK_VERSION) << u'\n';
        out.flush();
        return int(ExitCode::Queued);
    case Command::Action::UsageError:
        return report(err, ExitCode::Usage, command.error + u" (see parcelwick-send --help)"_s);
    case Command::Action::Send:
        break;
    }

    const CallOutcome outcome = callServer(command.call, command.timeoutMs, environment);
    if (outcome.code == ExitCode::Queued)
        return int(ExitCode::Queued);
    return report(err, outcome.code, outcome.message);
}
