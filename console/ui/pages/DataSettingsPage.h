// The console's page "数据库设置": the connection settings of section "DataBase" in "Sys.ini", saved
// and loaded by the settings-page rules (each control names its key in "Hint" and its storage in
// "Tag"; only controls placed directly on the page take part), and a connection test that tries the
// values now on the page. A key missing from the section shows the value the servers use without it,
// so that saving the page unchanged changes nothing they connect with.
//
// The page says which engine [DataBase] UserSqlType selects, and shows only the fields that engine
// uses: for the embedded engine (databases are files "Data/<name>.db", the first one "Master") the
// SQL Server login, server, database and user are hidden (and saved unchanged); the password, which
// clients must give with a database name, applies to both.
#pragma once

#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace nv {

class TDmPulic;

class DataSettingsPage : public QWidget
{
    Q_OBJECT
public:
    // `sysIniPath`: the settings file the page reads and writes.
    explicit DataSettingsPage(const QString& sysIniPath, QWidget* parent = nullptr);
    ~DataSettingsPage() override;

    void LoadDataSettings();
    // "保存设置": the three checks, the save, "保存成功。。请重新启动服务器".
    void BtnSaveDataClick();
    // "尝试连接": connects with the values on the page; "连接成功！" or "连接失败！".
    void BtnTryClick();

    // The engine [DataBase] UserSqlType selects, as the page says it.
    enum class Engine
    {
        SqlServer,
        Embedded,
        Unknown,
    };
    static Engine engineOf(const QString& userSqlType);

private:
    // The engine line and which fields show, for the stored UserSqlType.
    void showEngine(const QString& userSqlType);

    QString m_sysIniPath;
    QLabel* lblEngine;
    QList<QWidget*> m_sqlServerOnly; // the SQL Server fields and their labels
    QComboBox* CBConWay;
    QComboBox* edtServer;
    QComboBox* edtDataBase;
    QLineEdit* edtUser;
    QLineEdit* edtPass;
    QLineEdit* edtTime;
    QCheckBox* CBKeepConnection;
    QPushButton* BtnTry;
    QPushButton* BtnSaveData;
    std::unique_ptr<TDmPulic> m_ownDataModule; // when the test had to create the shared one
};

} // namespace nv
