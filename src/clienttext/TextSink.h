#pragma once

#include <string>
#include <string_view>

namespace parcelwick::clienttext {

// Where a client's texts go. Each write() hands over one whole text, which a sink passes
// on at once, so lines of programs sharing the terminal do not interleave.
class TextSink {
public:
    virtual ~TextSink() = default;
    virtual void write(std::string_view text) = 0;

protected:
    TextSink() = default;
    TextSink(const TextSink &) = default;
    TextSink &operator=(const TextSink &) = default;
};

// Writes straight to a file descriptor, which stays open: no buffer, nothing to flush. A write
// cut short or interrupted by a signal goes on with the rest; any other failure (a closed pipe,
// a full disk) drops the rest of that text, as there is nowhere left to say so.
class FdSink final : public TextSink {
public:
    explicit FdSink(int fd)
        : m_fd(fd)
    {
    }
    void write(std::string_view text) override;

private:
    int m_fd;
};

// Keeps everything written, in order.
class StringSink final : public TextSink {
public:
    void write(std::string_view text) override { m_text += text; }
    [[nodiscard]] const std::string &text() const { return m_text; }

private:
    std::string m_text;
};

} // namespace parcelwick::clienttext
