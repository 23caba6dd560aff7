// Combo box by item value; see TImageComboBox.h.
#include "foundation/ui/TImageComboBox.h"

namespace nv {

QVariant TImageComboBox::editValue() const
{
    return currentIndex() < 0 ? QVariant() : currentData();
}

void TImageComboBox::setEditValue(const QVariant& value)
{
    for (int i = 0; i < count(); ++i) {
        if (itemData(i) == value) {
            setCurrentIndex(i);
            return;
        }
    }
    setCurrentIndex(-1);
}

} // namespace nv
