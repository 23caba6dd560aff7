// The page "数据库设置"; see DataSettingsPage.h.
#include "console/ui/pages/DataSettingsPage.h"

#include "console/ui/pages/PageSettings.h"
#include "foundation/core/ConnectSettings.h"
#include "foundation/core/IniFile.h"
#include "foundation/core/SettingsFile.h"
#include "foundation/data/TDmPulic.h"
#include "foundation/ui/MyMsg.h"
#include "foundation/ui/SheetSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace nv {

namespace {

const QString Section = QStringLiteral("DataBase");

const QString DefaultConnectTime = QStringLiteral("5");

// The connection test never waits longer than this when [DataBase] TimeOut is 0 ("for ever").
constexpr int DefaultTryTimeOutSeconds = 15;

void Store(QWidget* control, const char* key, int tag)
{
    control->setProperty(SheetKeyProperty, QLatin1String(key));
    control->setProperty(SheetTagProperty, tag);
}

// Closes the shared settings object however the batch ends.
struct SharedIniBatch
{
    explicit SharedIniBatch(const QString& path) { OpenIniFile(path); }
    ~SharedIniBatch() { CloseIniFile(); }
    SharedIniBatch(const SharedIniBatch&) = delete;
    SharedIniBatch& operator=(const SharedIniBatch&) = delete;
};

} // namespace

