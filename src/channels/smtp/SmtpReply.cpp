/*
 * Turns a server's byte stream into replies. Bytes pile up in a buffer, and asking for a reply
 * cuts lines off its front until a final line completes one or no whole line is left. A half-read
 * reply is kept between calls, so it may arrive in any number of pieces.
 */
#include "smtp/SmtpReply.h"

#include "channels/ChannelError.h"

using namespace parcelwick::channels;

namespace parcelwick::smtp {

using namespace Qt::StringLiterals;

QString SmtpReply::text() const
{
    return QString::number(code) + u' ' + lines.join(u' ');
}

void SmtpReplyParser::feed(const QByteArray &bytes)
{
    m_buffer.append(bytes); // parsed by take(), so feeding never throws
}

std::optional<SmtpReply> SmtpReplyParser::take()
{
    parseLines();
    // Emptying m_ready lets the next call parse on; while it holds a reply, the loop in
    // parseLines() does not run.
    return std::exchange(m_ready, std::nullopt);
}

void SmtpReplyParser::parseLines()
{
    while (!m_ready) {
        const qsizetype end = m_buffer.indexOf('\n');
        if (end < 0) {
            // Checked before the newline comes, or a line that never ends would keep growing the
            // buffer.
            if (m_buffer.size() > MaxLineLength)
                throw ChannelError(u"The server sent a reply line longer than %1 bytes"_s.arg(MaxLineLength));
            return;
        }
        if (end > MaxLineLength)
            throw ChannelError(u"The server sent a reply line longer than %1 bytes"_s.arg(MaxLineLength));
        QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        const auto digit = [&line](int i) { return line.size() > i && line[i] >= '0' && line[i] <= '9'; };
        if (!digit(0) || !digit(1) || !digit(2) || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
            throw ChannelError(
                u"The server sent a malformed reply: %1"_s.arg(printable(QString::fromUtf8(line.left(200)))));
        const int code = line.left(3).toInt();
        if (!m_partial.lines.isEmpty() && code != m_partial.code)
            throw ChannelError(u"The server changed its reply code within one reply: %1"_s.arg(
                printable(QString::fromUtf8(line.left(200)))));
        // Counts the code and separator but not the line end: "250-SIZE" adds 8.
        m_partialBytes += line.size();
        if (m_partial.lines.size() >= MaxReplyLines || m_partialBytes > MaxReplyBytes)
            throw ChannelError(
                u"The server sent a reply of more than %1 lines or %2 bytes"_s.arg(MaxReplyLines).arg(MaxReplyBytes));
        m_partial.code = code;
        // A peer's text goes into log rows, bus answers and terminals: a NUL would end it there.
        m_partial.lines << printable(QString::fromUtf8(line.mid(4)));
        // A bare "250" ends the reply as "250 OK" does; "250-SIZE" leaves m_partial open for the
        // next line.
        if (line.size() <= 3 || line[3] == ' ') {
            // The reset keeps the next reply's code from being compared with this one's.
            m_ready = std::exchange(m_partial, SmtpReply{});
            m_partialBytes = 0;
        }
    }
}

} // namespace parcelwick::smtp
