#pragma once

#include "ui/BuildVersion.h"

#include <QDialog>

class QLabel;

// The about box: the program's name and the version of this build.
class TPWInfoFrm : public QDialog {
    Q_OBJECT
public:
    explicit TPWInfoFrm(QWidget *parent = nullptr,
                        const parcelwick::ui::BuildVersion &version = parcelwick::ui::buildVersion());

    // The text shown: the template with its first "version" replaced once the box is shown.
    QString infoText() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    parcelwick::ui::BuildVersion m_version;
    QLabel *lblInfo;
};

// Shows a new about box modally, centred over `parent`; it is gone once closed.
void ShowAboutBox(QWidget *parent = nullptr);
