// The console's page "IP服务器设置": the dynamic IP server's settings of section "FTP" in "Sys.ini".
// Loaded once at start-up, written only by "注册及保存", which then asks for the IP server to be
// restarted so it reads them. Passwords are shown as dots and stored scrambled.
#pragma once

#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace nv {

class IpServerSettingsPage : public QWidget
{
    Q_OBJECT
public:
    // `sysIniPath`: the settings file the page reads and writes.
    explicit IpServerSettingsPage(const QString& sysIniPath, QWidget* parent = nullptr);

    // Reads every key of the page with its default into the controls.
    void LoadIpSettings();

    // "注册及保存": the fifteen keys in their order, "修改成功。。", then ipServerRestartRequested.
    // A write the file system refuses stops it with an error box.
    void RzBitBtn5Click();

    // The groups' enabling rules.
    void CBIPServerPropertiesChange();
    void IsEmailPropertiesChange();
    void CBIsOnlyLineEmailPropertiesChange();

Q_SIGNALS:
    // The settings were saved; the IP server must be restarted to read them.
    void ipServerRestartRequested();

private:
    QString m_sysIniPath;
    QGroupBox* m_ipServerGroup;
    QGroupBox* m_routerGroup;
    QGroupBox* m_emailGroup;
    QLineEdit* TextEdit1;
    QLineEdit* TextEdit2;
    QCheckBox* CBIPServer;
    QSpinBox* SpinEdit1;
    QCheckBox* CheckBox1;
    QLineEdit* edtLYIP;
    QLineEdit* edtLYUser;
    QLineEdit* edtLYPass;
    QLineEdit* TextEdit3;
    QLineEdit* TextEdit4;
    QCheckBox* CBNotLY;
    QCheckBox* IsEmail;
    QCheckBox* CBIsOnlyLineEmail;
    QLineEdit* edtEmail;
    QLineEdit* edtEmailPass;
    QPushButton* RzBitBtn5;
};

} // namespace nv
