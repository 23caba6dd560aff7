// The TDS test peer; see TdsPeer.h.
#include "tests/support/TdsPeer.h"

#include "foundation/core/ConnectSettings.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUuid>

namespace nv::test {

QString TdsPeer::scriptLookedFor()
{
    // The variable wins even when it names no file; script() then returns empty, and the skip
    // message shows that path.
    const QString fromEnv = qEnvironmentVariable("NVSOFT_TDS_PEER");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QFileInfo(QStringLiteral(NV_SOURCE_DIR "/../shared/tds-peer/tds_peer.py")).absoluteFilePath();
}

QString TdsPeer::script()
{
    const QString path = scriptLookedFor();
    // An empty result tells the caller to skip; start() reports scriptLookedFor() in that case.
    return QFileInfo(path).isFile() ? path : QString();
}

// The temporary folder is created here from its XXXXXX template and deleted with everything in it
// when the peer is destroyed, taking its database files and log along.
TdsPeer::TdsPeer(QString user, QString password)
    : m_user(std::move(user)), m_password(std::move(password)),
      m_dir(QDir::tempPath() + QStringLiteral("/nvsoft-tds-peer-XXXXXX"))
{
}

TdsPeer::~TdsPeer()
{
    stop();
}

bool TdsPeer::start(QString* error)
{
    const QString peer = script();
    if (peer.isEmpty()) {
        *error = QStringLiteral("no TDS test peer at %1").arg(scriptLookedFor());
        return false;
    }
    // A running peer is stopped first so that its port is free for the new process.
    stop();
    // The port is chosen only on the first start; later starts reuse it, so clients see the same
    // server come back.
    if (m_port == 0) {
        // A port the system gives now; the peer binds it a moment later.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            *error = probe.errorString();
            return false;
        }
        // The probe closes when this block ends, which frees the port for the peer to bind.
        m_port = probe.serverPort();
    }
    // The fixed interpreter path is preferred; otherwise python3 is looked up on PATH.
    const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStringLiteral("python3");
    m_process = std::make_unique<QProcess>();
    // The peer's error output goes straight to the test's own error output, so its tracebacks
    // appear in the test log.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments;
    // With an emulation set, python runs that script, and the peer's path becomes its first
    // argument; the rest of the arguments are the same either way.
    if (!m_emulation.isEmpty())
        arguments << m_emulation;
    arguments << peer;
    // Arguments after the script are the port, the database folder, the login, the log file in
    // that folder and a lifetime of 600.
    m_process->start(
        python, arguments + QStringList{QString::number(m_port), m_dir.path(), QStringLiteral("--user"),
                                        m_user, QStringLiteral("--password"), m_password,
                                        QStringLiteral("--log"), m_dir.filePath(QStringLiteral("peer.log")),
                                        QStringLiteral("--lifetime"), QStringLiteral("600")});
    // This confirms only that the process launched, not that it listens yet; the loop below waits
    // for that.
    if (!m_process->waitForStarted(10000)) {
        *error = QStringLiteral("cannot start %1: %2").arg(peer, m_process->errorString());
        return false;
    }
    // A restart may find the old port still held for a moment; keep trying until it accepts.
    const QDeadlineTimer deadline(20000);
    // Each try waits up to 500 ms for a connection and then sleeps 50 ms, so a peer that never
    // listens is given up on after about 20 s.
    while (!deadline.hasExpired()) {
        // A peer that has exited, for example because the port was still held, is reported at once
        // instead of waiting out the deadline.
        if (m_process->state() != QProcess::Running) {
            *error = QStringLiteral("the TDS test peer ended at start (port %1)").arg(m_port);
            return false;
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (socket.waitForConnected(500)) {
            // abort closes the probe connection at once; the probe only showed that the port
            // accepts.
            socket.abort();
            return true;
        }
        QThread::msleep(50);
    }
    *error = QStringLiteral("the TDS test peer does not accept on port %1").arg(m_port);
    return false;
}

void TdsPeer::setEmulation(const QString& scriptName)
{
    // Only the absolute path is stored; start() puts it before the peer's path at the next start.
    m_emulation = QFileInfo(QStringLiteral(NV_SOURCE_DIR "/tests/support/") + scriptName).absoluteFilePath();
}

void TdsPeer::stop()
{
    if (!m_process)
        return;
    // kill ends the process without giving it a chance to clean up, as a crashed server would; the
    // wait is bounded at 10 s.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(10000);
    }
    // With m_process reset, a second stop() returns at once, so both the destructor and start()
    // may call it.
    m_process.reset();
}

QString TdsPeer::server() const
{
    return QStringLiteral("127.0.0.1,%1").arg(m_port);
}

bool TdsPeer::createDatabase(const QString& name, const QStringList& statements, QString* error)
{
    // A UUID-based connection name keeps repeated calls from colliding in Qt's table of named
    // connections.
    const QString connection = QStringLiteral("tds-peer-setup-") + QUuid::createUuid().toString(QUuid::Id128);
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        // This writes the SQLite file the peer keeps database `name` in, without going through
        // TDS; an existing file is opened and added to.
        db.setDatabaseName(databaseFile(name));
        ok = db.open();
        QSqlQuery query(db);
        for (const QString& statement : statements) {
            // After an open failure or a failing statement, the remaining statements are skipped.
            if (!ok)
                break;
            ok = query.exec(statement);
            // Only the first failing statement is recorded, because the loop stops right after it.
            if (!ok && error)
                *error = statement + QStringLiteral(": ") + query.lastError().text();
        }
        // An open failure leaves the error unset in the loop, so the database's own error is used.
        if (!ok && error && error->isEmpty())
            *error = db.lastError().text();
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

bool TdsPeer::createGoodsShop(QString* error)
{
    return createDatabase(QStringLiteral("Shop"),
                          {QStringLiteral("create table goods(id int primary key, name nvarchar(20))"),
                           QStringLiteral("insert into goods values(1, 'tea')")},
                          error);
}

QString TdsPeer::databaseFile(const QString& name) const
{
    // For example, "Shop" gives Shop.db inside the temporary folder.
    return m_dir.filePath(name + QStringLiteral(".db"));
}

QString TdsPeer::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("peer.log")));
    // There is no log before the peer has written one, so the result is empty then.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void TdsPeer::selectInConnectSettings() const
{
    // The settings are reset first so that no field set by an earlier test survives into this one.
    resetConnectSettings();
    ConnectRec.UserSqlType = QStringLiteral("mssql");
    ConnectRec.SqlConWay = 0;
    ConnectRec.TimeOut = 10;
    ConnectRec.Server = server();
    ConnectRec.User = m_user;
    ConnectRec.Pass = m_password;
}

} // namespace nv::test
