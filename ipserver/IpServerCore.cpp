// The IP server's start-up step, discovery cycle and mail check; see IpServerCore.h.
#include "ipserver/IpServerCore.h"

#include "foundation/core/AnsiText.h"
#include "foundation/core/AppDir.h"
#include "foundation/core/ConnectSettings.h"
#include "foundation/core/FileError.h"
#include "foundation/core/OperLog.h"
#include "foundation/core/ReplaceFile.h"
#include "foundation/core/SettingsFile.h"
#include "foundation/net/NvLib.h"
#include "ipserver/IpServerLog.h"
#include "ipserver/PublicAddress.h"
#include "ipserver/RegisterIp.h"
#include "ipserver/SystemEchoProber.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace nv::ip {

namespace {

const QString Ftp = QStringLiteral("Ftp");
const QString SameAddress = QStringLiteral("由于与之前得到的IP地址相同，服务终止.....");

// True for an empty text and for one made only of spaces and control characters, so "\r\n\t"
// counts as blank; the cycle asks the next source only while the address so far is blank.
bool isBlankText(const QString& s)
{
    for (const QChar c : s)
        if (c.unicode() > ' ')
            return false;
    return true;
}

// Each line is converted to the programs' code page and ended with CR LF, then the whole file
// under the application's "Log/" folder is replaced. The folder is created first so that a first
// run can write. Callers pass only names that pass isPlainFileName, which keeps the file inside
// that folder.
void writePublicationFile(const QString& name, const QStringList& lines)
{
    const QString file = appFile(QStringLiteral("Log/") + name + QStringLiteral(".txt"));
    QDir().mkpath(QFileInfo(file).absolutePath());
    QByteArray bytes;
    for (const QString& l : lines)
        bytes += EncodeAnsi(l) + "\r\n";
    replaceFileContents(file, bytes);
}

} // namespace

// m_ownProber is declared before m_prober, so get() is valid when m_prober is set. m_prober points
// either at the injected prober or at the owned SystemEchoProber. m_mailer is built from
// m_settings and m_log, both of which are declared, and so constructed, before it.
IpServerCore::IpServerCore(Deps deps)
    : m_ownProber(deps.prober ? nullptr : std::make_unique<SystemEchoProber>()),
      m_prober(deps.prober ? deps.prober : m_ownProber.get()), m_timers(deps.timers), m_log(deps.clock),
      m_sources(deps.adapters), m_mailer(m_settings, m_log), m_resolver(deps.resolver)
{
    // The relays test the public callbacks when they fire, not at construction, so the form may
    // set or replace onStatus, onTrayHint and onAttempt at any time.
    m_mailer.onStatus = [this](const QString& s) {
        if (onStatus)
            onStatus(s);
    };
    m_mailer.onTrayHint = [this](const QString& s) {
        if (onTrayHint)
            onTrayHint(s);
    };
    m_sources.onAttempt = [this](int n) {
        if (onAttempt)
            onAttempt(n);
    };
}

IpServerCore::IpServerCore() : IpServerCore(Deps()) {}

IpServerCore::~IpServerCore() = default;

// Clearing IntelIp means the first cycle cannot take the quick-echo shortcut, so it always
// discovers and publishes. Timer1Timer and TFTPTimer call this lazily when m_classIp is still
// null.
void IpServerCore::FormCreate()
{
    m_classIp = std::make_unique<TCLassIP>(*m_prober, m_resolver);
    WriteIniString(QString(), Ftp, QStringLiteral("IntelIp"), QString());
    m_trayOn = ReadIniBool(QString(), Ftp, QStringLiteral("IsIPDisServerIco"), false);
    m_mailer.trayOn = m_trayOn;
}

// The text goes to the operation log and to the view's log at warning level. A failure to save the
// log file is only sent to the logging category, so reporting never throws out of the catch
// handlers that call it.
void IpServerCore::reportError(const char* where, const QString& text)
{
    const QString message = QStringLiteral("%1: %2").arg(QLatin1String(where), text);
    // One line of the program's log (the view's line), and the operation log.
    WriteOperLog(QStringLiteral("Log\\"), QStringLiteral("NvIpServer: ") + message);
    m_log.AddLogLine(message, QtWarningMsg);
    try {
        m_log.writeFile();
    } catch (const std::exception& e) {
        qCWarning(lcIpServer).noquote().nospace() << "NvIpServer: " << e.what();
    }
}

