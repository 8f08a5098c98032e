#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

namespace parcelwick::smtp {

// One reply of an SMTP server: a three-digit code and its text lines (multi-line replies use
// "250-" on every line but the last).
struct SmtpReply {
    int code = 0;
    QStringList lines;
    // "code line1 line2 ...", as error texts quote it.
    QString text() const;
};

// Collects replies from the bytes a server sends. Input is untrusted: take() throws ChannelError
// for a line longer than MaxLineLength, a reply of more than MaxReplyLines lines or MaxReplyBytes
// bytes (far more than any real EHLO answer), a line without a three-digit code, or a
// continuation line whose code differs. Bytes that are not UTF-8 become U+FFFD; control
// characters are written out as \xNN (a NUL would cut the text wherever it goes).
class SmtpReplyParser {
public:
    static constexpr qsizetype MaxLineLength = 64 * 1024;
    static constexpr qsizetype MaxReplyLines = 1000;
    static constexpr qsizetype MaxReplyBytes = 64 * 1024;

    void feed(const QByteArray &bytes);
    // The next complete reply, if one has arrived.
    std::optional<SmtpReply> take();
    // Whether the bytes not yet taken start as a TLS handshake record does (0x16 0x03), which no
    // SMTP reply does.
    bool startsLikeTls() const { return m_buffer.startsWith("\x16\x03"); }

private:
    QByteArray m_buffer;
    SmtpReply m_partial;
    qsizetype m_partialBytes = 0;
    std::optional<SmtpReply> m_ready;
    void parseLines();
};

} // namespace parcelwick::smtp
