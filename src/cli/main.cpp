#include "cli/SendTool.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <unistd.h>

int main(int argc, char **argv)
{
    // Taken before QCoreApplication, which may remove arguments it claims for itself.
    QByteArrayList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QByteArray(argv[i]);

    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parcelwick-send"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PARCELWICK_VERSION));

    QFile input;
    // A closed standard input stays unopened; reading BODY "-" then reports it.
    (void)input.open(STDIN_FILENO, QIODevice::ReadOnly);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return runSendTool(arguments, input, out, err);
}
