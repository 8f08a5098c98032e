#include "ui/WidgetPrompter.h"

#include <QMessageBox>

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
} // namespace

bool WidgetPrompter::askYesNo(const QString &title, const QString &text, Icon icon, bool defaultYes)
{
    QMessageBox box(boxIcon(icon), title, text, QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void WidgetPrompter::inform(const QString &title, const QString &text)
{
    QMessageBox::information(nullptr, title, text);
}

void WidgetPrompter::reportError(const QString &title, const QString &text)
{
    QMessageBox::critical(nullptr, title, text);
}
