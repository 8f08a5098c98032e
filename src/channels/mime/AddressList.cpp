#include "mime/AddressList.h"

#include "channels/ChannelError.h"

using namespace parcelwick::channels;

namespace parcelwick::mime {

using namespace Qt::StringLiterals;

namespace {

// Permanent: the same text fails the same way however often it is read.
[[noreturn]] void fail(const QString &why, const QString &text)
{
    throw ChannelError(u"Invalid e-mail address list \"%1\": %2"_s.arg(printable(text.left(200)), why),
                       ChannelError::Kind::Permanent);
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

class Reader {
public:
    Reader(const QString &text, bool list)
        : m_text(text)
        , m_list(list)
    {
    }

    QList<MailAddress> read()
    {
        if (m_text.contains(QChar(0)))
            fail(u"it holds a NUL character"_s, m_text);
        while (m_i < m_text.size()) {
            const QChar c = m_text[m_i++];
            if (m_list && (c == u',' || c == u';')) {
                finishEntry();
            } else if (m_list && c == u':') {
                // A group: its name is no address, its members follow.
                if (m_entry.angleCount > 0)
                    fail(u"an address in angle brackets stands before a group's \":\""_s, m_text);
                checkLineBreaks();
                m_entry = Entry{};
            } else if (c == u'(') {
                skipComment();
                // A comment inside a word ("b(note)@y.pl") is dropped from it; one between words
                // separates them as a blank does.
                const bool inWord = !m_entry.token.isEmpty() && m_i < m_text.size() && !isBlank(m_text[m_i]) &&
                                    m_text[m_i] != u',' && m_text[m_i] != u';' && m_text[m_i] != u'<';
                if (!inWord) {
                    m_entry.pendingSpace = !m_entry.phrase.isEmpty();
                    endToken();
                }
            } else if (c == u'<') {
                readAngleAddress();
            } else if (c == u'[') {
                // A domain literal such as [IPv6:2001:db8::1]: its colons open no group.
                const qsizetype end = m_text.indexOf(u']', m_i);
                if (end < 0)
                    fail(u"a \"[\" without its \"]\""_s, m_text);
                const QString literal = m_text.mid(m_i - 1, end - m_i + 2);
                m_i = end + 1;
                m_entry.raw += literal;
                addToPhrase(literal);
                m_entry.token += literal;
            } else if (c == u'"') {
                m_entry.raw += c; // so that a line break just inside the quotes is not trimmed away
                const QString content = readQuoted();
                addToPhrase(content);
                m_entry.token += u'"' % escapeQuoted(content) % u'"';
            } else if (c == u'\\') {
                if (m_i == m_text.size())
                    fail(u"it ends with a backslash"_s, m_text);
                const QChar escaped = m_text[m_i++];
                m_entry.raw += c;
                m_entry.raw += escaped;
                addToPhrase(escaped);
                m_entry.token += escaped;
            } else if (isBlank(c)) {
                m_entry.raw += c;
                m_entry.pendingSpace = !m_entry.phrase.isEmpty();
                endToken();
            } else if (c == u')' || c == u'>') {
                fail(u"an unmatched \"%1\""_s.arg(c), m_text);
            } else {
                m_entry.raw += c;
                addToPhrase(c);
                m_entry.token += c;
            }
        }
        finishEntry();
        return m_result;
    }

private:
    struct Entry {
        QString raw;    // everything but comments, to look for line breaks
        QString phrase; // the display name: words and quoted text, blanks folded
        bool pendingSpace = false;
        QStringList tokens; // blank-separated pieces outside angle brackets (a bare address is one)
        QString token;
        QString angle;
        int angleCount = 0;
    };

    void addToPhrase(const QString &s)
    {
        if (m_entry.pendingSpace)
            m_entry.phrase += u' ';
        m_entry.pendingSpace = false;
        m_entry.phrase += s;
    }

    void endToken()
    {
        if (!m_entry.token.isEmpty())
            m_entry.tokens << m_entry.token;
        m_entry.token.clear();
    }

    static QString escapeQuoted(const QString &content)
    {
        QString out;
        for (const QChar c : content) {
            if (c == u'"' || c == u'\\')
                out += u'\\';
            out += c;
        }
        return out;
    }

    // After the opening quote; returns the content with escapes resolved.
    QString readQuoted()
    {
        QString content;
        while (m_i < m_text.size()) {
            const QChar c = m_text[m_i++];
            m_entry.raw += c;
            if (c == u'"')
                return content;
            if (c == u'\\') {
                if (m_i == m_text.size())
                    break;
                const QChar escaped = m_text[m_i++];
                m_entry.raw += escaped;
                content += escaped;
            } else {
                content += c;
            }
        }
        fail(u"an unterminated quoted string"_s, m_text);
    }

    // After the opening parenthesis; comments nest and may escape characters.
    void skipComment()
    {
        int depth = 1;
        while (m_i < m_text.size()) {
            const QChar c = m_text[m_i++];
            if (c == u'\\')
                ++m_i;
            else if (c == u'(')
                ++depth;
            else if (c == u')' && --depth == 0)
                return;
        }
        fail(u"an unterminated comment"_s, m_text);
    }

    // After "<": the address up to ">", blanks around it and comments dropped. Blanks between
    // two words of it ("<a@example.com NOTIFY=SUCCESS>") make it no address: joined, the words
    // would be an address nobody wrote.
    void readAngleAddress()
    {
        if (++m_entry.angleCount > 1)
            fail(u"an entry holds two addresses in angle brackets"_s, m_text);
        endToken();
        bool gap = false;
        const auto add = [&](const QString &piece) {
            const bool joins = m_entry.angle.isEmpty() || m_entry.angle.endsWith(u'@') ||
                               m_entry.angle.endsWith(u'.') || piece.startsWith(u'@') || piece.startsWith(u'.');
            if (gap && !joins)
                fail(u"\"<%1 %2...>\" is not an e-mail address"_s.arg(m_entry.angle, piece), m_text);
            gap = false;
            m_entry.angle += piece;
        };
        while (m_i < m_text.size()) {
            const QChar c = m_text[m_i++];
            if (c == u'>')
                return;
            if (c == u'"') {
                m_entry.raw += c;
                add(u'"' % escapeQuoted(readQuoted()) % u'"');
            } else if (c == u'(') {
                skipComment();
            } else if (c == u'<') {
                fail(u"a \"<\" inside angle brackets"_s, m_text);
            } else if (isBlank(c)) {
                m_entry.raw += c;
                gap = true;
            } else {
                m_entry.raw += c;
                add(QString(c));
            }
        }
        fail(u"a \"<\" without its \">\""_s, m_text);
    }

    void checkLineBreaks() const
    {
        const QString content = m_entry.raw.trimmed();
        if (content.contains(u'\r') || content.contains(u'\n'))
            fail(u"an address holds a line break (CR or LF)"_s, m_text);
    }

    void finishEntry()
    {
        checkLineBreaks();
        endToken();
        Entry entry = std::exchange(m_entry, Entry{});
        if (entry.angleCount == 1) {
            if (m_list && entry.angle.isEmpty())
                fail(u"an empty address \"<>\""_s, m_text);
            add(MailAddress{entry.phrase.trimmed(), entry.angle});
        } else if (entry.tokens.size() > 1) {
            fail(u"\"%1\" is not an e-mail address (a name needs the address in angle brackets)"_s.arg(
                     entry.tokens.join(u' ')),
                 m_text);
        } else if (entry.tokens.size() == 1) {
            add(MailAddress{QString(), entry.tokens.first()});
        }
    }

    // The last guard: whatever way a line break came in (quoted, escaped), it never reaches a
    // command or a header line.
    void add(const MailAddress &mailbox)
    {
        for (const QString *part : {&mailbox.name, &mailbox.address}) {
            if (part->contains(u'\r') || part->contains(u'\n'))
                fail(u"an address holds a line break (CR or LF)"_s, m_text);
        }
        m_result << mailbox;
    }

    const QString &m_text;
    const bool m_list;
    qsizetype m_i = 0;
    Entry m_entry;
    QList<MailAddress> m_result;
};

} // namespace

namespace AddressList {

QList<MailAddress> parse(const QString &text)
{
    return Reader(text, true).read();
}

MailAddress parseSender(const QString &senderName, const QString &senderEmail)
{
    const QString text = senderName % u'<' % senderEmail % u'>';
    const QList<MailAddress> mailboxes = Reader(text, false).read();
    if (mailboxes.size() != 1)
        fail(u"the sender name and address do not make one mailbox"_s, text);
    return mailboxes.first();
}

} // namespace AddressList

} // namespace parcelwick::mime
