// Settings pages saved to and loaded from "Sys.ini": which controls are stored, how, and with which
// defaults they come back.
#include "foundation/ui/SheetSettings.h"

#include "foundation/core/PassScramble.h"
#include "foundation/core/SettingsFile.h"
#include "foundation/ui/TImageComboBox.h"
#include "foundation/ui/TRadioGroup.h"
#include "tests/support/TempAppDir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimeEdit>

#include <gtest/gtest.h>

using nv::test::TempAppDir;

namespace {

const QString Section = QStringLiteral("DataBase");

// Tags the control with the key and tag properties that the save and load code read.
template <typename Control> Control* add(QWidget* parent, const char* key, int tag)
{
    auto* control = new Control(parent);
    control->setProperty(nv::SheetKeyProperty, QString::fromLatin1(key));
    control->setProperty(nv::SheetTagProperty, tag);
    return control;
}

// One of each kind, plus the ones that must not be stored.
struct Page
{
    // Members are built in declaration order, so sheet must stay first: every control below takes
    // it as parent.
    QWidget sheet;
    // As the save test shows, tag 8 stores the text scrambled, tag 1 stores the value, and tag 0
    // stores only combo box text. Time edits, group boxes, their children and keyless controls are
    // never stored.
    QLineEdit* pass = add<QLineEdit>(&sheet, "Pass", 8);
    QLineEdit* server = add<QLineEdit>(&sheet, "Server", 1);
    QLineEdit* untagged = add<QLineEdit>(&sheet, "Untagged", 0);
    QComboBox* modeText = add<QComboBox>(&sheet, "Mode", 0);
    QComboBox* modeIndex = add<QComboBox>(&sheet, "ModeIndex", 1);
    QComboBox* unselected = add<QComboBox>(&sheet, "Unselected", 1);
    QSpinBox* timeOut = add<QSpinBox>(&sheet, "TimeOut", 1);
    nv::TRadioGroup* login = add<nv::TRadioGroup>(&sheet, "SqlConWay", 1);
    QCheckBox* autoRun = add<QCheckBox>(&sheet, "AutoRun", 1);
    QCheckBox* untaggedCheck = add<QCheckBox>(&sheet, "UntaggedCheck", 0);
    nv::TImageComboBox* kind = add<nv::TImageComboBox>(&sheet, "Kind", 1);
    QTimeEdit* time = add<QTimeEdit>(&sheet, "Time", 1);
    QGroupBox* group = add<QGroupBox>(&sheet, "Group", 1);
    QCheckBox* inner = add<QCheckBox>(group, "Inner", 1);
    QLineEdit* keyless = add<QLineEdit>(&sheet, "", 1);
    QComboBox* keylessCombo = add<QComboBox>(&sheet, "", 0);

