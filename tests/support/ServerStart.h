#pragma once

#include "core/BusNames.h"
#include "support/PrivateBus.h"
#include "support/ProgramRun.h"
#include "support/Wait.h"

#include <QDBusConnectionInterface>
#include <QProcess>

// Starts parcelwick as server with env and waits (up to timeoutMs) until it owns its name on bus
// or has ended. Whether it runs.
inline bool startParcelwick(QProcess &server, const QProcessEnvironment &env, PrivateBus &bus,
                            int timeoutMs = ProcessWaitMs)
{
    using parcelwick::core::Automation::ServiceName;
    server.setProcessEnvironment(env);
    server.start(parcelwickBinary(), {});
    QDBusConnection watch = bus.connect(QStringLiteral("watch"));
    waitFor(
        [&] {
            return watch.interface()->isServiceRegistered(ServiceName).value() ||
                   server.state() == QProcess::NotRunning;
        },
        timeoutMs);
    return server.state() == QProcess::Running && watch.interface()->isServiceRegistered(ServiceName).value();
}
