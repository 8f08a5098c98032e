#pragma once

#include <QObject>

namespace parcelwick::presentation {

// The progress shown towards the next send: the window mirrors it in a progress bar.
class ProgressModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    int Max() const { return m_max; }
    void setMax(int value);
    int Step() const { return m_step; }
    void setStep(int value) { m_step = value; }
    int Position() const { return m_position; }
    void setPosition(int value);

Q_SIGNALS:
    void changed();

private:
    int m_max = 100;
    int m_step = 10;
    int m_position = 0;
};

} // namespace parcelwick::presentation
