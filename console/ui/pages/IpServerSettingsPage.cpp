// The page "IP服务器设置"; see IpServerSettingsPage.h.
#include "console/ui/pages/IpServerSettingsPage.h"

#include "console/ui/pages/PageSettings.h"
#include "foundation/core/IniFile.h"
#include "foundation/core/PassScramble.h"
#include "foundation/core/SettingsFile.h"
#include "foundation/ui/MyMsg.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace nv {

namespace {

// Every key of the page is read from and written to this section.
const QString Section = QStringLiteral("FTP");

// The refresh rate in minutes; the original edit had a minimum of 5 and no maximum.
constexpr int RefTimeMin = 5;
// Upper end of the spin box. LoadIpSettings clamps a stored value into RefTimeMin..RefTimeMax and
// falls back to the minimum.
constexpr int RefTimeMax = 1440;

// Creates a named line edit under parent; with password set, it masks what is typed.
QLineEdit* newEdit(const char* name, QWidget* parent, bool password = false)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    if (password)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QCheckBox* newBox(const char* name, const QString& caption, QWidget* parent)
{
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(QLatin1String(name));
    return box;
}

// Form layout shared by the three groups, with narrow margins and spacing and right-aligned
// labels.
QFormLayout* tightForm(QWidget* owner)
{
    auto* form = new QFormLayout(owner);
    form->setContentsMargins(6, 2, 6, 2);
    form->setVerticalSpacing(2);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return form;
}

} // namespace

// Builds the controls with their defaults, lays them out and connects the handlers; nothing is
// read from the file until LoadIpSettings runs.
IpServerSettingsPage::IpServerSettingsPage(const QString& sysIniPath, QWidget* parent)
    : QWidget(parent), m_sysIniPath(sysIniPath)
{
    setObjectName(QStringLiteral("IpServerSettingsPage"));

    // The box is checked before its toggled signal is connected, so the group's enabled state
    // comes from the explicit call at the end of the constructor.
    CBIPServer = newBox("CBIPServer", QStringLiteral("使用动态IP服务器来取的IP地址"), this);
    CBIPServer->setChecked(true);
    m_ipServerGroup = new QGroupBox(QStringLiteral("动态IP服务器设置"), this);
    TextEdit1 = newEdit("TextEdit1", m_ipServerGroup);
    TextEdit2 = newEdit("TextEdit2", m_ipServerGroup, true);
    QFormLayout* ipForm = tightForm(m_ipServerGroup);
    ipForm->addRow(QStringLiteral("动态IP服务器用户："), TextEdit1);
    ipForm->addRow(QStringLiteral("动态IP服务器密码："), TextEdit2);

    SpinEdit1 = new QSpinBox(this);
    SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
    // Values outside the range cannot be typed, and setValue clamps as well.
    SpinEdit1->setRange(RefTimeMin, RefTimeMax);
    CheckBox1 = newBox("CheckBox1", QStringLiteral("本系统运行时自动启动[IP服务器]"), this);

    IsEmail = newBox("IsEmail", QStringLiteral("使用邮箱来取的IP地址"), this);
    CBIsOnlyLineEmail = newBox("CBIsOnlyLineEmail", QStringLiteral("发送邮箱处理IP地址"), this);
    m_emailGroup = new QGroupBox(QStringLiteral("使用邮件取IP (QQ邮箱)"), this);
    edtEmail = newEdit("edtEmail", m_emailGroup);
    edtEmailPass = newEdit("edtEmailPass", m_emailGroup, true);
    QFormLayout* emailForm = tightForm(m_emailGroup);
    emailForm->addRow(QStringLiteral("QQ邮箱地址："), edtEmail);
    emailForm->addRow(QStringLiteral("QQ邮箱密码："), edtEmailPass);

    CBNotLY = newBox("CBNotLY", QStringLiteral("无路由器"), this);
    m_routerGroup = new QGroupBox(QStringLiteral("路由器设置"), this);
    edtLYIP = newEdit("edtLYIP", m_routerGroup);
    edtLYUser = newEdit("edtLYUser", m_routerGroup);
    edtLYPass = newEdit("edtLYPass", m_routerGroup, true);
    TextEdit3 = newEdit("TextEdit3", m_routerGroup);
    // Router page and marker defaults; LoadIpSettings falls back to the same texts when their keys
    // are missing.
    TextEdit3->setText(QStringLiteral("userRpm/StatusRpm.htm"));
    TextEdit4 = newEdit("TextEdit4", m_routerGroup);
    TextEdit4->setText(QStringLiteral("wanPara"));
    QFormLayout* routerForm = tightForm(m_routerGroup);
    routerForm->addRow(QStringLiteral("路由器IP："), edtLYIP);
    routerForm->addRow(QStringLiteral("登录用户："), edtLYUser);
    routerForm->addRow(QStringLiteral("密码："), edtLYPass);
    routerForm->addRow(QStringLiteral("主页名称："), TextEdit3);
    routerForm->addRow(QStringLiteral("标记："), TextEdit4);

    RzBitBtn5 = new QPushButton(QStringLiteral("注册及保存"), this);
    RzBitBtn5->setObjectName(QStringLiteral("RzBitBtn5"));

    // Two equal columns. The left holds the IP server box and group, the refresh rate, autostart
    // and the mail address group; the right holds the router box and group, the two mail boxes and
    // the save button.
    auto* refresh = new QHBoxLayout;
    refresh->addWidget(new QLabel(QStringLiteral("刷新率："), this));
    refresh->addWidget(SpinEdit1);
    refresh->addStretch();
    auto* left = new QVBoxLayout;
    left->setSpacing(2);
    left->addWidget(CBIPServer);
    left->addWidget(m_ipServerGroup);
    left->addLayout(refresh);
    left->addWidget(CheckBox1);
    left->addWidget(m_emailGroup);
    left->addStretch();
    auto* mailBoxes = new QHBoxLayout;
    mailBoxes->addWidget(IsEmail);
    mailBoxes->addWidget(CBIsOnlyLineEmail);
    auto* right = new QVBoxLayout;
    right->setSpacing(2);
    right->addWidget(CBNotLY);
    right->addWidget(m_routerGroup);
    right->addLayout(mailBoxes);
    right->addStretch();
    right->addWidget(RzBitBtn5, 0, Qt::AlignRight);
    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(6, 4, 6, 4);
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);

    // The handlers fire on every change of state, a loaded one included, as a user's change would.
    connect(CBIPServer, &QCheckBox::toggled, this, [this] { CBIPServerPropertiesChange(); });
    connect(IsEmail, &QCheckBox::toggled, this, [this] { IsEmailPropertiesChange(); });
    connect(CBIsOnlyLineEmail, &QCheckBox::toggled, this, [this] { CBIsOnlyLineEmailPropertiesChange(); });
    connect(CBNotLY, &QCheckBox::toggled, this, [this] { CBIsOnlyLineEmailPropertiesChange(); });
    connect(RzBitBtn5, &QPushButton::clicked, this, [this] { RzBitBtn5Click(); });
    // QCheckBox emits toggled only when its state changes, so the initial states need these calls.
    // Without the second call, the email group would start enabled although neither mail box is
    // checked.
    CBIPServerPropertiesChange();
    CBIsOnlyLineEmailPropertiesChange();
}

