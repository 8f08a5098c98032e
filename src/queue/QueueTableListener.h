#pragma once

namespace parcelwick::queue {

// Told about changes after the fact, in the shape a Qt item model needs them.
class QueueTableListener {
public:
    virtual ~QueueTableListener() = default;
    virtual void rowsAboutToBeInserted(int first, int last) = 0;
    virtual void rowsInserted() = 0;
    virtual void rowAboutToBeRemoved(int row) = 0;
    virtual void rowRemoved() = 0;
    virtual void aboutToReset() = 0;
    virtual void resetDone() = 0;
    virtual void cursorMoved() = 0;
    // The row at this position changed where it stands.
    virtual void rowChanged(int row) = 0;
};

} // namespace parcelwick::queue
