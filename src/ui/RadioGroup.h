#pragma once

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;

namespace parcelwick::ui {

// A framed group of radio buttons, one of which is the selected item.
class RadioGroup : public QGroupBox {
    Q_OBJECT
public:
    RadioGroup(const QString &caption, const QStringList &items, int columns = 1, QWidget *parent = nullptr);

    int count() const;
    // The selected item, or -1 when none is.
    int itemIndex() const;
    // Selects item `index`; a value past the last item selects the last one, one below -1 means -1.
    void setItemIndex(int index);
    QString itemText(int index) const;

Q_SIGNALS:
    // Another item became the selected one, by a click or by setItemIndex().
    void itemIndexChanged(int index);

private:
    QButtonGroup *m_buttons;
};

} // namespace parcelwick::ui
