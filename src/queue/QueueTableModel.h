#pragma once

#include "queue/QueueTable.h"

#include <QAbstractTableModel>

namespace parcelwick::queue {

// The recipient cell of a row that went to some of its recipients: those it still waits for, and
// how many have it or were refused ("cy@example.com (waiting; delivered to 1, refused 1)").
QString remainingRecipientsText(const QueueRow &row);

// Shows a QueueTable to Qt views, one column per field. The view's current row and the table's
// cursor are kept in step through currentRow()/setCurrentRow() and cursorMoved().
class QueueTableModel : public QAbstractTableModel, private QueueTableListener {
    Q_OBJECT
public:
    // Every cell answers this role with whether its row is held back from the send cycle.
    static constexpr int HeldRole = Qt::UserRole + 1;

    explicit QueueTableModel(QueueTable &table, QObject *parent = nullptr);
    ~QueueTableModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    int currentRow() const { return m_table.eof() ? -1 : m_table.cursor(); }
    void setCurrentRow(int row) { m_table.setCursor(row); }

Q_SIGNALS:
    void currentRowChanged(int row);

private:
    void rowsAboutToBeInserted(int first, int last) override;
    void rowsInserted() override;
    void rowAboutToBeRemoved(int row) override;
    void rowRemoved() override;
    void aboutToReset() override;
    void resetDone() override;
    void cursorMoved() override;
    void rowChanged(int row) override;

    QueueTable &m_table;
};

} // namespace parcelwick::queue
