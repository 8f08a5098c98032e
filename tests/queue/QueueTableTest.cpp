/*
 * Checks the queue table's row order, cursor and end-of-data flag, then the code that reads its
 * rows: the conversion to a channel message, the UTF-8 cut and the grid model. Delete and move act
 * on the row under the cursor, so the tests place the cursor first and then compare the recipients
 * in table order. Rows are followed by ID, because their positions shift.
 */
#include "queue/QueueTable.h"
#include "channels/QueuedMessage.h"
#include "queue/QueueTableModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace parcelwick::channels;
using namespace parcelwick::queue;
using namespace parcelwick::protocol;

using namespace Qt::StringLiterals;

namespace {
// Rows start with kind 0 and status 0. Since an append puts the cursor on row 0, a filled table
// starts there too.
QueueTable &fill(QueueTable &table, std::initializer_list<const char *> recipients)
{
    for (const char *r : recipients)
        table.append(0, 0, "body", r, "subject", {});
    return table;
}

QList<QByteArray> recipients(const QueueTable &table)
{
    QList<QByteArray> out;
    for (const QueueRow &row : table.rows())
        out << row.adresat;
    return out;
}
} // namespace

TEST(QueueTable, EmptyTableIsAtEndAndIgnoresDeleteAndMove)
{
    QueueTable table;
    EXPECT_TRUE(table.eof());
    EXPECT_EQ(table.current(), nullptr);
    table.deleteCurrent();
    table.moveCurrentToLast();
    EXPECT_EQ(table.rowCount(), 0);

    // The first append alone ends the end-of-data state; no selection is needed.
    table.append(1, 0, "text", "123", {}, {});
    EXPECT_FALSE(table.eof());
    ASSERT_NE(table.current(), nullptr);
    EXPECT_EQ(table.current()->adresat, "123");
}

TEST(QueueTable, AppendPutsCursorOnFirstRowAndIdsDiffer)
{
    QueueTable table;
    fill(table, {"a", "b", "c"});
    // Moves the cursor off row 0 first; otherwise the check for 0 below would pass even if append
    // left the cursor alone.
    table.setCursor(2);
    const qint64 id = table.append(0, 0, "x", "d", {}, {});
    EXPECT_EQ(table.cursor(), 0);
    EXPECT_EQ(recipients(table), (QList<QByteArray>{"a", "b", "c", "d"}));
    EXPECT_EQ(table.row(3).id, id);
    EXPECT_NE(table.row(0).id, table.row(1).id);
}

TEST(QueueTable, MoveFirstOfThreeToLast)
{
    QueueTable table;
    fill(table, {"A", "B", "C"});
    const qint64 idA = table.row(0).id;
    table.first();
    // A goes from index 0 to 2 with its status raised from 0 to 1, and the cursor is on index 0
    // again, which now holds B.
    table.moveCurrentToLast();
    EXPECT_EQ(recipients(table), (QList<QByteArray>{"B", "C", "A"}));
    EXPECT_EQ(table.row(2).id, idA);
    EXPECT_EQ(table.row(2).status, 1);
    EXPECT_EQ(table.row(2).temat, "subject");
    EXPECT_EQ(table.current()->adresat, "B");
}

TEST(QueueTable, MoveOnlyRowKeepsItWithRaisedStatus)
{
    QueueTable table;
    fill(table, {"A"});
    const qint64 id = table.row(0).id;
    // The only row is already last, yet each move counts as one more failure: 0, 1, 2.
    table.moveCurrentToLast();
    table.moveCurrentToLast();
    ASSERT_EQ(table.rowCount(), 1);
    EXPECT_EQ(table.row(0).id, id);
    EXPECT_EQ(table.row(0).status, 2);
    EXPECT_EQ(table.cursor(), 0);
    EXPECT_FALSE(table.eof());
}

TEST(QueueTable, StatusStopsAtItsLargestValue)
{
    QueueTable table;
    // The second argument is the status. One more than the largest qint32 would be signed
    // overflow, so the counter has to stay at its maximum.
    table.append(0, std::numeric_limits<qint32>::max(), {}, "A", {}, {});
    table.moveCurrentToLast();
    EXPECT_EQ(table.row(0).status, std::numeric_limits<qint32>::max());
}

