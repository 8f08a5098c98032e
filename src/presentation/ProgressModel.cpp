/*
 * Emits changed() only when a value differs, and after storing it, so directly connected slots
 * read the new value.
 */
#include "presentation/ProgressModel.h"

namespace parcelwick::presentation {

void ProgressModel::setMax(int value)
{
    if (m_max == value)
        return;
    m_max = value;
    Q_EMIT changed();
}

void ProgressModel::setPosition(int value)
{
    if (m_position == value)
        return;
    m_position = value;
    Q_EMIT changed();
}

} // namespace parcelwick::presentation
