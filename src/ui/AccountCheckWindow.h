#pragma once

#include "channels/AccountCheck.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace parcelwick::ui {

// The steps of an account's check, as the configuration dialog's test buttons show them: every
// line the check saw, what it came to, and, when a certificate that did not verify was all that
// stopped it, the certificate with "Ufaj temu certyfikatowi".
class AccountCheckWindow final : public QDialog {
    Q_OBJECT
public:
    AccountCheckWindow(const QString &accountTitle, const channels::CheckReport &report, QWidget *parent = nullptr);

Q_SIGNALS:
    // The user trusts the certificate of this SHA-256 fingerprint ("AB:CD:...").
    void trustRequested(const QString &fingerprint);

private:
    void trust();

    QString m_fingerprint;
    QLabel *m_trustNote = nullptr;
    QPushButton *m_trustButton = nullptr;
};

} // namespace parcelwick::ui
