#pragma once

#include "support/Wait.h"

#include <QProcess>
#include <QString>

// A program a test runs beside itself (parcelwick, as a rule): what it writes to standard error
// is collected as it comes, and it is killed when the test ends without having ended it.
class ServerRun : public QProcess {
public:
    ServerRun()
    {
        connect(this, &QProcess::readyReadStandardError, this,
                [this] { errors += QString::fromUtf8(readAllStandardError()); });
    }
    ~ServerRun() override
    {
        if (state() != QProcess::NotRunning) {
            kill();
            waitForFinished(ProcessWaitMs);
        }
    }
    ServerRun(const ServerRun &) = delete;
    ServerRun &operator=(const ServerRun &) = delete;

    QString errors; // standard error so far
};
