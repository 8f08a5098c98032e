/*
 * Reads a message from a descriptor into one growing buffer and decides where it ends. After each
 * read that brings data, readMessage shows the scanner everything read so far, and at the end of
 * input it asks end() about a last line without a line break. The scanner keeps offsets rather
 * than pointers, so the buffer may move as it grows.
 */
#include "sendmail/MessageInput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace parcelwick::sendmail {

namespace {
// line comes without its LF, so the CR of a CR LF is still on it.
bool isLoneDot(std::string_view line)
{
    return line == "." || line == ".\r";
}
} // namespace

// With "Hi\n.\n" the LF at 2 moves m_lineStart to 3, and the LF at 4 closes the line ".", so 3 is
// returned and "Hi\n" remains. Without an LF, m_lineStart stays put, so a line cut between reads
// is judged whole later.
std::optional<std::size_t> LoneDotScanner::scan(std::string_view data)
{
    while (m_scanned < data.size()) {
        const void *found = std::memchr(data.data() + m_scanned, '\n', data.size() - m_scanned);
        if (!found) {
            m_scanned = data.size();
            return std::nullopt;
        }
        const auto lineEnd = static_cast<std::size_t>(static_cast<const char *>(found) - data.data());
        if (isLoneDot(data.substr(m_lineStart, lineEnd - m_lineStart)))
            return m_lineStart;
        m_lineStart = lineEnd + 1;
        m_scanned = lineEnd + 1;
    }
    return std::nullopt;
}

std::size_t LoneDotScanner::end(std::string_view data) const
{
    return isLoneDot(data.substr(m_lineStart)) ? m_lineStart : data.size();
}

MessageRead readMessage(int fd, bool endAtLoneDot, std::size_t maxBytes)
{
    constexpr std::size_t FirstBuffer = 64 * 1024;
    MessageRead read;
    std::string &buffer = read.bytes;
    std::size_t size = 0;
    // One byte more than allowed, so a message that is too large shows itself.
    const std::size_t room = maxBytes + 1;
    struct stat status {};
    // The extra byte leaves room for the read that returns 0, so an unchanged file needs no
    // growth.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        buffer.resize(std::min(static_cast<std::size_t>(status.st_size) + 1, room));
    LoneDotScanner scanner;
    for (;;) {
        // A full buffer must grow before the read: asking for 0 bytes would return 0 and pass for
        // the end of input. Sizes go 65536, 131072 and so on, capped at room.
        if (size == buffer.size()) {
            if (size == room) {
                read.result = MessageRead::Result::TooLarge;
                buffer.clear();
                return read;
            }
            buffer.resize(std::min(std::max(size * 2, FirstBuffer), room));
        }
        const ssize_t n = ::read(fd, buffer.data() + size, buffer.size() - size);
        if (n > 0) {
            size += static_cast<std::size_t>(n);
            if (!endAtLoneDot)
                continue;
            if (const std::optional<std::size_t> end = scanner.scan(std::string_view(buffer.data(), size))) {
                buffer.resize(*end);
                return read;
            }
        } else if (n == 0) {
            buffer.resize(endAtLoneDot ? scanner.end(std::string_view(buffer.data(), size)) : size);
            return read;
        } else if (errno != EINTR) { // a signal that came meanwhile is not the end of the data
            read.result = MessageRead::Result::Failed;
            read.error = errno;
            buffer.clear();
            return read;
        }
    }
}

} // namespace parcelwick::sendmail
