/*
 * Builds a fixed-size dialog whose label first holds the raw template and gets the build's version
 * only when the dialog is shown. The constructor lays out the widgets and fixes the size,
 * showEvent() fills in the text, and infoText() reads back whatever the label holds at that
 * moment.
 */
#include "ui/PWAbout.h"

#include "ui/Theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace parcelwick::ui;

using namespace Qt::StringLiterals;

namespace {
// "version" is the placeholder that the version of the build replaces; it is found case-sensitively,
// so the English "Version: version" keeps its label.
const char *const InfoTemplate = QT_TRANSLATE_NOOP("TPWInfoFrm", "Corvane Parcelwick\n"
                                                                 "Wersja: version\n"
                                                                 "Program jest składnikiem Systemów Corvane\n"
                                                                 "© Corvane\n"
                                                                 "Wszelkie prawa zastrzeżone.");
} // namespace

TPWInfoFrm::TPWInfoFrm(QWidget *parent, const BuildVersion &version)
    : QDialog(parent)
    , m_version(version)
    , lblInfo(new QLabel(tr(InfoTemplate), this))
{
    setObjectName(u"PWInfoFrm"_s);
    setWindowTitle(u"Parcelwick info"_s);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setWindowIcon(themeIcon(u"help-about"_s, QStyle::SP_MessageBoxInformation));

    lblInfo->setObjectName(u"lblInfo"_s);
    lblInfo->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lblInfo->setTextFormat(Qt::PlainText);
    auto *bevel = new QFrame(this);
    bevel->setObjectName(u"Bevel2"_s);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    auto *ok = new QPushButton(u"OK"_s, this);
    ok->setObjectName(u"cxButton1"_s);
    ok->setFixedSize(82, 25);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 12, 8, 8);
    layout->addWidget(lblInfo);
    layout->addStretch(1);
    layout->addWidget(bevel);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(ok);
    buttonRow->addStretch(1);
    layout->addLayout(buttonRow);
    // 323 less the layout's left and right margins of 8 each gives the label 307 pixels, so the
    // dialog comes out at least 323 wide.
    lblInfo->setMinimumWidth(323 - 16);
    // Measured while the label still holds the placeholder; putting in the version later does not
    // resize the box.
    setFixedSize(sizeHint().expandedTo(QSize(323, 160))); // a fixed border: not resizable
}

QString TPWInfoFrm::infoText() const
{
    return lblInfo->text();
}

// Starts from the template again on each show, not from the label, so the placeholder is found
// every time.
void TPWInfoFrm::showEvent(QShowEvent *event)
{
    QString text = tr(InfoTemplate);
    const qsizetype at = text.indexOf(u"version", 0, Qt::CaseSensitive);
    // 7 is the length of "version". A translation without that word gives -1 and is shown
    // unchanged.
    if (at >= 0)
        text.replace(at, qsizetype(7), versionString(m_version));
    lblInfo->setText(text);
    QDialog::showEvent(event);
}

void ShowAboutBox(QWidget *parent)
{
    // exec() blocks until the box is closed, so the box can live on the stack.
    TPWInfoFrm box(parent);
    box.exec();
}
