#pragma once

#include "queue/QueueStore.h"

#include <vector>

// The rows a data folder holds, read the way the next start of the program reads them.
// Tests that use this link the queue library.
inline std::vector<parcelwick::queue::QueueRow> storedRows(const QString &folder)
{
    parcelwick::queue::QueueStore store(folder);
    parcelwick::queue::QueueTable table;
    store.load(table);
    return {table.rows().begin(), table.rows().end()};
}
