#pragma once

#include <QStringView>
#include <QVariant>

// The queue row a sender delivers, read by field name (any letter case): "adresat", "temat",
// "tresc", "attachments". The queue table is one; a test can use a row of its own.
class IMsgRow {
public:
    virtual ~IMsgRow() = default;
    // Invalid when there is no current row or no such field.
    virtual QVariant fieldByName(QStringView name) const = 0;
};
