#include "queue/QueueTableModel.h"

namespace parcelwick::queue {

QueueTableModel::QueueTableModel(QueueTable &table, QObject *parent)
    : QAbstractTableModel(parent)
    , m_table(table)
{
    m_table.setListener(this);
}

QueueTableModel::~QueueTableModel()
{
    m_table.setListener(nullptr);
}

int QueueTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_table.rowCount();
}

int QueueTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : QueueFields::Count;
}

QVariant QueueTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_table.rowCount())
        return {};
    if (role == HeldRole)
        return m_table.row(index.row()).held;
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    return QueueFields::value(m_table.row(index.row()), index.column());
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
    Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
}

} // namespace parcelwick::queue
