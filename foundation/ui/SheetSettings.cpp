// Settings page save and load; see SheetSettings.h.
#include "foundation/ui/SheetSettings.h"

#include "foundation/core/PassScramble.h"
#include "foundation/core/SettingsFile.h"
#include "foundation/ui/TImageComboBox.h"
#include "foundation/ui/TRadioGroup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

namespace nv {

namespace {

template <typename Visit> void forEachStoredControl(QWidget* sheet, Visit&& visit)
{
    if (!sheet)
        return;
    // children() lists only the page's direct children, in creation order, which is also the order
    // of saving and loading; the line edit inside an editable combo box belongs to the combo and
    // is not visited.
    for (QObject* child : sheet->children()) {
        auto* control = qobject_cast<QWidget*>(child);
        if (!control)
            continue;
        // A control without the property gives an invalid variant, then an empty key and a skip;
        // one without a Tag gets 0 from toInt.
        const QString key = control->property(SheetKeyProperty).toString();
        if (key.isEmpty())
            continue;
        visit(control, key, control->property(SheetTagProperty).toInt());
    }
}

void setComboText(QComboBox* combo, const QString& text)
{
    // An editable combo takes the text as is; a fixed one selects the matching item, and
    // findText's -1 clears the selection when no item matches.
    if (combo->isEditable())
        combo->setEditText(text);
    else
        combo->setCurrentIndex(combo->findText(text));
}

} // namespace

void SaveSheetSettings(QWidget* sheet, const QString& section)
{
    forEachStoredControl(sheet, [&](QWidget* control, const QString& key, int tag) {
        if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            // Tag 1 writes the text as typed, Tag 8 writes EncodePass(text), and Tag 0 or below
            // writes nothing.
            if (tag > 0)
                IniWriteString(section, key, tag == ScrambledTag ? EncodePass(edit->text()) : edit->text());
        } else if (auto* imageCombo = qobject_cast<TImageComboBox*>(control)) {
            // Checked before the plain combo box, which it is built on: it is a kind of its own.
            if (tag > 0)
                IniWriteInteger(section, key, VariantToInt(imageCombo->editValue()));
        } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
            // Combo boxes are stored whatever the tag: Tag 0 writes the text, and Tag 2 writes the
            // index, which is -1 when nothing is selected.
            if (tag < 1)
                IniWriteString(section, key, combo->currentText());
            else
                IniWriteInteger(section, key, combo->currentIndex());
        } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
            if (tag > 0)
                IniWriteString(section, key, spin->cleanText());
        } else if (auto* radios = qobject_cast<TRadioGroup*>(control)) {
            if (tag > 0)
                IniWriteInteger(section, key, radios->itemIndex());
        } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
            if (tag > 0)
                IniWriteBool(section, key, check->isChecked());
        }
    });
}

void LoadSheetSettings(QWidget* sheet, const QString& section)
{
    forEachStoredControl(sheet, [&](QWidget* control, const QString& key, int tag) {
        if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            if (tag > 0) {
                const QString stored = IniReadString(section, key, QString());
                edit->setText(tag == ScrambledTag ? DecodePass(stored) : stored);
            }
        } else if (auto* imageCombo = qobject_cast<TImageComboBox*>(control)) {
            if (tag > 0)
                imageCombo->setEditValue(IniReadInteger(section, key, 0));
        } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
            if (tag < 1)
                setComboText(combo, IniReadString(section, key, QStringLiteral(".")));
            else
                combo->setCurrentIndex(IniReadInteger(section, key, 0));
        } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
            if (tag > 0)
                spin->setValue(IniReadInteger(section, key, 0));
        } else if (auto* radios = qobject_cast<TRadioGroup*>(control)) {
            if (tag > 0)
                radios->setItemIndex(IniReadInteger(section, key, 0));
        } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
            if (tag > 0)
                check->setChecked(IniReadBool(section, key, false));
        }
    });
}

} // namespace nv
