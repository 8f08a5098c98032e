#include "cli/CommandLine.h"

#include "core/FieldLimits.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QIODevice>
#include <QStringDecoder>

#include <optional>

using namespace Qt::StringLiterals;

namespace {
constexpr int MaxTimeoutSeconds = 3600;

// The attachments field holds absolute paths separated by this character.
constexpr char16_t AttachmentSeparator = u';';

std::optional<QString> fromUtf8(const QByteArray &bytes)
{
    // Stateless: a sequence cut off at the end is an error, not state kept for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// readAll() cannot tell a read error from the end of the data; read() can.
std::optional<QByteArray> readToEnd(QIODevice &input)
{
    if (!input.isReadable())
        return std::nullopt;
    QByteArray all;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = input.read(buffer, sizeof buffer);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return all;
        all.append(buffer, n);
    }
}

Command usageError(const QString &text)
{
    Command command;
    command.error = text;
    return command;
}

Command only(Command::Action action)
{
    Command command;
    command.action = action;
    return command;
}

// The server cuts a field that does not fit; for an address or a path list that would change
// where the message goes, so such input is refused instead.
std::optional<QString> tooLong(const QString &what, const QString &value, int maxBytes)
{
    const qsizetype bytes = value.toUtf8().size();
    if (bytes <= maxBytes)
        return std::nullopt;
    return u"%1 is %2 bytes long in UTF-8; the queue keeps at most %3"_s.arg(what).arg(bytes).arg(maxBytes);
}

std::optional<QString> checkAttachment(const QString &file, QString &absolute)
{
    if (file.isEmpty())
        return u"--attach needs a file name"_s;
    const QFileInfo info(file);
    absolute = info.absoluteFilePath();
    if (absolute.contains(AttachmentSeparator))
        return u"the attachment path %1 contains ';', which separates attachments in the queue"_s.arg(absolute);
    if (!info.exists())
        return u"the attachment %1 does not exist"_s.arg(absolute);
    if (!info.isFile())
        return u"the attachment %1 is not a regular file"_s.arg(absolute);
    if (!info.isReadable())
        return u"the attachment %1 cannot be read"_s.arg(absolute);
    return std::nullopt;
}
} // namespace

QString usageText()
{
    return uR"(Usage: parcelwick-send sms NUMBER TEXT
       parcelwick-send mail RECIPIENTS SUBJECT BODY [--attach FILE]...

Hands one message to Parcelwick over the D-Bus session bus; Parcelwick queues it and
sends it later. When Parcelwick is not running, the bus starts it if it is registered
for activation (parcelwick /regserverperuser, or parcelwick-enroller).

  BODY "-"           read the mail body from standard input (UTF-8)
  --attach FILE      attach FILE (repeatable); it must exist and its path must not contain ';'
  --timeout SECONDS  wait at most this long for Parcelwick's answer (default 30)
  -h, --help         show this help
  --version          show the version
Put -- before arguments that start with '-'.

Exit status:
  0  the message is queued
  1  Parcelwick refused the message or could not store it
  2  usage error (arguments, attachments, input); nothing was sent
  3  Parcelwick cannot be reached: no session bus, not registered, or it failed to start;
     nothing was queued
  4  no answer in time or the connection broke; the message may or may not be queued
)"_s;
}

Command parseCommandLine(const QByteArrayList &arguments, QIODevice &input)
{
    QStringList words{u"parcelwick-send"_s};
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const std::optional<QString> word = fromUtf8(arguments.at(i));
        if (!word)
            return usageError(u"argument %1 is not valid UTF-8"_s.arg(i + 1));
        words << *word;
    }

    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{u"h"_s, u"help"_s});
    const QCommandLineOption version(u"version"_s);
    const QCommandLineOption attach(u"attach"_s, {}, u"FILE"_s);
    const QCommandLineOption timeout(u"timeout"_s, {}, u"SECONDS"_s);
    parser.addOptions({help, version, attach, timeout});
    if (!parser.parse(words))
        return usageError(parser.errorText());
    if (parser.isSet(help))
        return only(Command::Action::Help);
    if (parser.isSet(version))
        return only(Command::Action::Version);

    Command command;
    if (parser.isSet(timeout)) {
        bool ok = false;
        const int seconds = parser.value(timeout).toInt(&ok);
        if (!ok || seconds < 1 || seconds > MaxTimeoutSeconds)
            return usageError(u"--timeout takes a whole number of seconds from 1 to %1"_s.arg(MaxTimeoutSeconds));
        command.timeoutMs = seconds * 1000;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usageError(u"no command given: use sms or mail"_s);
    const QString &verb = positional.front();
    const QStringList values = positional.mid(1);

    if (verb == u"sms"_s) {
        if (values.size() != 2)
            return usageError(u"sms takes NUMBER and TEXT, got %1 argument(s)"_s.arg(values.size()));
        if (parser.isSet(attach))
            return usageError(u"--attach applies to mail only"_s);
        if (values[0].trimmed().isEmpty())
            return usageError(u"NUMBER is empty"_s);
        if (const auto error = tooLong(u"NUMBER"_s, values[0], AdresatSize))
            return usageError(*error);
        command.call = {u"PutSMS"_s, values};
        command.action = Command::Action::Send;
        return command;
    }
    if (verb != u"mail"_s)
        return usageError(u"unknown command '%1': use sms or mail"_s.arg(verb));

    if (values.size() != 3)
        return usageError(u"mail takes RECIPIENTS, SUBJECT and BODY, got %1 argument(s)"_s.arg(values.size()));
    if (values[0].trimmed().isEmpty())
        return usageError(u"RECIPIENTS is empty"_s);
    if (const auto error = tooLong(u"RECIPIENTS"_s, values[0], AdresatSize))
        return usageError(*error);
    if (const auto error = tooLong(u"SUBJECT"_s, values[1], TematSize))
        return usageError(*error);

    QStringList paths;
    for (const QString &file : parser.values(attach)) {
        QString absolute;
        if (const auto error = checkAttachment(file, absolute))
            return usageError(*error);
        paths << absolute;
    }
    const QString attachments = paths.join(AttachmentSeparator);
    if (const auto error = tooLong(u"the attachment list"_s, attachments, AttachmentsSize))
        return usageError(*error);

    QString body = values[2];
    if (body == u"-"_s) {
        const std::optional<QByteArray> bytes = readToEnd(input);
        if (!bytes)
            return usageError(u"standard input cannot be read: %1"_s.arg(input.errorString()));
        const std::optional<QString> text = fromUtf8(*bytes);
        if (!text)
            return usageError(u"standard input is not valid UTF-8 text"_s);
        body = *text;
    }

    command.call = paths.isEmpty() ? SendCall{u"PutMail"_s, {values[0], values[1], body}}
                                   : SendCall{u"PutExtMail"_s, {values[0], values[1], body, attachments}};
    command.action = Command::Action::Send;
    return command;
}
