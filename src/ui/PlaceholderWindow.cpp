/*
 * Shows a live count of the queue's rows in a label and turns a close request into endRequested()
 * instead of closing.
 */
#include "ui/PlaceholderWindow.h"

#include "queue/QueueTableModel.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

PlaceholderWindow::PlaceholderWindow(QueueTableModel &queue, QWidget *parent)
    : QWidget(parent)
    , m_queue(queue)
    , m_label(new QLabel(this))
{
    setWindowTitle(u"Parcelwick"_s);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    resize(360, 120);
    // The count changes only when rows come, go or the model is reset; edits within a row need no
    // update.
    connect(&m_queue, &QAbstractItemModel::rowsInserted, this, &PlaceholderWindow::updateCount);
    connect(&m_queue, &QAbstractItemModel::rowsRemoved, this, &PlaceholderWindow::updateCount);
    connect(&m_queue, &QAbstractItemModel::modelReset, this, &PlaceholderWindow::updateCount);
    // The queue may already hold rows, and no signal announces those.
    updateCount();
}

void PlaceholderWindow::updateCount()
{
    m_label->setText(u"Parcelwick is running.\nMessages in the queue: %1"_s.arg(m_queue.rowCount()));
}

void PlaceholderWindow::closeEvent(QCloseEvent *event)
{
    // The window stays until the program ends; ending may be refused by the user's answer.
    event->ignore();
    Q_EMIT endRequested();
}
