// A group of radio buttons chosen by item index, as settings pages use it: the items are texts, the
// item index is the checked one's position, -1 when none is checked.
#pragma once

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;

namespace nv {

class TRadioGroup : public QGroupBox
{
    Q_OBJECT
    Q_PROPERTY(int itemIndex READ itemIndex WRITE setItemIndex)
public:
    explicit TRadioGroup(QWidget* parent = nullptr);

    void setItems(const QStringList& items);
    QStringList items() const;
    int itemIndex() const;
    // An index outside the items checks none.
    void setItemIndex(int index);

private:
    QButtonGroup* m_buttons;
};

} // namespace nv
