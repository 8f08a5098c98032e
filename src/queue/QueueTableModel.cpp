/*
 * Shows the queue table to Qt views by registering as its listener and turning each notification
 * into the matching model call. The table calls the announcing half before it touches its rows and
 * the completing half afterwards, which is the order Qt's begin and end functions require. Cell
 * contents are read from the table on demand, so no copy can go stale.
 */
#include "queue/QueueTableModel.h"

#include <algorithm>

namespace parcelwick::queue {

using namespace Qt::StringLiterals;

QueueTableModel::QueueTableModel(QueueTable &table, QObject *parent)
    : QAbstractTableModel(parent)
    , m_table(table)
{
    m_table.setListener(this);
}

QueueTableModel::~QueueTableModel()
{
    // The table must still exist here; clearing the pointer keeps it from calling a destroyed
    // model.
    m_table.setListener(nullptr);
}

int QueueTableModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: Qt asks with a valid parent for the children of a cell, and there are
    // none.
    return parent.isValid() ? 0 : m_table.rowCount();
}

int QueueTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : QueueFields::Count;
}

QString remainingRecipientsText(const QueueRow &row)
{
    // A message that went to some of its recipients shows the ones it still waits for.
    const auto delivered = std::count_if(row.recipientMarks.begin(), row.recipientMarks.end(),
                                         [](const RecipientMark &mark) { return mark.delivered(); });
    // Every mark that is not a delivery counts as refused: 5 marks with 3 deliveries give 2.
    const auto refused = row.recipientMarks.size() - delivered;
    QString text = waitingRecipients(row).join(u", "_s) + u" (waiting; delivered to %1"_s.arg(delivered);
    if (refused > 0)
        text += u", refused %1"_s.arg(refused);
    return text + u')';
}

QVariant QueueTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_table.rowCount())
        return {};
    // Answered before the role filter below, and alike for every column of the row.
    if (role == HeldRole)
        return m_table.row(index.row()).held;
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    const QueueRow &row = m_table.row(index.row());
    // Only the display text is replaced; the edit role still gets the field's own value.
    if (role == Qt::DisplayRole && index.column() == QueueFields::Adresat && !row.recipientMarks.isEmpty())
        return remainingRecipientsText(row);
    return QueueFields::value(row, index.column());
}

QVariant QueueTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= QueueFields::Count)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromLatin1(QueueFields::definition(section).name);
}

void QueueTableModel::rowsAboutToBeInserted(int first, int last)
{
    beginInsertRows({}, first, last);
}
void QueueTableModel::rowsInserted()
{
    endInsertRows();
}
void QueueTableModel::rowAboutToBeRemoved(int row)
{
    beginRemoveRows({}, row, row);
}
void QueueTableModel::rowRemoved()
{
    endRemoveRows();
}
void QueueTableModel::aboutToReset()
{
    beginResetModel();
}
void QueueTableModel::resetDone()
{
    endResetModel();
}
void QueueTableModel::cursorMoved()
{
    Q_EMIT currentRowChanged(currentRow());
}

void QueueTableModel::rowChanged(int row)
{
    // Covers the whole row, and with no roles named Qt takes all of them as changed, HeldRole
    // included.
    Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
}

} // namespace parcelwick::queue
