// Connection settings, user record and layer globals; see ConnectSettings.h.
#include "foundation/core/ConnectSettings.h"

#include "foundation/core/AppDir.h"
#include "foundation/core/CoreLog.h"
#include "foundation/core/HostNames.h"
#include "foundation/core/IniFile.h"
#include "foundation/core/PassScramble.h"
#include "foundation/core/PortSetting.h"
#include "foundation/core/SettingsFile.h"

#include <QFileInfo>

namespace nv {

TConnect_Record ConnectRec;
Tuser_record UserRec;
bool MsMode = false;
bool LocalMode = false;
bool RemoteMode = false;
QString SqlDialect;
QString DbPassword;
QStringList LoginUsers;
QString ExeName;
QString ComputerName;
QString LocalIp;
QString ReportTmpFile;
QString ReportSaveWay;
QString LanguageMode;
QString LanguageName;
bool MessagesFromIni = false;
bool ServerMode = false;

namespace {

// An empty stored value stays empty without going through DecodePass, so a missing password key
// gives an empty password.
QString unscramble(const QString& stored)
{
    return stored.isEmpty() ? QString() : DecodePass(stored);
}

void loadFrom(const IniFile& ini)
{
    const QString db = QStringLiteral("DataBase");
    const QString ftp = QStringLiteral("FTP");
    const QString sys = QStringLiteral("System");
    TConnect_Record& r = ConnectRec;
    // Each value falls back to its default when the key is missing; the keys are read in the
    // file's order.
    r.UserSqlType = ini.readString(db, QStringLiteral("UserSqlType"), QStringLiteral("mssql"));
    r.ConnectWay = ini.readInteger(db, QStringLiteral("ConnectWay"), 0);
    // readPortSetting gives a number that is stored here as text; a value that is no port throws
    // out of loadFrom.
    r.Port = QString::number(readPortSetting(ini, db, QStringLiteral("Port"), DataBaseDefaults::Port));
    // ConnectWay is read first because it picks the key: with 0, ScnDataBase comes from
    // "DataBase", the same key DataBase reads below; with 2 it comes from "ScnDataBase"; either
    // way the default is "Master".
    r.ScnDataBase =
        ini.readString(db, r.ConnectWay != 0 ? QStringLiteral("ScnDataBase") : QStringLiteral("DataBase"),
                       QStringLiteral("Master"));
    r.ScnPass = unscramble(ini.readString(db, QStringLiteral("ScnPass"), QString()));
    r.IPCOM = ini.readString(db, QStringLiteral("IPCOM"), QString());
    r.IPCOMPass = unscramble(ini.readString(db, QStringLiteral("IPCOMPass"), QString()));
    r.SqlConWay = ini.readInteger(db, QStringLiteral("SqlConWay"), DataBaseDefaults::SqlConWay);
    r.Server = ini.readString(db, QStringLiteral("Server"), DataBaseDefaults::Server);
    // ServerCopy holds the Server value as it was loaded, so later changes to Server leave it as
    // it was.
    r.ServerCopy = r.Server;
    r.DataBase = ini.readString(db, QStringLiteral("DataBase"), DataBaseDefaults::DataBase);
    r.TimeOut = ini.readInteger(db, QStringLiteral("TimeOut"), DataBaseDefaults::TimeOut);
    r.User = ini.readString(db, QStringLiteral("User"), DataBaseDefaults::User);
    r.Pass = unscramble(ini.readString(db, QStringLiteral("Pass"), QString()));
    r.PosShopNo = ini.readString(db, QStringLiteral("PosShopNo"), QStringLiteral("01"));
    r.FixIp = ini.readString(db, QStringLiteral("FixIp"), QStringLiteral("127.0.0.1")).left(ShortHostLength);
    r.IPName = ini.readString(ftp, QStringLiteral("IPName"), QString());
    r.IPPASS = unscramble(ini.readString(ftp, QStringLiteral("IPPASS"), QString()));
    UserRec.IsLocalMenu = ini.readBool(sys, QStringLiteral("IsLocalMenu"), true);
    UserRec.IsPosAllBiz = ini.readBool(sys, QStringLiteral("IsPosAllBiz"), true);
    ReportSaveWay = ini.readString(sys, QStringLiteral("ReportSaveWay"), QStringLiteral("Local"));
}

} // namespace

void LoadDbSettings()
{
    const QString path = appFile(QStringLiteral("Sys.Ini"));
    if (!QFileInfo::exists(path)) {
        // Nothing on disk: every read gives its default, and no file is created.
        loadFrom(IniFile(path));
        return;
    }
    OpenIniFile(path);
    // The destructor pairs OpenIniFile with CloseIniFile on every way out, including the port
    // error that loadFrom can throw.
    struct Closer
    {
        ~Closer() { CloseIniFile(); }
    } closer;
    // Without the section every program would quietly aim at SQL Server on this machine with a
    // Windows login, and the first sign of it would be a failed connection naming neither.
    if (!SharedIni()->sectionExists(QStringLiteral("DataBase")))
        qCWarning(lcCore).noquote() << QStringLiteral(
                                           "%1 has no [DataBase] section: the database settings are the "
                                           "defaults (UserSqlType mssql, Server \".\", Windows login)")
                                           .arg(SharedIni()->fileName());
    loadFrom(*SharedIni());
}

void loadLanguageSettings()
{
    const QString path = appFile(QStringLiteral("StringRes.ini"));
    // Without the file the three language globals keep whatever they held before.
    if (!QFileInfo::exists(path))
        return;
    const QString section = QStringLiteral("Language");
    LanguageMode = ReadIniString(path, section, QStringLiteral("Mode"), QString());
    LanguageName = ReadIniString(path, section, QStringLiteral("Language"), QString());
    MessagesFromIni = ReadIniBool(path, section, QStringLiteral("ResGetIsFromIni"), false);
}

void startDataLayerSettings()
{
    LoginUsers.clear();
    // ExeName is the resolved /proc/self/exe path, the same source AutoRun uses.
    ExeName = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    // A hostname failure throws here, before any settings are loaded.
    ComputerName = GetComputerNameText();
    LocalIp = GetLocalIp();
    LoadDbSettings();
    // The two words are set after LoadDbSettings; loadFrom does not write them.
    ConnectRec.CompanyWord = QStringLiteral("Nvsoft");
    ConnectRec.ProductWord = QStringLiteral("Tesselv8");
    // Built from AppDir, so initAppDir must have run before this; for example a programs' folder
    // of /opt/p/ gives /opt/p/Log/tmp.fr3.
    ReportTmpFile = AppDir() + QStringLiteral("Log/tmp.fr3");
    loadLanguageSettings();
}

void resetConnectSettings()
{
    // Fresh default-built records replace every field, including FirstDataBase and CurDataBase.
    ConnectRec = TConnect_Record();
    UserRec = Tuser_record();
    MsMode = LocalMode = RemoteMode = false;
    SqlDialect.clear();
    DbPassword.clear();
    LoginUsers.clear();
    ExeName.clear();
    ComputerName.clear();
    LocalIp.clear();
    ReportTmpFile.clear();
    ReportSaveWay.clear();
    LanguageMode.clear();
    LanguageName.clear();
    MessagesFromIni = false;
    ServerMode = false;
}

} // namespace nv