// Each run clears the log and reloads the settings. A repeating timer starts only for a feature
// that is switched on, and its first run happens at once instead of after one interval.
void IpServerCore::Timer1Timer()
{
    if (!m_classIp)
        FormCreate();
    // Any exception ends the rest of start-up. For example, a bad SmtpPort thrown from Load means
    // that no timer starts and no mail is sent.
    try {
        IpLog::removeLeftovers();
        m_log.clear();
        m_log.writeFile();
        m_settings = IpServerSettings::Load();
        if (m_settings.AutoRegIp) {
            // With no IpTimers (for example in tests), the immediate run below is the only one.
            if (m_timers)
                m_timers->startDiscovery(IpServerSettings::discoveryIntervalMs(m_settings.RefTime));
            TFTPTimer();
        }
        // After this, the next cycle finds no mailed address, so it mails any address it obtains.
        WriteIniString(QString(), Ftp, QStringLiteral("IntelEmailIp"), QString());
        if (m_settings.IsOnlyLineEmail) {
            if (m_timers)
                m_timers->startEmail(1800000);
            TimerEmailTimer();
        }
        SendIpMail(QString());
    } catch (const std::exception& e) {
        reportError("start-up", QString::fromLocal8Bit(e.what()));
    }
}

// The exception is caught per cycle, so one failed cycle leaves the discovery timer running.
void IpServerCore::TFTPTimer()
{
    if (!m_classIp)
        FormCreate();
    try {
        cycle();
    } catch (const std::exception& e) {
        reportError("discovery cycle", QString::fromLocal8Bit(e.what()));
    }
}

void IpServerCore::TimerEmailTimer()
{
    try {
        m_mailer.TimerEmailTimer(*m_prober);
    } catch (const std::exception& e) {
        reportError("mail check", QString::fromLocal8Bit(e.what()));
    }
}

void IpServerCore::SendIpMail(const QString& ip)
{
    m_mailer.SendIpMail(ip);
}

QString IpServerCore::accepted(const QString& source, const QString& raw)
{
    const QString trimmed = raw.trimmed();
    QString why;
    if (trimmed.isEmpty() || isPublicIpv4(trimmed, &why))
        return trimmed;
    // A page may answer anything between its markers: the view shows a short, one-line sample.
    QString sample = trimmed.left(40);
    for (QChar& c : sample)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    if (trimmed.size() > sample.size())
        sample += QStringLiteral("...");
    m_log.AddLogLine(QStringLiteral("IP不可用（%1），来自%2：%3").arg(why, source, sample), QtWarningMsg);
    return {};
}

// Examples: "shop1" passes; "", "..", "a/b" and "a\\b" fail.
bool IpServerCore::isPlainFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    return true;
}

// The list always has four entries, so the posted data always has four lines.
QStringList IpServerCore::publicationLines(const QString& ip)
{
    const bool withDb = ReadIniBool(QString(), Ftp, QStringLiteral("IsPublishDbLogin"), false);
    return {ip, ConnectRec.IPPASS, withDb ? ConnectRec.DataBase : QString(),
            withDb ? ConnectRec.Pass : QString()};
}