void IpServerSettingsPage::LoadIpSettings()
{
    // Both readers take the page's file and section; def is what a missing key yields.
    const auto text = [this](const char* key, const QString& def) {
        return ReadIniString(m_sysIniPath, Section, QLatin1String(key), def);
    };
    const auto flag = [this](const char* key, bool def) {
        return ReadIniBool(m_sysIniPath, Section, QLatin1String(key), def);
    };
    TextEdit1->setText(text("IPName", QString()));
    // Passwords are stored through EncodePass and shown through DecodePass.
    TextEdit2->setText(DecodePass(text("IPPASS", QString())));
    // Setting the box fires toggled only if the state differs, which then enables or disables the
    // IP server group.
    CBIPServer->setChecked(flag("IsIPServer", true));
    // The default "2" is below the range: shown as the minimum without a word, as the edit always did;
    // a stored value out of range or not a number is worth a line.
    if (IniFile(settingsFilePath(m_sysIniPath)).valueExists(Section, QStringLiteral("RefTime")))
        SpinEdit1->setValue(clampedSetting(QStringLiteral("[FTP] RefTime"), text("RefTime", QString()),
                                           RefTimeMin, RefTimeMax, RefTimeMin));
    else
        SpinEdit1->setValue(RefTimeMin);
    CheckBox1->setChecked(flag("AutoRegIp", false));
    // A key with no stored value keeps what the edit already shows: the constructor's text or an
    // earlier load's value.
    edtLYIP->setText(text("LYIP", edtLYIP->text()));
    edtLYUser->setText(text("LYUser", edtLYUser->text()));
    // A missing LYPass yields the current text passed through EncodePass, so DecodePass receives
    // it in the stored form.
    edtLYPass->setText(DecodePass(text("LYPass", EncodePass(edtLYPass->text()))));
    TextEdit3->setText(text("LYIndexHtml", QStringLiteral("userRpm/StatusRpm.htm")));
    TextEdit4->setText(text("LYIPFlag", QStringLiteral("wanPara")));
    // A missing NotLY keeps the box's current state; a change runs the email-group rule.
    CBNotLY->setChecked(flag("NotLY", CBNotLY->isChecked()));
    // Either of these may change the email group's enabled state through its toggled handler. The
    // group ends enabled when either one is checked.
    IsEmail->setChecked(flag("IsEmail", false));
    CBIsOnlyLineEmail->setChecked(flag("IsOnlyLineEmail", false));
    edtEmail->setText(text("EmailAddr", QString()));
    edtEmailPass->setText(DecodePass(text("EmailPass", QString())));
}

