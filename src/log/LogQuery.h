#pragma once

#include "log/ISQLiteLogger.h"

#include <QList>
#include <QVariant>

#include <array>
#include <optional>
#include <utility>

namespace parcelwick::log {

class LogConnection;

// The columns of LOGS in table order, then the ID of the message an attempt was for (from
// MESSAGE_LOG; null for a row tied to none); the log grid matches them by name, ignoring case.
namespace LogColumns {
enum : int { Id, Status, MsgType, Text, Data, MessageId, Count };
QString name(int column);
} // namespace LogColumns

using LogRow = std::array<QVariant, LogColumns::Count>;

// The statement of the log view: which rows of LOGS it shows and how many at most. Rows are
// read in id order, a page at a time, each page one statement run to its end, so no read
// lock outlives the call.
class LogQuery {
public:
    // Before any filter was chosen: every row, but only the 1000 with the lowest ids.
    static LogQuery initial();
    // The statement of a filter kind; nothing for a value outside the four.
    static std::optional<LogQuery> forFilter(TFilterKind kind);

    // 0: no limit.
    int rowLimit() const { return m_rowLimit; }

    // Up to `count` rows with an id above afterId (all ids when afterId is empty), lowest first.
    // Throws LogDatabaseError.
    QList<LogRow> readPage(const LogConnection &connection, std::optional<qint64> afterId, int count) const;

private:
    LogQuery(QString condition, int rowLimit)
        : m_condition(std::move(condition))
        , m_rowLimit(rowLimit)
    {
    }

    QString m_condition; // a fixed WHERE clause, never text from outside
    int m_rowLimit;
};

} // namespace parcelwick::log
