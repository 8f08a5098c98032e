/*
 * Turns one worker's result into a line of text and back. Writer and reader share one layout: a
 * leading word, space-separated numbers, then an optional error text after a bar. The reader
 * accepts a line whole or returns nothing.
 */
#include "dbus/WorkerResult.h"

#include <QList>

QByteArray WorkerResult::toLine() const
{
    QByteArray line =
        "result " + QByteArray::number(calls) + ' ' + QByteArray::number(errors) + ' ' + QByteArray::number(elapsedNs);
    line.reserve(line.size() + qsizetype(latenciesNs.size()) * 8 + 64);
    for (const qint64 ns : latenciesNs) {
        line += ' ';
        line += QByteArray::number(ns);
    }
    // A line break inside the error would end the line early, so it becomes a space.
    if (!firstError.isEmpty())
        line += " | " + firstError.toUtf8().replace('\n', ' ');
    line += '\n';
    return line;
}

std::optional<WorkerResult> WorkerResult::fromLine(const QByteArray &line)
{
    if (!line.startsWith("result "))
        return std::nullopt;
    // The first bar splits the line, so an error text may hold " | " itself.
    const qsizetype bar = line.indexOf(" | ");
    const QByteArray numbers = (bar < 0 ? line : line.left(bar)).trimmed();
    const QList<QByteArray> fields = numbers.split(' ');
    if (fields.size() < 4)
        return std::nullopt;
    WorkerResult result;
    bool ok = true;
    // One bad field, even an empty one from a double space, rejects the line.
    const auto number = [&ok](const QByteArray &field) {
        bool good = false;
        const qint64 value = field.toLongLong(&good);
        ok = ok && good;
        return value;
    };
    result.calls = number(fields[1]);
    result.errors = number(fields[2]);
    result.elapsedNs = number(fields[3]);
    result.latenciesNs.reserve(size_t(fields.size() - 4));
    for (qsizetype i = 4; i < fields.size(); ++i)
        result.latenciesNs.push_back(number(fields[i]));
    if (bar >= 0)
        result.firstError = QString::fromUtf8(line.mid(bar + 3).trimmed());
    if (!ok)
        return std::nullopt;
    return result;
}
