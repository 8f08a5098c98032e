/*
 * Shows the finished report of an account check in a dialog: the steps, a verdict and, when the
 * report carries the fingerprint of an untrusted certificate, an offer to trust it. The
 * constructor builds all widgets from the report and keeps the fingerprint for later. trust() only
 * emits trustRequested() and updates this window; entering the fingerprint in the settings is left
 * to the receiver of the signal.
 */
#include "ui/AccountCheckWindow.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace parcelwick::channels;

namespace parcelwick::ui {

using namespace Qt::StringLiterals;

namespace {
QString stepName(CheckStep step)
{
    // There is no default case, so a compiler that checks enum switches can point out a new step
    // without a name.
    switch (step) {
    case CheckStep::Settings:
        return AccountCheckWindow::tr("ustawienia");
    case CheckStep::Connect:
        return AccountCheckWindow::tr("połączenie");
    case CheckStep::Tls:
        return AccountCheckWindow::tr("szyfrowanie TLS");
    case CheckStep::Certificate:
        return AccountCheckWindow::tr("certyfikat serwera");
    case CheckStep::Greeting:
        return AccountCheckWindow::tr("gotowość serwera");
    case CheckStep::Login:
        return AccountCheckWindow::tr("logowanie");
    case CheckStep::Answer:
        return AccountCheckWindow::tr("odpowiedź bramki");
    }
    return {};
}

QLabel *wrapped(const QString &text, const QString &name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    // The label would otherwise guess the format, and text from a report that looks like markup
    // would be rendered instead of shown as it is.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}
} // namespace

AccountCheckWindow::AccountCheckWindow(const QString &accountTitle, const CheckReport &report, QWidget *parent)
    : QDialog(parent)
    , m_fingerprint(report.untrustedFingerprint)
{
    setObjectName(u"dlgAccountCheck"_s);
    setWindowTitle(tr("Sprawdzenie konta: %1").arg(accountTitle));
    // The dialog deletes itself when closed, so it has to be created with new, and a pointer to it
    // must not be used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);

    auto *steps = new QPlainTextEdit(this);
    steps->setObjectName(u"teCheckSteps"_s);
    steps->setReadOnly(true);
    steps->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    steps->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QStringList lines;
    // Labels are padded to 12 characters, which lines the texts up in the fixed font: "TLS" gets 9
    // blanks and the separator. A longer label is not cut but pushes its text to the right.
    for (const CheckLine &line : report.lines)
        lines << line.label.leftJustified(12) + u' ' + line.text;
    steps->setPlainText(lines.join(u'\n'));
    steps->setMinimumSize(640, 260);
    layout->addWidget(steps);

    // failedStep is read only when ok() is false, and must then be set. Both values go into one
    // arg() call, so a "%1" inside the failure text is not replaced.
    const QString verdict =
        report.ok()
            ? tr("Wszystkie kroki potrzebne do wysyłki powiodły się. Nie wysłano żadnej wiadomości.")
            : tr("Sprawdzenie nie powiodło się na kroku „%1”: %2").arg(stepName(*report.failedStep), report.failure);
    layout->addWidget(wrapped(verdict, u"lblCheckResult"_s, this));

    if (!m_fingerprint.isEmpty()) {
        m_trustNote = wrapped(tr("Certyfikat serwera nie został zweryfikowany. Jeśli wiesz, że to certyfikat Twojego "
                                 "serwera, możesz mu zaufać: jego odcisk SHA-256 %1 trafi do pola „Odcisk "
                                 "certyfikatu”. Zaufany będzie tylko ten certyfikat; odnowiony wymaga nowego odcisku.")
                                  .arg(m_fingerprint),
                              u"lblTrustCertificate"_s, this);
        layout->addWidget(m_trustNote);
    }

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    if (!m_fingerprint.isEmpty()) {
        m_trustButton = new QPushButton(tr("Ufaj temu certyfikatowi"), this);
        m_trustButton->setObjectName(u"btnTrustCertificate"_s);
        // Buttons in a dialog are auto-default unless told otherwise; with this off, Enter goes to
        // the close button even while this one has the focus.
        m_trustButton->setAutoDefault(false);
        connect(m_trustButton, &QPushButton::clicked, this, &AccountCheckWindow::trust);
        buttons->addWidget(m_trustButton);
    }
    auto *close = new QPushButton(tr("Zamknij"), this);
    close->setObjectName(u"btnCloseCheck"_s);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

// Uses the button and the note unchecked: both exist whenever there is a fingerprint, and the
// button that leads here is made only then. Disabling it keeps a second click from repeating the
// request.
void AccountCheckWindow::trust()
{
    Q_EMIT trustRequested(m_fingerprint);
    m_trustButton->setEnabled(false);
    m_trustNote->setText(tr("Odcisk %1 wpisano w pole „Odcisk certyfikatu”. Zostanie zapisany przy zamknięciu okna "
                            "konfiguracji; sprawdź konto jeszcze raz, aby zobaczyć dalsze kroki.")
                             .arg(m_fingerprint));
}

} // namespace parcelwick::ui