    Page()
    {
        modeText->setEditable(true);
        for (QComboBox* combo : {modeIndex, unselected})
            combo->addItems({QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")});
        timeOut->setRange(0, 600);
        login->setItems({QStringLiteral("SQL"), QStringLiteral("Windows"), QStringLiteral("其他")});
        // The values 0, 10 and 20 differ from the indices, so a stored 20 proves the value is
        // saved rather than the index 2.
        kind->addItem(QStringLiteral("零"), 0);
        kind->addItem(QStringLiteral("十"), 10);
        kind->addItem(QStringLiteral("二十"), 20);
    }
};

QString stored(const QString& key)
{
    // The "<missing>" default tells an absent key apart from a stored empty value.
    return nv::ReadIniString(QString(), Section, key, QStringLiteral("<missing>"));
}

} // namespace

TEST(SheetSettings, SavesStoredControlsAndLoadsThemBack)
{
    TempAppDir dir;
    Page page;
    page.pass->setText(QStringLiteral("秘密pw"));
    page.server->setText(QStringLiteral("db.local"));
    page.untagged->setText(QStringLiteral("x"));
    page.modeText->setEditText(QStringLiteral("mssql"));
    page.modeIndex->setCurrentIndex(2);
    page.unselected->setCurrentIndex(-1);
    page.timeOut->setValue(5);
    page.login->setItemIndex(1);
    page.autoRun->setChecked(true);
    page.untaggedCheck->setChecked(true);
    page.kind->setEditValue(20);
    page.inner->setChecked(true);
    page.keyless->setText(QStringLiteral("nobody's"));

    // Keys are read back with stored() only after CloseIniFile, and loading opens the file again.
    nv::OpenIniFile(QString());
    nv::SaveSheetSettings(&page.sheet, Section);
    nv::CloseIniFile();

    EXPECT_EQ(stored(QStringLiteral("Pass")), nv::EncodePass(QStringLiteral("秘密pw")));
    EXPECT_NE(stored(QStringLiteral("Pass")), QStringLiteral("秘密pw"));
    // The tag-0 combo Mode is stored as text, while the tag-1 combos are stored as indices,
    // including -1 for no selection.
    const std::pair<const char*, const char*> expected[] = {
        {"Server", "db.local"},    {"Mode", "mssql"},
        {"ModeIndex", "2"},        {"Unselected", "-1"},
        {"TimeOut", "5"},          {"SqlConWay", "1"},
        {"AutoRun", "1"},          {"Kind", "20"},
        {"Untagged", "<missing>"}, {"UntaggedCheck", "<missing>"},
        {"Time", "<missing>"},     {"Group", "<missing>"},
        {"Inner", "<missing>"},    {"", "<missing>"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(stored(QString::fromLatin1(key)), QString::fromUtf8(value)) << key;

    // A fresh page proves the values come from the file, not from controls left set by the save.
    Page loaded;
    nv::OpenIniFile(QString());
    nv::LoadSheetSettings(&loaded.sheet, Section);
    nv::CloseIniFile();
    EXPECT_EQ(loaded.pass->text(), QStringLiteral("秘密pw"));
    EXPECT_EQ(loaded.server->text(), QStringLiteral("db.local"));
    EXPECT_EQ(loaded.untagged->text(), QString());
    EXPECT_EQ(loaded.modeText->currentText(), QStringLiteral("mssql"));
    EXPECT_EQ(loaded.modeIndex->currentIndex(), 2);
    EXPECT_EQ(loaded.unselected->currentIndex(), -1);
    EXPECT_EQ(loaded.timeOut->value(), 5);
    EXPECT_EQ(loaded.login->itemIndex(), 1);
    EXPECT_TRUE(loaded.autoRun->isChecked());
    EXPECT_FALSE(loaded.untaggedCheck->isChecked());
    EXPECT_EQ(loaded.kind->editValue(), QVariant(20));
    EXPECT_EQ(loaded.keyless->text(), QString());
}

TEST(SheetSettings, MissingKeysLoadTheDefaults)
{
    TempAppDir dir;
    Page page;
    page.server->setText(QStringLiteral("before"));
    page.modeIndex->setCurrentIndex(2);
    page.timeOut->setValue(9);
    page.login->setItemIndex(2);
    page.autoRun->setChecked(true);
    page.kind->setEditValue(20);
    // A non-editable combo with tag 0 also gets "." as its default text, picking its matching
    // item.
    QComboBox* fixedList = add<QComboBox>(&page.sheet, "FixedList", 0);
    fixedList->addItems({QStringLiteral("."), QStringLiteral("mssql")});
    fixedList->setCurrentIndex(1);

    nv::OpenIniFile(QString());
    nv::LoadSheetSettings(&page.sheet, Section);
    nv::CloseIniFile();

    // With no keys in the file, text becomes empty, editable and fixed-list tag-0 combos show ".",
    // indices, spin value and radio choice become 0, the check box is cleared, and the image combo
    // takes value 0.
    EXPECT_EQ(page.server->text(), QString());
    EXPECT_EQ(page.modeText->currentText(), QStringLiteral("."));
    EXPECT_EQ(fixedList->currentText(), QStringLiteral("."));
    EXPECT_EQ(page.modeIndex->currentIndex(), 0);
    EXPECT_EQ(page.timeOut->value(), 0);
    EXPECT_EQ(page.login->itemIndex(), 0);
    EXPECT_FALSE(page.autoRun->isChecked());
    EXPECT_EQ(page.kind->editValue(), QVariant(0));
}
