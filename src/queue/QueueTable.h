#pragma once

#include "queue/QueueChangeSink.h"
#include "queue/QueueRow.h"
#include "queue/QueueTableListener.h"

#include <deque>

namespace parcelwick::queue {

// The failure counter after one more failed attempt.
qint32 raisedStatus(qint32 status);

// The message queue in memory: rows in the order they were added, a cursor on the current row
// and an end-of-data flag. Appending and removing at either end cost O(1).
class QueueTable {
public:
    QueueTable() = default;
    QueueTable(const QueueTable &) = delete;
    QueueTable &operator=(const QueueTable &) = delete;

    void setChangeSink(QueueChangeSink *sink) { m_sink = sink; }
    void setListener(QueueTableListener *listener) { m_listener = listener; }

    int rowCount() const { return static_cast<int>(m_rows.size()); }
    bool isEmpty() const { return m_rows.empty(); }
    const QueueRow &row(int index) const { return m_rows.at(static_cast<size_t>(index)); }
    const std::deque<QueueRow> &rows() const { return m_rows; }
    // Position of the row with this ID, or -1.
    int indexOfId(qint64 id) const;
    qint64 nextId() const { return m_nextId; }
    // Rows appended from now on belong to this Unix user (the machine's instance; 0: root).
    void setAppendOwner(quint32 uid) { m_appendOwner = uid; }

    // Cursor. The flag is set on an empty table and after a move past the last row.
    bool eof() const { return m_eof; }
    int cursor() const { return m_cursor; } // -1 when the table is empty
    const QueueRow *current() const;
    void first();
    void next();
    void setCursor(int index);

    // The three changes. Each goes to the change sink first; when it throws, nothing changes.
    // Appends a row with the next ID at the end and puts the cursor on the first row.
    // account: the SMTP account the caller named (empty: none).
    qint64 append(qint32 typ, qint32 status, QByteArray tresc, QByteArray adresat, QByteArray temat,
                  QByteArray attachments, QByteArray account = {});
    // Removes the current row; the cursor goes to the row that followed it. No-op at end of data.
    void deleteCurrent();
    // Moves the current row to the end with status + 1 and the cursor to the first row.
    // No-op at end of data. attemptAt, when not 0, is kept as the time of its last attempt;
    // permanent tells whether that attempt failed for good (counted in a row) or not (the count
    // starts again).
    void moveCurrentToLast(qint64 attemptAt = 0, bool permanent = false);
    // Gives the row with this ID a new state where it stands (holding, releasing). False when
    // there is no such row.
    bool updateRow(qint64 id, const RowState &state);

    // Removes the row with this ID without telling the change sink, for a row whose change the
    // disk could not take; the cursor stays on the row it was on (or the one that followed).
    void forget(qint64 id);

    // Replaces the whole content, as loading a stored queue does; bypasses the change sink.
    void reset(std::deque<QueueRow> rows, qint64 nextId);

private:
    void placeCursor(int index);

    std::deque<QueueRow> m_rows;
    qint64 m_nextId = 1;
    quint32 m_appendOwner = 0;
    int m_cursor = -1;
    bool m_eof = true;
    QueueChangeSink *m_sink = nullptr;
    QueueTableListener *m_listener = nullptr;
};

// Puts the cursor back, when it ends, on the row it was on when it was made, so a change may move
// the cursor to the row with the ID acted on without moving the user's selection. Not when that
// was the row acted on, or when the row has gone meanwhile.
class KeptCursor {
public:
    KeptCursor(QueueTable &table, qint64 actedOn)
        : m_table(table)
        , m_selected(table.current() && table.current()->id != actedOn ? table.current()->id : -1)
    {
    }
    ~KeptCursor()
    {
        if (const int again = m_table.indexOfId(m_selected); m_selected >= 0 && again >= 0)
            m_table.setCursor(again);
    }
    KeptCursor(const KeptCursor &) = delete;
    KeptCursor &operator=(const KeptCursor &) = delete;

private:
    QueueTable &m_table;
    const qint64 m_selected;
};

} // namespace parcelwick::queue
