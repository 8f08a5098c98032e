#pragma once

#include <QString>

class QWidget;

namespace parcelwick::enroller {

// Everything the tool tells the user goes through here, so tests can read the messages instead
// of facing a modal box.
class IMessenger {
public:
    virtual ~IMessenger() = default;
    virtual void inform(const QString &text) = 0;
    virtual void reportError(const QString &text) = 0;
};

// Message boxes with an OK button and the application's title.
class MessageBoxMessenger : public IMessenger {
public:
    explicit MessageBoxMessenger(QWidget *parent = nullptr)
        : m_parent(parent)
    {
    }
    void setParent(QWidget *parent) { m_parent = parent; }
    void inform(const QString &text) override;
    void reportError(const QString &text) override;

private:
    QWidget *m_parent;
};

} // namespace parcelwick::enroller
