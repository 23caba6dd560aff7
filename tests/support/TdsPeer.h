// The TDS test peer for tests of the SQL Server road: a stand-in SQL Server written in Python that
// keeps each database in a SQLite file (tds_peer.py, outside this tree). It is started on a free
// port of 127.0.0.1 with a temporary folder of databases and stopped by its process id; it can be
// stopped and started again on the same port, as a restarted server.
//
// Where the script is: NVSOFT_TDS_PEER, else ../shared/tds-peer/tds_peer.py beside the source tree.
// Without it the tests that need the peer itself skip, naming the path.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace nv::test {

class TdsPeer
{
public:
    // The script, or empty when it is not there.
    static QString script();
    // Where the script was looked for, for a skip message.
    static QString scriptLookedFor();

    explicit TdsPeer(QString user = QStringLiteral("sa"), QString password = QStringLiteral("secret"));
    ~TdsPeer();
    TdsPeer(const TdsPeer&) = delete;
    TdsPeer& operator=(const TdsPeer&) = delete;

    // A test's own addition to what the peer emulates: a script of tests/support that is started in
    // the peer's place with the peer's path as its first argument, and loads the peer (for example
    // "tds_peer_closer.py"). Takes effect at the next start.
    void setEmulation(const QString& scriptName);

    // Starts the peer (on the port of the last start, if any) and waits until it accepts connections.
    bool start(QString* error);
    // Stops it by its process id and waits for it to end.
    void stop();

    quint16 port() const { return m_port; }
    // "127.0.0.1,PORT", the form of [DataBase] Server.
    QString server() const;
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    // Creates (or adds to) database `name` with the statements run in it directly.
    bool createDatabase(const QString& name, const QStringList& statements, QString* error = nullptr);
    // Creates database "Shop" with a table goods(id int primary key, name nvarchar(20)) that holds
    // (1, 'tea'): the small database of the tests of callers' texts.
    bool createGoodsShop(QString* error);
    // The SQLite file that holds database `name` (a test may lock it, as another session's open
    // transaction would, or read what was stored).
    QString databaseFile(const QString& name) const;
    // The peer's log: each batch it was sent, each RPC, each error.
    QString log() const;
    // Points the process's connection settings at the peer, as a Sys.ini naming it would: SQL Server
    // with the peer's login (SqlConWay 0) and a time-out of 10 s; everything else at its default.
    void selectInConnectSettings() const;

private:
    QString m_user;
    QString m_password;
    QString m_emulation; // a script's path, or empty
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

} // namespace nv::test