// Writes each key in turn through writeReported. The first failed write stops the loop: earlier
// keys stay written, later ones are not, and neither the success message nor the restart request
// follows.
void IpServerSettingsPage::RzBitBtn5Click()
{
    // The order is the file's order as the IP server's set-up has always written it.
    const struct
    {
        const char* key;
        // Gives the text to store. For a flag it is QString::number of the bool, "1" or "0".
        std::function<QString()> value;
        // Chooses WriteIniBool over WriteIniString.
        bool isBool;
    } keys[] = {
        {"IPName", [this] { return TextEdit1->text(); }, false},
        {"IPPASS", [this] { return EncodePass(TextEdit2->text()); }, false},
        {"AutoRegIp", [this] { return QString::number(CheckBox1->isChecked()); }, true},
        {"RefTime", [this] { return SpinEdit1->text(); }, false},
        {"IsIPServer", [this] { return QString::number(CBIPServer->isChecked()); }, true},
        {"EmailAddr", [this] { return edtEmail->text(); }, false},
        {"EmailPass", [this] { return EncodePass(edtEmailPass->text()); }, false},
        {"IsEmail", [this] { return QString::number(IsEmail->isChecked()); }, true},
        {"IsOnlyLineEmail", [this] { return QString::number(CBIsOnlyLineEmail->isChecked()); }, true},
        {"LYIP", [this] { return edtLYIP->text(); }, false},
        {"LYUser", [this] { return edtLYUser->text(); }, false},
        {"LYPass", [this] { return EncodePass(edtLYPass->text()); }, false},
        {"NotLY", [this] { return QString::number(CBNotLY->isChecked()); }, true},
        {"LYIndexHtml", [this] { return TextEdit3->text(); }, false},
        {"LYIPFlag", [this] { return TextEdit4->text(); }, false},
    };
    for (const auto& entry : keys) {
        const QString key = QLatin1String(entry.key);
        const bool written = writeReported(QStringLiteral("[%1] %2").arg(Section, key), [&] {
            // A flag's text "1" becomes true and "0" becomes false before WriteIniBool.
            if (entry.isBool)
                WriteIniBool(m_sysIniPath, Section, key, entry.value() == QLatin1String("1"));
            else
                WriteIniString(m_sysIniPath, Section, key, entry.value());
        });
        if (!written)
            return;
    }
    MsgBox(QStringLiteral("修改成功。。"), 1);
    // Sent after the modal message box closes; the settings pages turn it into the console's IP
    // server restart.
    Q_EMIT ipServerRestartRequested();
}

void IpServerSettingsPage::CBIPServerPropertiesChange()
{
    // Only the user and password group follows the box; the refresh rate and autostart stay
    // enabled.
    m_ipServerGroup->setEnabled(CBIPServer->isChecked());
}

void IpServerSettingsPage::IsEmailPropertiesChange()
{
    // Enabled when either mail box is checked: IsEmail on with CBIsOnlyLineEmail off still enables
    // it, and both off disables it.
    m_emailGroup->setEnabled(IsEmail->isChecked() || CBIsOnlyLineEmail->isChecked());
}

void IpServerSettingsPage::CBIsOnlyLineEmailPropertiesChange()
{
    // CBNotLY runs this handler too, but its own state is not part of the rule.
    m_emailGroup->setEnabled(IsEmail->isChecked() || CBIsOnlyLineEmail->isChecked());
}

} // namespace nv
