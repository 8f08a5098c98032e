/*
 * Decides whether a message goes out under its own sender or the account's, separately for the
 * SMTP envelope and for the From: field. RawMessage's constructor asks both functions; neither
 * keeps any state, and what they share is the test for a local address.
 */
#include "mime/SenderRewrite.h"

#include "channels/ChannelError.h"
#include "mime/AddressList.h"
#include "mime/LocalAddress.h"
#include "mime/MimeEncoding.h"

namespace parcelwick::mime {

using namespace Qt::StringLiterals;

namespace {
// What a comment may hold of the original address: printable ASCII other than the comment's
// own specials.
QByteArray commentText(const QString &text)
{
    QByteArray out;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        out += (u > 0x20 && u < 0x7f && u != '(' && u != ')' && u != '\\') ? char(u) : '?';
    }
    return out;
}

// The first comment of a mailbox ("root (Cron Daemon)"), which older programs use as the name.
QString firstComment(const QString &value)
{
    // Searching for the last ")" keeps a nested comment whole: "root (Cron (daily))" gives "Cron
    // (daily)".
    const qsizetype open = value.indexOf(u'(');
    const qsizetype close = value.lastIndexOf(u')');
    return open >= 0 && close > open ? value.mid(open + 1, close - open - 1).simplified() : QString();
}
} // namespace

QString envelopeSender(const QString &given, const QString &account, const SenderRewrite &rewrite)
{
    // Tested before the rewrite flags, so even envelopeFromAccount leaves a notice with its null
    // sender, which keeps bounces from being answered with bounces.
    if (given == u"<>")
        return {};
    if (given.isEmpty() || rewrite.envelopeFromAccount || (rewrite.localEnvelope && isLocalAddress(given)))
        return account;
    return given;
}

std::optional<QByteArray> rewrittenFrom(const QByteArray &value, const MailAddress &account, SenderRewrite::From mode)
{
    if (mode == SenderRewrite::From::Never || account.address.isEmpty())
        return std::nullopt;
    // Latin-1 gives every byte a character, so a value that is not valid UTF-8 can still be
    // parsed.
    const QString text = QUtf8StringView(value).isValidUtf8() ? QString::fromUtf8(value) : QString::fromLatin1(value);
    QList<MailAddress> mailboxes;
    try {
        mailboxes = AddressList::parse(text);
    } catch (const channels::ChannelError &) {
        return std::nullopt;
    }
    if (mailboxes.size() != 1)
        return std::nullopt;
    const MailAddress &original = mailboxes.front();
    const bool local = isLocalAddress(original.address);
    if ((mode == SenderRewrite::From::Local && !local) ||
        original.address.compare(account.address, Qt::CaseInsensitive) == 0)
        return std::nullopt;
    QString name = original.name.isEmpty() ? firstComment(text) : original.name;
    QByteArrayList tokens;
    if (name.contains(u"=?"_s)) {
        // Already in encoded words: they go on as they stand.
        for (const QString &word : name.split(u' ', Qt::SkipEmptyParts))
            tokens.append(word.toLatin1());
    } else if (!name.isEmpty()) {
        tokens = MimeEncoding::phraseTokens(name);
    }
    const QString noted = local ? qualifiedLocalAddress(original.address) : original.address;
    tokens.append('(' + commentText(noted) + ')');
    tokens.append('<' + account.address.toUtf8() + '>');
    return MimeEncoding::foldHeader("From", tokens);
}

} // namespace parcelwick::mime
