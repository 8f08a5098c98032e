#pragma once

#include "protocol/LogSchema.h"

#include <QLatin1String>
#include <QString>

namespace parcelwick::log {

// "table.column", as a statement names a column of a join; the names are LogSchema's.
inline QString sqlColumn(const char *table, const char *column)
{
    return QLatin1String(table) + u'.' + QLatin1String(column);
}

} // namespace parcelwick::log
