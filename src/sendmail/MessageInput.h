#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace parcelwick::sendmail {

// Reading the message a program hands over on standard input.

// Finds the line that ends a message as sendmail reads it without -i: one holding a single "."
// (before LF or CR LF, or at the very end). It is fed the message as it grows and looks at each
// byte once, so lines may arrive cut anywhere.
class LoneDotScanner {
public:
    // data: the bytes read so far, those of earlier calls unchanged. The length of the message
    // without the lone dot's line, once that line is complete.
    [[nodiscard]] std::optional<std::size_t> scan(std::string_view data);

    // At the end of the input: the length of the message, data being all of it.
    [[nodiscard]] std::size_t end(std::string_view data) const;

private:
    std::size_t m_lineStart = 0; // where the line not yet ended begins
    std::size_t m_scanned = 0;   // bytes already looked at
};

struct MessageRead {
    enum class Result { Read, TooLarge, Failed };

    Result result = Result::Read;
    std::string bytes;
    int error = 0; // Failed: errno of the read
};

// Reads fd to its end, or up to the line holding a single "." when endAtLoneDot (nothing after
// that line is taken, nor read once it is seen). The bytes are kept as they come. The buffer
// grows by doubling, sized at once for a regular file, so no byte is copied more than a few
// times; past maxBytes the reading stops with TooLarge.
[[nodiscard]] MessageRead readMessage(int fd, bool endAtLoneDot, std::size_t maxBytes);

} // namespace parcelwick::sendmail
