#pragma once

#include "sasl/Sasl.h"

#include <QByteArrayList>

// The names of the mechanisms a selection would try, in order.
inline QByteArrayList mechanismNames(const parcelwick::sasl::SaslSelection &selection)
{
    QByteArrayList list;
    for (const auto &mechanism : selection.mechanisms)
        list << mechanism->name();
    return list;
}
