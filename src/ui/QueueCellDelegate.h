#pragma once

#include <QIcon>
#include <QStyledItemDelegate>

#include <optional>

namespace parcelwick::ui {

// Draws the queue grid's "Typ" cells as the picture of the kind and its "Status" cells as a
// picture with "OK..." (0 and 1) or "Err: " and the count of failed attempts, or, for a row held
// back from the send cycle, its own picture and "Wstrzymana".
class QueueCellDelegate : public QStyledItemDelegate {
public:
    struct Look {
        std::optional<int> motif; // a Motif, or none: no picture
        QString text;
    };
    // What a cell of the given field shows; nullopt: drawn the standard way.
    static std::optional<Look> lookOf(int field, const QVariant &value, bool held = false);

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace parcelwick::ui
