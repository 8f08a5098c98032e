#pragma once

#include "log/LogQuery.h"

#include <QAbstractTableModel>

namespace parcelwick::log {

class LogConnection;

// The log view that the log grid binds to: read-only, closed until opened, showing the rows of
// its logger's current statement. It reads a page when opened and more as the grid scrolls
// (canFetchMore/fetchMore); between those calls it holds no statement open on the file, so
// senders' inserts never wait for it.
class LogTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int PageSize = 200;

    // Reads through connection with the statement in query; both must outlive the model.
    LogTableModel(const LogConnection &connection, const LogQuery &query, QObject *parent = nullptr);

    // Shows the first page of the current statement (again, when already open). Throws
    // LogDatabaseError; the view is left as it was then.
    void open();
    // Empties the view; the grid shows no rows until it is opened again.
    void close();
    // Reads the current statement again from its start. A closed view stays closed. Throws as
    // open() does.
    void refresh();
    bool isOpen() const { return m_open; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent = {}) const override;
    // Reads the next page. Views call this from their own events, where an exception must not
    // pass, so a failure is reported through fetchFailed() and fetching stops.
    void fetchMore(const QModelIndex &parent = {}) override;

Q_SIGNALS:
    // A page could not be read while scrolling; the text is ready to be shown.
    void fetchFailed(const QString &text);

private:
    // How many rows the next page may hold under the statement's limit.
    int nextPageLength(qsizetype shown) const;

    const LogConnection &m_connection;
    const LogQuery &m_query;
    QList<LogRow> m_rows;
    bool m_open = false;
    bool m_atEnd = true;
};

} // namespace parcelwick::log
