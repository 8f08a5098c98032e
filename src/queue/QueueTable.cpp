/*
 * Holds the queue's rows in a deque and keeps the cursor and the end flag in step with every
 * insertion, removal and reordering. A recorded change runs in a fixed order: the sink, the
 * listener's announcement where there is one, the deque, the listener's completion call, then the
 * cursor. The sink comes first because it may throw, and until it returns neither the rows nor the
 * listener have seen anything. forget() and reset() leave the sink out, so what they do is not
 * recorded.
 */
#include "queue/QueueTable.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

namespace parcelwick::queue {

qint32 raisedStatus(qint32 status)
{
    // A counter at its largest value stays there rather than wrapping to a negative count.
    return status == std::numeric_limits<qint32>::max() ? status : status + 1;
}

int QueueTable::indexOfId(qint64 id) const
{
    const auto it = std::find_if(m_rows.begin(), m_rows.end(), [id](const QueueRow &r) { return r.id == id; });
    return it == m_rows.end() ? -1 : static_cast<int>(it - m_rows.begin());
}

const QueueRow *QueueTable::current() const
{
    return m_eof || m_cursor < 0 ? nullptr : &m_rows[static_cast<size_t>(m_cursor)];
}

void QueueTable::placeCursor(int index)
{
    if (m_rows.empty()) {
        m_cursor = -1;
        m_eof = true;
    } else {
        // Clamping lets callers pass an index that a removal has just made too large: with 5 rows
        // and the last one deleted, index 4 becomes 3.
        m_cursor = std::clamp(index, 0, rowCount() - 1);
        m_eof = false;
    }
    if (m_listener)
        m_listener->cursorMoved();
}

void QueueTable::first()
{
    placeCursor(0);
}

void QueueTable::next()
{
    // From here current() returns null although cursor() still gives the last index, and
    // deleteCurrent() and moveCurrentToLast() do nothing until the cursor is placed again.
    if (m_rows.empty() || m_cursor >= rowCount() - 1) {
        // Past the last row: it stays current, but the data set is at its end.
        m_eof = true;
        if (m_listener)
            m_listener->cursorMoved();
        return;
    }
    placeCursor(m_cursor + 1);
}

void QueueTable::setCursor(int index)
{
    // An index out of range is ignored, not clamped; a valid one also clears the end flag.
    if (index >= 0 && index < rowCount())
        placeCursor(index);
}

qint64 QueueTable::append(qint32 typ, qint32 status, QByteArray tresc, QByteArray adresat, QByteArray temat,
                          QByteArray attachments, QByteArray account)
{
    QueueRow row;
    row.id = m_nextId;
    row.typ = typ;
    row.status = status;
    row.tresc = std::move(tresc);
    row.adresat = std::move(adresat);
    row.temat = std::move(temat);
    row.attachments = std::move(attachments);
    row.queuedAt = QDateTime::currentMSecsSinceEpoch();
    row.owner = m_appendOwner;
    row.account = std::move(account);
    if (m_sink)
        m_sink->recordAppend(row);
    // The ID is used up only once the sink has accepted the row, so an append that throws leaves
    // it for the next one.
    ++m_nextId;
    const int at = rowCount();
    if (m_listener)
        m_listener->rowsAboutToBeInserted(at, at);
    m_rows.push_back(std::move(row));
    if (m_listener)
        m_listener->rowsInserted();
    placeCursor(0);
    return m_rows.back().id;
}

void QueueTable::deleteCurrent()
{
    if (m_eof)
        return;
    const int at = m_cursor;
    if (m_sink)
        m_sink->recordDelete(m_rows[static_cast<size_t>(at)].id);
    if (m_listener)
        m_listener->rowAboutToBeRemoved(at);
    m_rows.erase(m_rows.begin() + at);
    if (m_listener)
        m_listener->rowRemoved();
    // The row that followed takes the place; after the last row, the new last row.
    placeCursor(at);
}

void QueueTable::moveCurrentToLast(qint64 attemptAt, bool permanent)
{
    if (m_eof)
        return;
    const int at = m_cursor;
    const QueueRow &current = m_rows[static_cast<size_t>(at)];
    // Works on a copy, so the row keeps its old state if the sink throws.
    RowState state = rowState(current);
    state.status = raisedStatus(state.status);
    if (attemptAt != 0)
        state.lastAttemptAt = attemptAt;
    // Two permanent failures and then a temporary one count 1, 2, 0.
    state.permanentFailures = permanent ? state.permanentFailures + 1 : 0;
    state.unfinishedAttempts = 0;
    if (m_sink)
        m_sink->recordUpdate(current.id, state, true);
    QueueRow moved = std::move(m_rows[static_cast<size_t>(at)]);
    applyRowState(moved, state);
    if (m_listener)
        m_listener->rowAboutToBeRemoved(at);
    m_rows.erase(m_rows.begin() + at);
    // After the erase, rowCount() is already the index the row will get: of 3 rows 2 remain, and
    // it goes in at 2.
    if (m_listener) {
        m_listener->rowRemoved();
        m_listener->rowsAboutToBeInserted(rowCount(), rowCount());
    }
    m_rows.push_back(std::move(moved));
    if (m_listener)
        m_listener->rowsInserted();
    placeCursor(0);
}

bool QueueTable::updateRow(qint64 id, const RowState &state)
{
    const int at = indexOfId(id);
    if (at < 0)
        return false;
    if (m_sink)
        m_sink->recordUpdate(id, state, false);
    applyRowState(m_rows[static_cast<size_t>(at)], state);
    if (m_listener)
        m_listener->rowChanged(at);
    return true;
}

void QueueTable::forget(qint64 id)
{
    const int at = indexOfId(id);
    if (at < 0)
        return;
    // placeCursor() would clear the end flag, so the cursor is set by hand here and the flag
    // restored.
    const bool wasEof = m_eof;
    int cursor = m_cursor;
    if (m_listener)
        m_listener->rowAboutToBeRemoved(at);
    m_rows.erase(m_rows.begin() + at);
    if (m_listener)
        m_listener->rowRemoved();
    // A removal before the cursor shifts its row down by one: cursor 3 with row 1 removed becomes
    // 2, still the same row.
    if (at < cursor)
        --cursor;
    if (m_rows.empty()) {
        m_cursor = -1;
        m_eof = true;
    } else {
        m_cursor = std::clamp(cursor, 0, rowCount() - 1);
        m_eof = wasEof;
    }
    if (m_listener)
        m_listener->cursorMoved();
}

void QueueTable::reset(std::deque<QueueRow> rows, qint64 nextId)
{
    if (m_listener)
        m_listener->aboutToReset();
    m_rows = std::move(rows);
    // Taken as given: append() hands this number out without checking it against the loaded rows.
    m_nextId = nextId;
    if (m_listener)
        m_listener->resetDone();
    placeCursor(0);
}

} // namespace parcelwick::queue
