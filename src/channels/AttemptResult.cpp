/*
 * Carries an exception out of a delivery attempt as a value and rethrows it for callers that want
 * a plain Boolean.
 */
#include "channels/AttemptResult.h"

using namespace parcelwick::core;

namespace parcelwick::channels {

using namespace Qt::StringLiterals;

void AttemptResult::escape(std::exception_ptr error)
{
    escaped = std::move(error);
    try {
        // Rethrowing gives access to the exception's text; error must not be null.
        std::rethrow_exception(escaped);
    } catch (const std::exception &e) {
        text = errorText(e);
    } catch (...) {
        text = u"unknown error"_s;
    }
}

bool AttemptResult::deliveredOrThrow() const
{
    if (escaped)
        std::rethrow_exception(escaped);
    return delivered;
}

} // namespace parcelwick::channels
