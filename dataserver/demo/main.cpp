// NvDemoLauncher: sets up and starts a demonstration programs' folder for scripts/run.
//   NvDemoLauncher setup FOLDER     writes "Sys.ini" (embedded engine, database password "demo"), a
//                                   small shop database "Shop" (goods, stock, sales) and an empty
//                                   "Log/Oper_Log.txt" (the operation log switched on) unless present
//   NvDemoLauncher start FOLDER P.. starts each program of the folder as the console does: NvSocket
//                                   without arguments and only when it is not running; every other
//                                   program after stopping a running copy, with the start switch
//   NvDemoLauncher stop P..         stops the running copies of the programs (of this user)
// The start switch is assembled in memory by the foundation and never written anywhere.
#include "foundation/core/AppDir.h"
#include "foundation/core/PassScramble.h"
#include "foundation/core/ProcessControl.h"
#include "foundation/core/StartSwitch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>

namespace {

bool runAll(const QString& file, const QStringList& statements)
{
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("demo"));
        db.setDatabaseName(file);
        if (!db.open()) {
            std::fprintf(stderr, "cannot create %s: %s\n", qPrintable(file),
                         qPrintable(db.lastError().text()));
            return false;
        }
        QSqlQuery q(db);
        for (const QString& s : statements)
            if (!q.exec(s)) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(s), qPrintable(q.lastError().text()));
                ok = false;
            }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("demo"));
    return ok;
}

int setup(const QString& folder)
{
    QDir().mkpath(folder + QStringLiteral("/Data"));
    QDir().mkpath(folder + QStringLiteral("/Log"));
    // The operation log is written only while its file exists: the demo has it on.
    const QString operLog = folder + QStringLiteral("/Log/Oper_Log.txt");
    if (!QFileInfo::exists(operLog)) {
        QFile f(operLog);
        if (!f.open(QIODevice::WriteOnly))
            std::fprintf(stderr, "cannot create %s; the operation log stays off\n", qPrintable(operLog));
    }
    const QString ini = folder + QStringLiteral("/Sys.ini");
    if (!QFileInfo::exists(ini)) {
        QFile f(ini);
        if (!f.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(ini));
            return 1;
        }
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        // The servers' own database password (Pass) and what nvclient uses to reach them (Port,
        // ScnDataBase, ScnPass); NvSocket listens on a port that needs no privilege.
        const QString pass = nv::EncodePass(QStringLiteral("demo"));
        f.write(QStringLiteral(
                    "[DataBase]\r\nUserSqlType=sqlite\r\nPass=%1\r\nPort=8990\r\nConnectWay=1\r\n"
                    "ScnDataBase=Shop\r\nScnPass=%1\r\n[NvSocket]\r\nPort=8990\r\nAddress=127.0.0.1\r\n")
                    .arg(pass)
                    .toUtf8());
    }
    const QString master = folder + QStringLiteral("/Data/Master.db");
    if (!QFileInfo::exists(master) && !runAll(master, {}))
        return 1;
    const QString shop = folder + QStringLiteral("/Data/Shop.db");
    if (QFileInfo::exists(shop))
        return 0;
    return runAll(
               shop,
               {
                   "create table goods(id int primary key, name varchar(40), unit varchar(8), price float)",
                   "create table stock(goods int primary key, qty float)",
                   "create table sales(id int primary key, goods int, qty float, amount float, "
                   "saletime varchar(19))",
                   "insert into goods values(1, '绿茶', 'box', 25.5)",
                   "insert into goods values(2, 'rice 5kg', 'bag', 39.9)",
                   "insert into goods values(3, 'soy sauce', 'btl', 8.8)",
                   "insert into stock values(1, 40)",
                   "insert into stock values(2, 12)",
                   "insert into stock values(3, 100)",
                   "insert into sales values(1, 1, 2, 51, '2026-01-05 10:12:00')",
               })
               ? 0
               : 1;
}

int start(const QString& folder, const QStringList& programs)
{
    qputenv("NVSOFT_APPDIR", QFileInfo(folder).absoluteFilePath().toLocal8Bit());
    nv::initAppDir();
    nv::BuildStartSwitch();
    int failures = 0;
    for (const QString& program : programs) {
        qint64 pid = 0;
        if (program.compare(QStringLiteral("NvSocket"), Qt::CaseInsensitive) == 0) {
            if (nv::ProcessExists(program)) {
                std::printf("%s is running already\n", qPrintable(program));
                continue;
            }
            pid = nv::launchProgram(program);
        } else {
            nv::KillProcessByName(program);
            pid = nv::launchProgramWithSwitch(program);
        }
        if (pid < 0)
            ++failures;
        else
            std::printf("started %s (pid %lld)\n", qPrintable(program), static_cast<long long>(pid));
    }
    return failures == 0 ? 0 : 1;
}

int stop(const QStringList& programs)
{
    for (const QString& program : programs)
        while (nv::ProcessExists(program)) {
            const int before = nv::findProcesses(program).size();
            nv::KillProcessByName(program);
            if (nv::findProcesses(program).size() >= before)
                break; // not ours, or it will not end: leave it
        }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("setup"))
        return setup(args[2]);
    if (args.size() >= 4 && args[1] == QLatin1String("start"))
        return start(args[2], args.mid(3));
    if (args.size() >= 3 && args[1] == QLatin1String("stop"))
        return stop(args.mid(2));
    std::fprintf(stderr, "usage: NvDemoLauncher setup FOLDER | start FOLDER PROGRAM... | stop PROGRAM...\n");
    return 2;
}
