/*
 * Answers help, version and usage errors with an exit code, which runSendTool() returns before it
 * looks for a bus.
 */
#include "clienttext/CommonRequests.h"

#include "clienttext/TerminalText.h"

namespace parcelwick::clienttext {

std::optional<int> answerCommonRequest(CommonRequest request, ClientName client, std::string_view usage,
                                       std::string_view error, TextSink &out, TextSink &err)
{
    switch (request) {
    case CommonRequest::Help:
        out.write(usage);
        return 0;
    case CommonRequest::Version:
        out.write(versionLine(client.program));
        return 0;
    case CommonRequest::UsageError:
        // Only this case reads error, and only this one writes to err.
        err.write(usageErrorLines(client.program, error));
        return client.usageExit;
    case CommonRequest::None:
        break;
    }
    return std::nullopt;
}

} // namespace parcelwick::clienttext
