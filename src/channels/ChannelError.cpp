/*
 * Passes the text to std::runtime_error as UTF-8 and keeps the QString too.
 */
#include "channels/ChannelError.h"

ChannelError::ChannelError(const QString &text)
    : std::runtime_error(text.toStdString())
    , m_text(text)
{
}
