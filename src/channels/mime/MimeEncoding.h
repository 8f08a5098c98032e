#pragma once

#include "mime/MailAddress.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QString>

namespace parcelwick::mime {

// The encodings a MIME message is written in. Everything here takes untrusted text and returns
// bytes that hold no CR, LF or NUL, so nothing a sender queued can start a header line; they are
// 7-bit but for an address that is not ASCII, which mailboxTokens() writes as it stands.
namespace MimeEncoding {

// The longest header line we aim for; a single token longer than that still gets its own line.
inline constexpr qsizetype HeaderLineLimit = 78;

// "Name: tok1 tok2 ...": the tokens joined by blanks, a line folded (CRLF + blank) before a token
// that would pass HeaderLineLimit. No CRLF at the end.
QByteArray foldHeader(QByteArrayView name, const QByteArrayList &tokens);

// The tokens of an unstructured header (Subject): its words as they stand when the text is
// plain printable ASCII that folds cleanly, RFC 2047 encoded words otherwise.
QByteArrayList unstructuredTokens(const QString &text);

// The tokens of a display name: atoms, one quoted string, or encoded words. Control characters
// (CR, LF, NUL...) become blanks.
QByteArrayList phraseTokens(const QString &name);

// UTF-8 "B" encoded words, each short enough to share a line with a header name, never
// splitting a character.
QByteArrayList encodedWords(const QString &text);

// A mailbox as header tokens, "<address>" alone or after the display name; `separator` (",")
// is appended to the last token. The address must already be checked (no CR, LF, "<", ">") and
// is written in UTF-8 as it stands: one that is not ASCII belongs only in a message that goes
// with SMTPUTF8 (RFC 6532).
QByteArrayList mailboxTokens(const MailAddress &mailbox, QByteArrayView separator = {});

// A mailbox whose address cannot be written in a message without SMTPUTF8 (its part before "@"
// is not ASCII), as RFC 6857 downgrades it: an empty group whose name, in encoded words, shows
// the name and the address ("=?UTF-8?B?...?= :;"). The field stays well-formed and readers show
// who it was for; nobody can reply to it.
QByteArrayList undeliverableMailboxTokens(const MailAddress &mailbox, QByteArrayView separator = {});

// The tokens of a MIME parameter: name="value" when that is plain ASCII and short, otherwise the
// RFC 2231 form (UTF-8, percent-encoded, split into numbered sections when long). Every token
// but the last ends in ";" so the list can follow "type;" directly.
QByteArrayList parameterTokens(QByteArrayView attribute, const QString &value);

// The file name as a Content-ID between angle brackets: bytes that may not stand in a msg-id
// (blanks, controls, non-ASCII, brackets, quotes, "%") percent-encoded as in a cid: URL.
QByteArray contentId(const QString &fileName);

// Quoted-printable lines (RFC 2045), each at most 76 characters, for the given text. Line breaks
// (CRLF, LF or a lone CR) become hard line breaks; the result holds no line ends itself.
QByteArrayList quotedPrintableLines(QByteArrayView text);

// RFC 5322 date-time in English, with the offset of the time's own zone: "Wed, 16 Dec 2026 ...".
QByteArray dateTime(const QDateTime &when);

} // namespace MimeEncoding

} // namespace parcelwick::mime
