/*
 * Passes a text to a file descriptor, calling write(2) again for whatever part is left.
 */
#include "clienttext/TextSink.h"

#include <cerrno>
#include <cstddef>

#include <unistd.h>

namespace parcelwick::clienttext {

void FdSink::write(std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(m_fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        // A result of zero also ends the loop, which might otherwise repeat without progress.
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace parcelwick::clienttext
