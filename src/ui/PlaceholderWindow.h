#pragma once

#include <QWidget>

class QLabel;
class QueueTableModel;

// A plain window that shows how many messages are queued; closing it asks the program to end.
class PlaceholderWindow : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderWindow(QueueTableModel &queue, QWidget *parent = nullptr);

Q_SIGNALS:
    // The user closed the window; the program decides whether it really ends.
    void endRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void updateCount();

    QueueTableModel &m_queue;
    QLabel *m_label;
};
