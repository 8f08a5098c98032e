/*
 * Lays radio buttons out in a grid and uses each item's position as its button id, so the button
 * group itself holds the selection and no separate index has to be kept in step.
 */
#include "ui/RadioGroup.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

#include <algorithm>

namespace parcelwick::ui {

RadioGroup::RadioGroup(const QString &caption, const QStringList &items, int columns, QWidget *parent)
    : QGroupBox(caption, parent)
    , m_buttons(new QButtonGroup(this))
{
    auto *layout = new QGridLayout(this);
    for (int i = 0; i < items.size(); ++i) {
        auto *button = new QRadioButton(items[i], this);
        m_buttons->addButton(button, i);
        // Fills row by row: with 2 columns, item 3 lands in row 1, column 1. `columns` must not be
        // 0.
        layout->addWidget(button, i / columns, i % columns);
    }
    // The row after the last takes the spare height: 5 items in 2 columns fill rows 0 to 2, and
    // row 3 stretches.
    layout->setRowStretch(int((items.size() + columns - 1) / columns), 1);
    // A change toggles two buttons; only the newly checked one is reported, so clearing the
    // selection emits nothing.
    connect(m_buttons, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            Q_EMIT itemIndexChanged(id);
    });
}

int RadioGroup::count() const
{
    return int(m_buttons->buttons().size());
}

int RadioGroup::itemIndex() const
{
    return m_buttons->checkedId();
}

void RadioGroup::setItemIndex(int index)
{
    index = std::clamp(index, -1, count() - 1);
    if (index == itemIndex())
        return;
    if (index >= 0) {
        m_buttons->button(index)->setChecked(true);
        return;
    }
    // An exclusive group never unchecks its last checked button by itself.
    m_buttons->setExclusive(false);
    // Not null here: index is -1 and differs from itemIndex(), so some button is checked.
    m_buttons->checkedButton()->setChecked(false);
    m_buttons->setExclusive(true);
}

QString RadioGroup::itemText(int index) const
{
    const QAbstractButton *button = m_buttons->button(index);
    return button ? button->text() : QString();
}

} // namespace parcelwick::ui