TEST(QueueTable, DeleteMovesCursorToFollowingRowThenToNewLastThenEof)
{
    QueueTable table;
    fill(table, {"A", "B", "C"});
    // From A, B, C with the cursor on 1: deleting B leaves C at index 1, deleting C leaves no row
    // there so the cursor falls back to A, and deleting A empties the table.
    table.setCursor(1);
    table.deleteCurrent();
    EXPECT_EQ(table.current()->adresat, "C");
    table.deleteCurrent();
    EXPECT_EQ(table.current()->adresat, "A");
    table.deleteCurrent();
    EXPECT_TRUE(table.eof());
    EXPECT_EQ(table.rowCount(), 0);
}

TEST(QueueTable, MovingPastLastRowSetsEofUntilAppendOrSelection)
{
    QueueTable table;
    fill(table, {"A", "B"});
    table.setCursor(1);
    table.next();
    EXPECT_TRUE(table.eof());
    EXPECT_EQ(table.cursor(), 1); // the last row stays current
    table.deleteCurrent();        // changes do nothing at end of data
    EXPECT_EQ(table.rowCount(), 2);

    table.setCursor(0);
    EXPECT_FALSE(table.eof());
    // Reaches the end a second time, so that the append, not the selection above, is what clears
    // the flag.
    table.setCursor(1);
    table.next();
    table.append(0, 0, {}, "C", {}, {});
    EXPECT_FALSE(table.eof());
    EXPECT_EQ(table.cursor(), 0);
}

TEST(QueueTable, TheMessageAChannelGetsCarriesEveryFieldOfTheRow)
{
    QueueTable table;
    // Kind 2 must arrive as EmailWithAttachments, and the semicolon separates the attachment
    // paths.
    table.append(2, 0, "zażółć", "ann@example.com", "Temat", "/a;/b");
    const QueuedMessage message = queuedMessage(*table.current());
    EXPECT_EQ(message.recipients, QStringLiteral("ann@example.com"));
    EXPECT_EQ(message.body, QStringLiteral("zażółć"));
    EXPECT_EQ(message.kind, MsgKind::EmailWithAttachments);
    EXPECT_EQ(message.id, table.row(0).id);
    EXPECT_EQ(message.subject, u"Temat"_s);
    EXPECT_EQ(message.attachments, (QStringList{u"/a"_s, u"/b"_s}));
    EXPECT_EQ(QueueFields::indexOf(u"TRESC"), int(QueueFields::Tresc)); // the grid's names, in any case
    EXPECT_EQ(QueueFields::indexOf(u"nope"), -1);
}

TEST(QueueTable, Utf8PrefixNeverSplitsACharacter)
{
    // Limits count UTF-8 bytes, not characters, and may be filled completely. Two emoji need 8
    // bytes, so a limit of 7 keeps just the first 4.
    const struct {
        QString text;
        int limit;
        QByteArray expected;
    } cases[] = {
        {QString(200, u'a'), AdresatSize, QByteArray(128, 'a')},
        {QString(600, u'b'), TematSize, QByteArray(512, 'b')},
        {QString(1500, u'c'), AttachmentsSize, QByteArray(1024, 'c')},
        {QString(127, u'a') + u"ą"_s, 128, QByteArray(127, 'a')}, // 2-byte letter would end at 129
        {u"😀😀"_s, 7, QByteArray("\xF0\x9F\x98\x80")},             // 4-byte emoji
        {u"short"_s, 128, QByteArray("short")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(utf8Prefix(c.text, c.limit), c.expected) << c.text.left(20).toStdString();
}

TEST(QueueTableModel, FollowsChangesAndCursor)
{
    QueueTable table;
    QueueTableModel model(table);
    QSignalSpy cursor(&model, &QueueTableModel::currentRowChanged);
    fill(table, {"A", "B"});
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), 7);
    EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), QStringLiteral("adresat"));
    EXPECT_EQ(model.data(model.index(1, 4)).toString(), QStringLiteral("B"));
    model.setCurrentRow(1);
    EXPECT_EQ(table.cursor(), 1);
    EXPECT_EQ(cursor.last().at(0).toInt(), 1);
    // B is already last, so the order stays, but its status (column 2) becomes 1 and the cursor
    // returns to row 0, which the model must signal.
    table.moveCurrentToLast();
    EXPECT_EQ(model.data(model.index(0, 4)).toString(), QStringLiteral("A"));
    EXPECT_EQ(model.data(model.index(1, 2)).toInt(), 1);
    EXPECT_EQ(cursor.last().at(0).toInt(), 0);
}
