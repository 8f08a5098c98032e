/*
 * Paints some queue cells as pictures and short texts instead of raw values. paint() asks lookOf()
 * what a cell shows, draws that itself, and leaves a cell without a look to the base class.
 * lookOf() is static and needs no painter, so the choice can be checked apart from the drawing.
 */
#include "ui/QueueCellDelegate.h"

#include "queue/QueueRow.h"
#include "queue/QueueTableModel.h"
#include "ui/Images.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPainter>

using namespace parcelwick::queue;
using namespace parcelwick::protocol;

namespace parcelwick::ui {

using namespace Qt::StringLiterals;

namespace {
constexpr int SmallImage = 16;
constexpr int ImageLeft = 4;
// The picture spans 4 to 20, which leaves a gap of 4 pixels before the text.
constexpr int TextLeft = 24;
} // namespace

std::optional<QueueCellDelegate::Look> QueueCellDelegate::lookOf(int field, const QVariant &value, bool held)
{
    if (value.isNull() || !value.isValid())
        return std::nullopt;
    if (field == QueueFields::Typ) {
        switch (value.toInt()) {
        case int(MsgKind::Email):
        case int(MsgKind::RawEmail):
            return Look{int(Motif::Envelope), {}};
        case int(MsgKind::Sms):
            return Look{int(Motif::MobilePhone), {}};
        case int(MsgKind::EmailWithAttachments):
            return Look{int(Motif::PaperClip), {}};
        default:
            // An unknown kind gives an empty look, not nullopt: paint() then fills the background
            // only and the raw number stays hidden.
            return Look{std::nullopt, {}};
        }
    }
    // Tested before the count, so a held row with status 3 shows "Wstrzymana" and not "Err: 3".
    if (field == QueueFields::Status && held)
        return Look{int(Motif::QuestionMark), QCoreApplication::translate("QueueCellDelegate", "Wstrzymana")};
    if (field == QueueFields::Status) {
        // One failed attempt still reads as fine; the first error shown is 2.
        const int status = value.toInt();
        if (status > 1)
            return Look{int(Motif::RedCross), u"Err: "_s + QString::number(status)};
        return Look{int(Motif::Clock), u"OK..."_s};
    }
    return std::nullopt;
}

void QueueCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The column number is passed as the field, so the view's model must keep its columns in the
    // order of QueueFields.
    const std::optional<Look> look =
        lookOf(index.column(), index.data(), index.data(QueueTableModel::HeldRole).toBool());
    if (!look) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
    const QRect cell = option.rect;
    if (look->motif) {
        const QPixmap picture = motifIcon(static_cast<Motif>(*look->motif)).pixmap(SmallImage, SmallImage);
        // A picture alone is centred: in a cell 60 wide it starts 22 from the left edge. With text
        // it moves to the left margin.
        const int left = look->text.isEmpty() ? cell.left() + (cell.width() - SmallImage) / 2 : cell.left() + ImageLeft;
        painter->drawPixmap(left, cell.top(), picture);
    }
    if (!look->text.isEmpty()) {
        painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
        painter->drawText(cell.adjusted(TextLeft, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, look->text);
    }
    painter->restore();
}

} // namespace parcelwick::ui
