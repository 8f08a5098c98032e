/*
 * Feeds the log grid from a LogQuery, one page at a time, and keeps the rows read so far. open()
 * reads the first page, and fetchMore() goes on from the id of the last row held until m_atEnd is
 * set. The connection and the query are held by reference, so a statement assigned to the query
 * takes effect at the next read; the owner has to close and open the view around such a change.
 */
#include "log/LogTableModel.h"

#include "log/LogError.h"

#include <algorithm>

namespace parcelwick::log {

LogTableModel::LogTableModel(const LogConnection &connection, const LogQuery &query, QObject *parent)
    : QAbstractTableModel(parent)
    , m_connection(connection)
    , m_query(query)
{
}

int LogTableModel::nextPageLength(qsizetype shown) const
{
    if (m_query.rowLimit() <= 0)
        return PageSize;
    // With a limit of 1000 and 900 rows shown this gives 100, and with 1000 shown 0, which callers
    // take as the end.
    return static_cast<int>(std::clamp<qsizetype>(m_query.rowLimit() - shown, 0, PageSize));
}

void LogTableModel::open()
{
    const int length = nextPageLength(0);
    // Read before the reset begins, so an exception leaves rows and flags untouched.
    QList<LogRow> first = m_query.readPage(m_connection, std::nullopt, length);
    beginResetModel();
    // A page shorter than asked for is the last one, and so is a full page that reaches the limit.
    m_atEnd = first.size() < length || nextPageLength(first.size()) == 0;
    m_rows = std::move(first);
    m_open = true;
    endResetModel();
}

void LogTableModel::close()
{
    if (!m_open)
        return;
    beginResetModel();
    m_rows.clear();
    m_rows.squeeze();
    m_open = false;
    m_atEnd = true;
    endResetModel();
}

void LogTableModel::refresh()
{
    if (m_open)
        open();
}

int LogTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int LogTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : LogColumns::Count;
}

QVariant LogTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= LogColumns::Count ||
        (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return m_rows[index.row()][index.column()];
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= LogColumns::Count)
        return QAbstractTableModel::headerData(section, orientation, role);
    return LogColumns::name(section);
}

bool LogTableModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_open && !m_atEnd;
}

void LogTableModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    const int length = nextPageLength(m_rows.size());
    QList<LogRow> page;
    try {
        // last() needs a row, and there is one: an empty first page sets m_atEnd, and
        // canFetchMore() then refuses.
        page = m_query.readPage(m_connection, m_rows.last()[LogColumns::Id].toLongLong(), length);
    } catch (const LogDatabaseError &e) {
        // Keeps the view from asking again and again for a page that fails; open() sets the flag
        // anew.
        m_atEnd = true;
        Q_EMIT fetchFailed(e.text());
        return;
    }
    const bool atEnd = page.size() < length || nextPageLength(m_rows.size() + page.size()) == 0;
    if (!page.isEmpty()) {
        const int first = static_cast<int>(m_rows.size());
        // The last index is inclusive: 50 rows added to 200 are rows 200 to 249.
        beginInsertRows({}, first, first + static_cast<int>(page.size()) - 1);
        m_rows.append(std::move(page));
        // Set before endInsertRows(), as a view may ask canFetchMore() in answer to its signal.
        m_atEnd = atEnd;
        endInsertRows();
    } else {
        // Happens without a limit when the rows ended exactly with the previous full page.
        m_atEnd = true;
    }
}

} // namespace parcelwick::log