void IpServerCore::cycle()
{
    m_log.clear();
    m_log.AddLogLine(QStringLiteral("动态IP名称：") + ConnectRec.IPName);
    m_log.AddLogLine(QStringLiteral("准备连接IP服务器。。。"));
    // IntelIp holds the last address that a host accepted; FormCreate clears it.
    const QString oldIp = ReadIniString(QString(), Ftp, QStringLiteral("IntelIp"), QString());

    QString newIp;
    try {
        // If the last published address still answers the echo, nothing is published. A mail goes
        // out only when that address differs from the last mailed one.
        if (!oldIp.isEmpty() && m_classIp->Ping(oldIp, 3, 20)) {
            if (m_settings.IsEmail) {
                const QString mailed =
                    ReadIniString(QString(), Ftp, QStringLiteral("IntelEmailIp"), QString());
                if (oldIp != mailed)
                    SendIpMail(oldIp);
            } else {
                m_log.AddLogLine(QStringLiteral("得到外网IP：") + oldIp);
                m_log.AddLogLine(SameAddress);
            }
            return;
        }
        // The settings choose the first source: the local adapters with NotLY on, the router only
        // when LYIP is set, and otherwise none, which falls through to the fallbacks.
        if (m_settings.NotLY) {
            newIp = accepted(QStringLiteral("本机网卡"), m_sources.GetLocalIpFromIpconfig());
            if (!newIp.isEmpty())
                m_log.AddLogLine(QStringLiteral("得到本机外网IP：") + newIp);
        } else if (!m_settings.LYIP.isEmpty()) {
            QString routerIp;
            m_sources.GetRouterWanIp(m_settings.LYIP, m_settings.LYUser, m_settings.LYPass,
                                     m_settings.LYIndexHtml, m_settings.LYIPFlag, routerIp);
            newIp = accepted(QStringLiteral("路由器"), routerIp);
            if (!newIp.isEmpty())
                m_log.AddLogLine(QStringLiteral("得到路由器外网IP：") + newIp);
        }
    } catch (const std::exception& e) {
        // An exception from the echo or the first source is only logged here; newIp is cleared so
        // that the fallbacks still run.
        qCWarning(lcIpServer).noquote().nospace() << "NvIpServer: first address source: " << e.what();
        newIp.clear();
    }

    // The fallbacks are tried in order (fixed script, background download, configured page), each
    // only while the result is still blank. A refused text comes back empty from accepted.
    if (isBlankText(newIp))
        newIp = accepted(QStringLiteral("IP查询脚本"), m_sources.GetIpFromFixedScript());
    if (isBlankText(newIp)) {
        // The lookup configuration is fetched only while no lookup URL is known.
        if (m_sources.IpLookupUrl.isEmpty())
            m_sources.LoadIpLookupConfigByFtp();
        QString viaDownload;
        m_sources.GetIpViaHTTPGet(viaDownload);
        newIp = accepted(QStringLiteral("后台下载"), viaDownload);
    }
    if (isBlankText(newIp))
        newIp = accepted(QStringLiteral("IP查询页面"), m_sources.GetIpFromConfiguredUrl());
    // IntelIp is left as it was, so the next cycle tries again from the start.
    if (isBlankText(newIp)) {
        m_log.AddLogLine(QStringLiteral("IP处理失败！"));
        return;
    }

    m_log.AddLogLine(QStringLiteral("得到外网IP：") + newIp);
    m_log.writeFile();

    // The address is mailed whenever it differs from the last mailed one, even when it equals
    // oldIp, for example after Timer1Timer has cleared IntelEmailIp.
    const QString mailed = ReadIniString(QString(), Ftp, QStringLiteral("IntelEmailIp"), QString());
    if (newIp != mailed && m_settings.IsEmail)
        SendIpMail(newIp);

    // IPName is the tray label, the local file name and the post's "filename" field, so it falls
    // back to the mail address.
    if (ConnectRec.IPName.isEmpty())
        ConnectRec.IPName = m_settings.EmailAddr;

    // This case happens when the echo failed but a source still reports the published address.
    if (newIp == oldIp) {
        m_log.AddLogLine(SameAddress);
        if (m_trayOn && onTrayHint)
            onTrayHint(QStringLiteral("动态IP服务器[") + ConnectRec.IPName + QStringLiteral("]--<") + newIp +
                       QStringLiteral(">"));
        return;
    }

    // With IsIPServer off, the address is logged and mailed but never published, and IntelIp is
    // not written.
    if (!ReadIniBool(QString(), Ftp, QStringLiteral("IsIPServer"), true)) {
        m_log.writeFile();
        return;
    }
    const QStringList lines = publicationLines(newIp);
    // An unusable name only skips the local file; publication to the hosts still goes ahead.
    if (isPlainFileName(ConnectRec.IPName)) {
        writePublicationFile(ConnectRec.IPName, lines);
    } else {
        const QString why = QStringLiteral("the name \"%1\" cannot be a file name in Log/; no file written")
                                .arg(ConnectRec.IPName);
        qCWarning(lcIpServer).noquote().nospace() << "NvIpServer: " << why;
        WriteOperLog(QStringLiteral("Log\\"), QStringLiteral("NvIpServer: ") + why);
    }
    m_log.AddLogLine(QStringLiteral("开始连接服务器。。。"));
    m_log.writeFile();

    // Example without the database login: ip, CR LF, password, CR LF, then two empty lines, each
    // ended with CR LF.
    QString data;
    for (const QString& l : lines)
        data += l + QStringLiteral("\r\n");
    const QStringList hosts = IpPublishHosts();
    // Every accepting host sets IntelIp to the same address; only this program writes the key, so
    // one durable write serves them all.
    bool written = false;
    // All three hosts are tried even after one accepts. hosts.value(i) yields an empty host when
    // the list is shorter, and RegisterIp refuses an empty host. If no host accepts, IntelIp keeps
    // its old value.
    for (int i = 0; i < 3; ++i) {
        const QString server = QStringLiteral("服务器%1").arg(i + 1);
        if (RegisterIp(hosts.value(i), data, ConnectRec.IPName)) {
            if (!written)
                WriteIniString(QString(), Ftp, QStringLiteral("IntelIp"), newIp);
            written = true;
            m_log.AddLogLine(server + QStringLiteral("--IP处理完成(Http)！新的IP：") + newIp);
        } else {
            m_log.AddLogLine(server + QStringLiteral("--IP处理失败(Http)！"));
        }
    }
    m_log.writeFile();
}

} // namespace nv::ip
