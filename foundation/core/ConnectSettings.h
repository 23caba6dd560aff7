// The data-access layer's process-wide connection settings, user record and globals, filled from
// "Sys.Ini" (sections "DataBase", "FTP", "System") and "StringRes.ini" at start-up. They are plain data
// without a lock: written at start-up and by the connection code before calls run concurrently, read
// afterwards (FirstDataBase is written under the data lock).
#pragma once

#include <QString>
#include <QStringList>

namespace nv {

struct TConnect_Record
{
    // Which key ScnDataBase is read from: 0 = "DataBase", anything else = "ScnDataBase".
    int ConnectWay = 0;
    QString ClientHost; // at most 15 characters; the "client" connection kind's host
    QString FixIp;      // at most 15 characters
    QString Port;       // the socket server's port
    QString Spare1;
    QString ServerCopy; // copy of Server
    QString ScnDataBase;
    QString ScnPass; // unscrambled
    bool DbOnline = false;
    QString IPCOM;
    QString IPCOMPass; // unscrambled
    QString Spare2;
    QString IPName;
    QString IPPASS; // unscrambled
    QString UserSqlType;
    int SqlConWay = 0; // 0 = SQL Server login, anything else = Windows login
    int TimeOut = 0;   // seconds
    QString Server;
    QString DataBase;
    QString User;
    QString Pass; // unscrambled
    QString CurDataBase;
    bool NoConnect = false;
    QString PosShopNo;
    QString Spare3;
    QString FirstDataBase;
    QString CompanyWord;
    QString ProductWord;
};

struct Tuser_record
{
    QString UserKind; // "Pos" or "Server" in the data exchange servers, else empty
    bool IsQueryEdition = false;
    bool IsLocalMenu = false;
    bool IsPosAllBiz = false;
};

// What the layer uses for a key of [DataBase] that "Sys.Ini" does not hold (the console's database
// page shows the same for a missing key, so that saving the page unchanged changes nothing).
namespace DataBaseDefaults {
inline constexpr int SqlConWay = 1; // Windows login
inline const QString Server = QStringLiteral(".");
inline const QString DataBase = QStringLiteral("Master");
inline const QString User = QStringLiteral(".");
inline constexpr int TimeOut = 10;   // seconds
inline constexpr quint16 Port = 899; // the relay's
} // namespace DataBaseDefaults

// The longest ClientHost and FixIp.
constexpr int ShortHostLength = 15;

extern TConnect_Record ConnectRec;
extern Tuser_record UserRec;

// The current connection mode (set by the data layer's mode switches); all false until the first.
extern bool MsMode;
extern bool LocalMode;
extern bool RemoteMode;
extern QString SqlDialect; // "SQL", or "MDB" for the Access literal forms
extern QString DbPassword; // the password every data call must carry; set when connecting
extern QStringList LoginUsers;
extern QString ExeName;
extern QString ComputerName;
extern QString LocalIp;
extern QString ReportTmpFile;
extern QString ReportSaveWay;
extern QString LanguageMode;
extern QString LanguageName;
extern bool MessagesFromIni;
// Set first thing by the data exchange servers; their transaction routines do nothing while set.
extern bool ServerMode;

// Loads AppDir + "Sys.Ini" into ConnectRec, UserRec and ReportSaveWay, in the file's key order, with
// the defaults for missing keys. Without the file every field gets its default as well (an empty file
// and a missing one mean the same: a time-out of 0 would mean waiting forever). Never creates the file.
// A file without [DataBase] is logged. A Port that is no port throws SettingsError (PortSetting.h):
// the program must not start on it.
void LoadDbSettings();

// Reads the language switches from AppDir + "StringRes.ini" when it exists (never creates it).
void loadLanguageSettings();

// The layer's start-up, in order: the lists, ExeName, ComputerName (GetComputerNameText; its failure
// is thrown), LocalIp, LoadDbSettings, the company and product words, ReportTmpFile, the language
// switches.
void startDataLayerSettings();

// Back to the start values (tests).
void resetConnectSettings();

} // namespace nv
