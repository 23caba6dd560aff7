// Radio group by item index; see TRadioGroup.h.
#include "foundation/ui/TRadioGroup.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

namespace nv {

TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent), m_buttons(new QButtonGroup(this))
{
    // The group box owns this layout; setItems reaches it through layout().
    new QVBoxLayout(this);
}

void TRadioGroup::setItems(const QStringList& items)
{
    // The old buttons leave the group before the new ones take ids from 0, so no id belongs to two
    // buttons.
    for (QAbstractButton* button : m_buttons->buttons()) {
        m_buttons->removeButton(button);
        delete button;
    }
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items.at(i), this);
        // The id is the item's position, so checkedId() in itemIndex() gives the position, or -1
        // when none is checked.
        m_buttons->addButton(button, i);
        layout()->addWidget(button);
    }
}

QStringList TRadioGroup::items() const
{
    QStringList texts;
    for (QAbstractButton* button : m_buttons->buttons())
        texts.append(button->text());
    return texts;
}

int TRadioGroup::itemIndex() const
{
    return m_buttons->checkedId();
}

void TRadioGroup::setItemIndex(int index)
{
    // button() gives null for -1 or any index past the last item, and that leads to unchecking
    // all.
    if (QAbstractButton* button = m_buttons->button(index)) {
        button->setChecked(true);
        return;
    }
    // An exclusive group will not uncheck its checked button on its own.
    m_buttons->setExclusive(false);
    for (QAbstractButton* each : m_buttons->buttons())
        each->setChecked(false);
    m_buttons->setExclusive(true);
}

} // namespace nv
