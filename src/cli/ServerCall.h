#pragma once

#include "busclient/BusConnection.h"
#include "busclient/BusFailure.h"
#include "cli/CommandLine.h"
#include "cli/ExitCode.h"
#include "cli/MessageFields.h"

#include <cstdint>
#include <string>
#include <vector>

namespace parcelwick::cli {

// How a call ended, for the user: the exit code and, unless it succeeded, one line.
struct CallOutcome {
    ExitCode code = ExitCode::Queued;
    std::string message;
};

// A private connection for the calls of one run to the bus of the Parcelwick chosen. Calls go
// to Parcelwick's object under its well-known name, so the bus starts a registered server that
// is not running; each waits at most timeoutMs for the reply.
class ServerLink {
public:
    [[nodiscard]] CallOutcome connect(parcelwick::busclient::InstanceChoice instance);

    // Asks the bus to pass on the queue interface's signals; done before a message is queued,
    // so that none of that message's signals is missed.
    [[nodiscard]] CallOutcome watchQueueSignals(int timeoutMs);

    // QueueMail or QueueSMS; id is the new message's. The arguments must be valid UTF-8 without
    // NUL, as parseCommandLine() leaves them.
    [[nodiscard]] CallOutcome queue(const SendCall &call, int timeoutMs, std::int64_t &id);

    [[nodiscard]] CallOutcome getMessage(std::int64_t id, int timeoutMs, MessageFields &info);
    [[nodiscard]] CallOutcome listQueue(int timeoutMs, std::vector<ListedMessage> &queue);

    // A queue run (Flush); count is how many messages it takes.
    [[nodiscard]] CallOutcome flush(int timeoutMs, std::uint32_t &count);
    // Release or Delete of message id.
    [[nodiscard]] CallOutcome changeMessage(const char *method, std::int64_t id, int timeoutMs);

    // Null until connect() succeeded.
    [[nodiscard]] DBusConnection *connection() const { return m_bus.get(); }
    // The bus of the Parcelwick connected to.
    [[nodiscard]] parcelwick::busclient::BusKind bus() const { return m_bus.kind(); }

private:
    // Sends message and waits for its reply; a failure is an outcome for the user.
    [[nodiscard]] CallOutcome call(DBusMessage *message, int timeoutMs, parcelwick::busclient::Message &reply) const;

    parcelwick::busclient::BusConnection m_bus;
};

// What a failed call means for the user of parcelwick-send: for the calls that change a message
// (QueueMail, QueueSMS, Release, Delete) that includes whether the change may have been made.
[[nodiscard]] CallOutcome outcomeOf(const parcelwick::busclient::BusFailure &failure);

} // namespace parcelwick::cli
