#include "ui/WidgetPrompter.h"

#include <QMessageBox>

using namespace parcelwick::presentation;

namespace parcelwick::ui {

namespace {
QMessageBox::Icon boxIcon(IPrompter::Icon icon)
{
    switch (icon) {
    case IPrompter::Icon::Information:
        return QMessageBox::Information;
    case IPrompter::Icon::Warning:
        return QMessageBox::Warning;
    case IPrompter::Icon::Error:
        return QMessageBox::Critical;
    case IPrompter::Icon::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}
// Texts written with a lone carriage return as their line break show it as one.
QString displayText(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\r' && (i + 1 == text.size() || text.at(i + 1) != u'\n'))
            text[i] = u'\n';
    }
    return text;
}
} // namespace

bool WidgetPrompter::askYesNo(const QString &title, const QString &text, Icon icon, bool defaultYes)
{
    QMessageBox box(boxIcon(icon), title, displayText(text), QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void WidgetPrompter::inform(const QString &title, const QString &text)
{
    QMessageBox::information(nullptr, title, displayText(text));
}

void WidgetPrompter::reportError(const QString &title, const QString &text)
{
    // Also where a journal or a terminal keeps it: the box is gone once it is closed.
    printConsoleLine(title, text);
    QMessageBox::critical(nullptr, title, displayText(text));
}

} // namespace parcelwick::ui
