// The benchmarks' road of relay and data server; see BenchRoad.h.
#include "bench/support/BenchRoad.h"

#include "foundation/core/PassScramble.h"
#include "foundation/core/StartSwitch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

namespace nv::bench {

namespace {

// Picks the parent folder: `parent` when given, else /dev/shm when it exists, else the system temp
// folder. For example, tag "nv-bench" with no parent and /dev/shm present gives
// "/dev/shm/nv-bench-XXXXXX", whose Xs QTemporaryDir replaces.
QString folderPattern(const QString& tag, const QString& parent)
{
    const QString base = !parent.isEmpty()                           ? parent
                         : QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                                     : QDir::tempPath();
    return base + QLatin1Char('/') + tag + QStringLiteral("-XXXXXX");
}

} // namespace

// m_dir is declared before both QProcess members, so it is destroyed after them and the folder is
// removed only once both process objects are gone.
BenchRoad::BenchRoad(const QString& tag, const QString& parent) : m_dir(folderPattern(tag, parent)) {}

BenchRoad::~BenchRoad()
{
    // Both are signalled before either is awaited, so the two shut down together and the wait is
    // at most about 3 s each.
    m_server.terminate();
    m_relay.terminate();
    m_server.waitForFinished(3000);
    m_relay.waitForFinished(3000);
}

bool BenchRoad::install(const QString& programsDir, const QString& password)
{
    // A failed folder creation only shows here, so install() must run before start().
    if (!m_dir.isValid()) {
        m_why = QStringLiteral("cannot make a temporary folder: %1").arg(m_dir.errorString());
        return false;
    }
    // Makes "bin" and "bin/" both give "bin/NvSocket".
    const QString from =
        programsDir.endsWith(QLatin1Char('/')) ? programsDir : programsDir + QLatin1Char('/');
    for (const char* program : {"NvsoftDataServer", "NvSocket"}) {
        if (!QFile::copy(from + program, appDir() + program)) {
            m_why = QStringLiteral("cannot copy %1 to %2").arg(from + QLatin1String(program), appDir());
            return false;
        }
        // Gives each copy the source's permissions so that it stays runnable.
        QFile::setPermissions(appDir() + program, QFile::permissions(from + program));
    }
    QFile ini(appDir() + QStringLiteral("Sys.ini"));
    // QFile::write returns -1 on failure, which is what the `< 0` test catches.
    if (!ini.open(QIODevice::WriteOnly) ||
        ini.write(QStringLiteral("[DataBase]\r\nUserSqlType=sqlite\r\nPass=%1\r\n")
                      .arg(EncodePass(password))
                      .toUtf8()) < 0) {
        m_why = QStringLiteral("cannot write %1: %2").arg(ini.fileName(), ini.errorString());
        return false;
    }
    ini.close();
    // Benchmarks put their databases in this Data folder.
    QDir().mkpath(appDir() + QStringLiteral("Data"));
    return true;
}

bool BenchRoad::start(const QStringList& relayOptions)
{
    // Both processes get the temporary folder as NVSOFT_APPDIR and as their working folder, and
    // need no display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NVSOFT_APPDIR"), m_dir.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (QProcess* p : {&m_relay, &m_server}) {
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(m_dir.path());
    }
    // Port 0 lets the system pick one, so the real port is only known from the relay's output.
    m_relay.start(appDir() + QStringLiteral("NvSocket"),
                  QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--address"),
                              QStringLiteral("127.0.0.1")} +
                      relayOptions);
    // The relay says where it listens on its standard output.
    const QRegularExpression listening(QStringLiteral("127\\.0\\.0\\.1:(\\d+)"));
    QElapsedTimer waited;
    waited.start();
    while (m_port == 0 && waited.elapsed() < 10000 && m_relay.state() != QProcess::NotRunning) {
        m_relay.waitForReadyRead(100);
        const auto m = listening.match(QString::fromLocal8Bit(m_relay.peek(4096)));
        if (m.hasMatch())
            m_port = quint16(m.captured(1).toUInt());
    }
    BuildStartSwitch();
    m_server.start(appDir() + QStringLiteral("NvsoftDataServer"), {QLatin1Char('/') + StartSwitch()});
    m_server.waitForStarted(5000);
    // A fixed pause for the server to register and connect; the check below only sees whether it
    // is still running.
    QThread::msleep(1500);
    // Port 0 here also covers a relay that exited or stayed silent. why() then carries both
    // processes' standard error.
    if (m_port == 0 || m_server.state() != QProcess::Running) {
        m_why = QStringLiteral("could not start the relay (port %1) or the server: %2 %3")
                    .arg(m_port)
                    .arg(QString::fromLocal8Bit(m_relay.readAllStandardError()),
                         QString::fromLocal8Bit(m_server.readAllStandardError()));
        return false;
    }
    return true;
}

bool makeGoodsDatabase(const QString& file, int goods, bool withSales)
{
    bool opened = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-setup"));
        db.setDatabaseName(file);
        opened = db.open();
        if (opened) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("create table goods(id int primary key, name varchar(40), price float)"));
            if (withSales)
                q.exec(QStringLiteral(
                    "create table sales(id int primary key, goods int, qty int, amount float)"));
            // One transaction around all inserts. Row i gets price i*0.5, so i=3 gives (3, 'goods
            // 3', 1.5).
            db.transaction();
            for (int i = 0; i < goods; ++i)
                q.exec(QStringLiteral("insert into goods values(%1, 'goods %1', %2)").arg(i).arg(i * 0.5));
            db.commit();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-setup"));
    // Reports only whether the file opened; the statements' own results are not checked.
    return opened;
}

} // namespace nv::bench