DataSettingsPage::DataSettingsPage(const QString& sysIniPath, QWidget* parent)
    : QWidget(parent), m_sysIniPath(sysIniPath)
{
    setObjectName(QStringLiteral("DataSettingsPage"));
    // Every control is a direct child of the page: the sheet rules visit no others.
    CBConWay = new QComboBox(this);
    CBConWay->setObjectName(QStringLiteral("CBConWay"));
    CBConWay->addItems({QStringLiteral("使用 SQL Server 验证登陆"), QStringLiteral("使用Windows验证登陆")});
    CBConWay->setCurrentIndex(1);
    Store(CBConWay, "SqlConWay", 1);

    edtServer = new QComboBox(this);
    edtServer->setObjectName(QStringLiteral("edtServer"));
    edtServer->setEditable(true);
    edtServer->addItems({QStringLiteral("."), QStringLiteral("127.0.0.1")});
    edtServer->setCurrentText(QStringLiteral("."));
    Store(edtServer, "Server", 0);

    edtDataBase = new QComboBox(this);
    edtDataBase->setObjectName(QStringLiteral("edtDataBase"));
    edtDataBase->setEditable(true);
    // "Master" and the databases of the product's four editions.
    edtDataBase->addItems({QStringLiteral("Master"), QStringLiteral("NvsoftChain"),
                           QStringLiteral("NvsoftShop"), QStringLiteral("NvsoftMis"),
                           QStringLiteral("NvsoftPos")});
    Store(edtDataBase, "DataBase", 0);

    edtUser = new QLineEdit(QStringLiteral("sa"), this);
    edtUser->setObjectName(QStringLiteral("edtUser"));
    Store(edtUser, "User", 1);

    edtPass = new QLineEdit(this);
    edtPass->setObjectName(QStringLiteral("edtPass"));
    edtPass->setEchoMode(QLineEdit::Password);
    Store(edtPass, "Pass", ScrambledTag);

    edtTime = new QLineEdit(DefaultConnectTime, this);
    edtTime->setObjectName(QStringLiteral("edtTime"));
    Store(edtTime, "ConnectTime", 1);

    // Has a key but no tag: the sheet rules leave it alone, so it is never stored.
    CBKeepConnection = new QCheckBox(QStringLiteral("保持连接"), this);
    CBKeepConnection->setObjectName(QStringLiteral("CBKeepConnection"));
    CBKeepConnection->setChecked(true);
    CBKeepConnection->setProperty(SheetKeyProperty, QStringLiteral("KeepConnection"));

    BtnTry = new QPushButton(QStringLiteral("尝试连接"), this);
    BtnTry->setObjectName(QStringLiteral("BtnTry"));
    BtnSaveData = new QPushButton(QStringLiteral("保存设置"), this);
    BtnSaveData->setObjectName(QStringLiteral("BtnSaveData"));

    // A label, not a settings control: the sheet rules never store it.
    lblEngine = new QLabel(this);
    lblEngine->setObjectName(QStringLiteral("lblEngine"));
    lblEngine->setWordWrap(true);

    auto* grid = new QGridLayout(this);
    // Nine rows in the window's design height.
    grid->setContentsMargins(40, 6, 40, 4);
    grid->setVerticalSpacing(2);
    const auto label = [this](const QString& text) {
        auto* l = new QLabel(text, this);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    const auto sqlServerRow = [&](int row, const QString& caption, QWidget* field) {
        QLabel* l = label(caption);
        grid->addWidget(l, row, 0);
        grid->addWidget(field, row, 1, 1, 2);
        m_sqlServerOnly << l << field;
    };
    grid->addWidget(label(QStringLiteral("数据库类型：")), 0, 0);
    grid->addWidget(lblEngine, 0, 1, 1, 2);
    sqlServerRow(1, QStringLiteral("连接方式："), CBConWay);
    sqlServerRow(2, QStringLiteral("服务器名："), edtServer);
    sqlServerRow(3, QStringLiteral("数据库名称："), edtDataBase);
    sqlServerRow(4, QStringLiteral("用 户 名："), edtUser);
    grid->addWidget(label(QStringLiteral("用户密码：")), 5, 0);
    grid->addWidget(edtPass, 5, 1, 1, 2);
    grid->addWidget(label(QStringLiteral("无效连接时间：")), 6, 0);
    grid->addWidget(edtTime, 6, 1);
    grid->addWidget(new QLabel(QStringLiteral("秒"), this), 6, 2);
    grid->addWidget(CBKeepConnection, 7, 1);
    grid->addWidget(BtnTry, 8, 1);
    grid->addWidget(BtnSaveData, 8, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(9, 1);
    showEngine(QString());

    connect(BtnTry, &QPushButton::clicked, this, [this] { BtnTryClick(); });
    connect(BtnSaveData, &QPushButton::clicked, this, [this] { BtnSaveDataClick(); });
}

DataSettingsPage::~DataSettingsPage() = default;

void DataSettingsPage::LoadDataSettings()
{
    SharedIniBatch batch(m_sysIniPath);
    LoadSheetSettings(this, Section);
    // The sheet rules give a missing key their own defaults (an SQL Server login, user ""), not what
    // the servers connect with when it is missing; saving those unchanged would switch the servers
    // over. A missing key shows the servers' value instead.
    const auto missing = [](const char* key) {
        return !SharedIni()->valueExists(Section, QLatin1String(key));
    };
    if (missing("SqlConWay"))
        CBConWay->setCurrentIndex(DataBaseDefaults::SqlConWay == 0 ? 0 : 1);
    if (missing("Server"))
        edtServer->setEditText(DataBaseDefaults::Server);
    if (missing("DataBase"))
        edtDataBase->setEditText(DataBaseDefaults::DataBase);
    if (missing("User"))
        edtUser->setText(DataBaseDefaults::User);
    // Read by no program; the design's value, so that the page can be saved as it shows.
    if (missing("ConnectTime"))
        edtTime->setText(DefaultConnectTime);
    showEngine(SharedIni()->readString(Section, QStringLiteral("UserSqlType"), QString()));
}

DataSettingsPage::Engine DataSettingsPage::engineOf(const QString& userSqlType)
{
    const QString type = userSqlType.trimmed();
    // A missing key means SQL Server, as for the servers.
    if (type.isEmpty() || type.compare(QLatin1String("mssql"), Qt::CaseInsensitive) == 0 ||
        type.compare(QLatin1String("sql"), Qt::CaseInsensitive) == 0)
        return Engine::SqlServer;
    if (type.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0)
        return Engine::Embedded;
    return Engine::Unknown;
}

void DataSettingsPage::showEngine(const QString& userSqlType)
{
    const Engine engine = engineOf(userSqlType);
    switch (engine) {
    case Engine::SqlServer:
        lblEngine->setText(QStringLiteral("SQL Server"));
        break;
    case Engine::Embedded:
        lblEngine->setText(QStringLiteral("内嵌数据库 (SQLite)：数据库是程序文件夹中 Data/<名称>.db 文件，"
                                          "无需服务器与登录"));
        break;
    case Engine::Unknown:
        lblEngine->setText(QStringLiteral("未知的类型 \"%1\" (Sys.ini [DataBase] UserSqlType 应为 mssql、"
                                          "sql 或 sqlite)")
                               .arg(userSqlType.trimmed()));
        break;
    }
    lblEngine->setToolTip(QStringLiteral("Sys.ini [DataBase] UserSqlType"));
    for (QWidget* w : m_sqlServerOnly)
        w->setVisible(engine != Engine::Embedded);
}

void DataSettingsPage::BtnSaveDataClick()
{
    if (edtServer->currentText().trimmed().isEmpty()) {
        MsgBox(QStringLiteral("服务器名称不能为空！"), 1);
        return;
    }
    if (edtDataBase->currentText().trimmed().isEmpty()) {
        MsgBox(QStringLiteral("数据库名称不能为空！"), 1);
        return;
    }
    if (edtTime->text().trimmed().isEmpty()) {
        MsgBox(QStringLiteral("无效连接时间不能为空！"), 1);
        return;
    }
    const bool saved = writeReported(QStringLiteral("[%1]").arg(Section), [this] {
        SharedIniBatch batch(m_sysIniPath);
        SaveSheetSettings(this, Section);
    });
    if (!saved)
        return;
    MsgBox(QStringLiteral("保存成功。。请重新启动服务器"), 1);
}

void DataSettingsPage::BtnTryClick()
{
    // Every click tries again with what the page shows now; the database kind is the one stored
    // (the page has no control for it), everything else as loaded at start-up.
    const TConnect_Record loaded = ConnectRec;
    ConnectRec.Server = edtServer->currentText().trimmed();
    ConnectRec.SqlConWay = CBConWay->currentIndex() == 0 ? 0 : 1;
    ConnectRec.User = edtUser->text();
    ConnectRec.Pass = edtPass->text();
    ConnectRec.DataBase = QStringLiteral("Master");
    ConnectRec.UserSqlType =
        ReadIniString(m_sysIniPath, Section, QStringLiteral("UserSqlType"), loaded.UserSqlType);
    if (ConnectRec.TimeOut <= 0)
        ConnectRec.TimeOut = DefaultTryTimeOutSeconds;

    if (!DmPulic)
        m_ownDataModule = std::make_unique<TDmPulic>(false);
    qCInfo(lcConsolePages).noquote() << QStringLiteral("connection test: %1 on %2 (%3 login, user %4)")
                                            .arg(ConnectRec.UserSqlType, ConnectRec.Server,
                                                 ConnectRec.SqlConWay == 0 ? QStringLiteral("SQL Server")
                                                                           : QStringLiteral("Windows"),
                                                 ConnectRec.User);
    const bool online = DmPulic->ConnectDatabase(QStringLiteral("sql"));

    // The page's values were for this test only: what the console loaded stays in force.
    const bool wasOnline = ConnectRec.DbOnline;
    ConnectRec = loaded;
    ConnectRec.DbOnline = wasOnline;
    MsgBox(online ? QStringLiteral("连接成功！") : QStringLiteral("连接失败！"), 1);
}

} // namespace nv
