/*
 * Shows each message in a modal box above m_parent, so a call returns only after the user closes
 * the box.
 */
#include "enroller/Messenger.h"

#include "enroller/Theme.h"

#include <QMessageBox>

namespace parcelwick::enroller {

void MessageBoxMessenger::inform(const QString &text)
{
    QMessageBox::information(m_parent, Theme::ApplicationTitle, text);
}

void MessageBoxMessenger::reportError(const QString &text)
{
    QMessageBox::critical(m_parent, Theme::ApplicationTitle, text);
}

} // namespace parcelwick::enroller
