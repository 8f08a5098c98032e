/*
 * Feeds D-Bus error names through failureOf and outcomeOf, without a bus, and checks the exit code
 * and the sentence the user reads. An error sent by the server counts as a refusal; a lost or late
 * reply leaves the result open.
 */
#include "cli/ServerCall.h"
#include "protocol/BusNames.h"

#include <gtest/gtest.h>

#include <string>

using namespace parcelwick::cli;
using namespace parcelwick::protocol;

// What each failure of a call tells the user, and whether it says the change may have been made.
TEST(cliServerCall, FailuresNameTheCallAndWhatMayHaveHappened)
{
    struct Case {
        const char *method;
        const char *errorName;
        ExitCode code;
        std::string message;
    };
    // The server's own text appears only in the refusals; where no answer came, there is none to
    // quote. Release, Delete and QueueSMS change something, so an unanswered call says the change
    // may have been made. ListQueue only reads and gets no such warning.
    const Case cases[] = {
        {"Release", AutomationBus::ErrorFailed, ExitCode::Refused,
         "Parcelwick could not release the message: message 5 is not held"},
        {"Delete", AutomationBus::ErrorFailed, ExitCode::Refused,
         "Parcelwick could not delete the message: message 5 is not held"},
        {"GetMessage", AutomationBus::ErrorFailed, ExitCode::Refused,
         "Parcelwick could not answer GetMessage: message 5 is not held"},
        {"Release", DBUS_ERROR_NO_REPLY, ExitCode::NoAnswer,
         "Parcelwick gave no answer (waited up to 2 s); the message may or may not have been released"},
        {"Delete", DBUS_ERROR_DISCONNECTED, ExitCode::NoAnswer,
         "the connection to the session bus broke before Parcelwick answered; the message may or may not have "
         "been deleted"},
        {"QueueSMS", DBUS_ERROR_TIMEOUT, ExitCode::NoAnswer,
         "Parcelwick gave no answer (waited up to 2 s); the message may or may not have been queued"},
        {"ListQueue", DBUS_ERROR_NO_REPLY, ExitCode::NoAnswer, "Parcelwick gave no answer (waited up to 2 s)"},
        // A server from before holding.
        {"Delete", DBUS_ERROR_UNKNOWN_METHOD, ExitCode::Refused,
         "Parcelwick does not offer Delete: it is probably older than parcelwick-send (message 5 is not held)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + ' ' + c.errorName);
        // The last argument is the timeout in milliseconds: 2000 appears as "2 s" in the messages.
        const CallOutcome outcome =
            outcomeOf(parcelwick::busclient::failureOf(c.method, c.errorName, "message 5 is not held", 2000));
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.message, c.message);
    }
}
