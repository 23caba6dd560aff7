// A combo box whose items each carry a value (and usually a picture); its edit value is the selected
// item's value. Settings pages store the edit value as an integer.
#pragma once

#include <QComboBox>
#include <QVariant>

namespace nv {

class TImageComboBox : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(QVariant editValue READ editValue WRITE setEditValue)
public:
    using QComboBox::QComboBox;

    // The selected item's value; unassigned when no item is selected.
    QVariant editValue() const;
    // Selects the first item whose value equals `value`; none when no item does.
    void setEditValue(const QVariant& value);
};

} // namespace nv
