// The communication server's class: the command dispatcher of Call, and Print; see TNvsoftTransRdm.h.
#include "transserver/TNvsoftTransRdm.h"

#include "comserver/AppServerMethods.h"
#include "comserver/Channel.h"
#include "comserver/VariantConversion.h"
#include "foundation/core/AnsiText.h"
#include "foundation/core/Variant.h"
#include "transserver/CallCodes.h"
#include "transserver/CallRecords.h"
#include "transserver/PrintError.h"
#include "transserver/TransIdentity.h"
#include "transserver/TransServerLog.h"
#include "transserver/VariantHelpers.h"

namespace nv::trans {

namespace {

using com::ParamKind;
using com::VarType;

// Every parameter is declared with the Variant type, so the parameters differ only in name and
// direction.
com::ParamInfo param(const char* name, ParamKind kind)
{
    return com::ParamInfo{QString::fromLatin1(name), VarType::Variant, kind};
}

// The application-server methods go in first, then Call and Print under their fixed DISPIDs. The
// lambdas read `a` by position, so the order of the ParamInfo lists must match the argument order
// of Call and Print.
std::unique_ptr<com::DispatchTable> makeTable()
{
    auto table = std::make_unique<com::DispatchTable>(kInterfaceName, kIid);
    com::addAppServerMethods(
        *table, [](com::DispatchObject& o) -> com::AppServer& { return static_cast<TNvsoftTransRdm&>(o); });
    table->addMethod<TNvsoftTransRdm>(
        QStringLiteral("Call"), kCallDispId,
        {param("FunctionName", ParamKind::InOut), param("Header", ParamKind::InOut),
         param("Params", ParamKind::InOut), param("OptionalParams", ParamKind::InOut),
         param("ReturnData", ParamKind::Out), param("ErrorCode", ParamKind::Out)},
        [](TNvsoftTransRdm& self, QVariantList& a, com::CallContext& context) {
            // a[4] and a[5] bind to Call's non-const references, so what Call writes to ReturnData
            // and ErrorCode goes back as the out parameters. The empty QVariant is the method's
            // return value.
            self.Call(a[0], a[1], a[2], a[3], a[4], a[5], context);
            return QVariant();
        });
    table->addMethod<TNvsoftTransRdm>(QStringLiteral("Print"), kPrintDispId,
                                      {param("PrintText", ParamKind::In)},
                                      [](TNvsoftTransRdm& self, QVariantList& a, com::CallContext&) {
                                          self.Print(a[0]);
                                          return QVariant();
                                      });
    return table;
}

// An invalid variant or an empty string counts as empty. A non-string value such as the integer 0
// does not, and goes on to the text conversion.
bool isEmptyText(const QVariant& v)
{
    return !v.isValid() || (v.typeId() == QMetaType::QString && v.toString().isEmpty());
}

QString text(const QByteArray& ansi)
{
    return DecodeAnsi(ansi);
}

} // namespace

// The object's key and the connection keys come from the same server counter, so an in-process
// owner key never equals a connection's key.
TNvsoftTransRdm::TNvsoftTransRdm(std::shared_ptr<TransServer> server)
    : m_server(std::move(server)), m_key(m_server->newKey())
{
}

TNvsoftTransRdm::~TNvsoftTransRdm()
{
    // Removing and announcing the entries this object registered may throw. The exception is
    // caught and logged so that it does not leave the destructor.
    try {
        m_server->registrarGone(m_key, m_peer);
    } catch (const std::exception& e) {
        qCWarning(lcTransServer).noquote().nospace()
            << "NvsoftTransSrv: dropping the entries of " << m_peer << " failed: " << e.what();
    }
}

const com::DispatchTable& TNvsoftTransRdm::Table()
{
    // A function-local static is initialised once, and thread-safely, the first time any object
    // asks for its table.
    static const std::unique_ptr<com::DispatchTable> table = makeTable();
    return *table;
}

const com::DispatchTable& TNvsoftTransRdm::dispatchTable() const
{
    return Table();
}

std::uint64_t TNvsoftTransRdm::ownerKey(const com::CallContext& context)
{
    // For a call without a channel (in process), the object is its own owner.
    if (!context.channel())
        return m_key;
    std::uint64_t key = m_connection.load();
    // Two threads may both see 0 here and both ask. connectionKey returns the existing key for a
    // known channel under its mutex, so both store the same value.
    if (key == 0) {
        key = m_server->connectionKey(context.channel());
        m_connection.store(key);
    }
    return key;
}

void TNvsoftTransRdm::Call(const QVariant& FunctionName, const QVariant& Header, const QVariant& Params,
                           const QVariant& OptionalParams, QVariant& ReturnData, QVariant& ErrorCode,
                           const com::CallContext& context)
{
    // These defaults are what every early return answers: ErrorCode CallUnknownError with an empty
    // ReturnData, unless a branch sets something else.
    ErrorCode = static_cast<int>(CallUnknownError);
    ReturnData = QString();
    if (isEmptyText(FunctionName)) {
        ErrorCode = static_cast<int>(CallEmptyName);
        return;
    }
    const TCallHeader header = TCallHeader::read(Header);
    QVariant name;
    if (com::Failed(com::VariantConversion::convert(FunctionName, VarType::BStr, name)))
        throw com::ComError(com::DISP_E_TYPEMISMATCH,
                            QStringLiteral("FunctionName cannot be converted to text"));
    // An unknown name returns with ErrorCode still CallUnknownError.
    const int index = LookupFunctionIndex(name.toString());
    if (index < 0)
        return;
    // The peer is taken from the first call that has a channel and kept afterwards.
    if (m_peer.isEmpty() && context.channel())
        m_peer = context.channel()->peer();

    TConnections& registry = m_server->OnlineRegistry();
    const std::uint64_t owner = ownerKey(context);
    const QByteArray user = header.user();
    // The caller as log lines name it; built only for a line that is written.
    const auto who = [&] {
        return QStringLiteral("%1 (%2)").arg(text(user),
                                             m_peer.isEmpty() ? QStringLiteral("in process") : m_peer);
    };
    // A user online through another connection is not this caller's to act as.
    auto refused = [&](const char* command) {
        const std::optional<std::uint64_t> userOwner = registry.ownerOf(user);
        if (!userOwner || *userOwner == owner)
            return false;
        m_server->log(QStringLiteral("refused %1 as %2: that user is online through another connection")
                          .arg(QLatin1String(command), who()),
                      true);
        return true;
    };

    switch (index) {
    case FnLogin: {
        const TCallPassword password = TCallPassword::read(Params);
        // The list starts with the caller and adds each other user's entries in registry order.
        // The caller's own entries only mark it online. Example: registry B, A, C with caller A
        // gives "A;B;C" and CallUserOnline.
        QByteArray list = user;
        bool online = false;
        for (const TConnection& entry : registry.Entries()) {
            if (entry.User == user)
                online = true;
            else
                list += ';' + entry.User;
        }
        ReturnData = text(list);
        if (online)
            ErrorCode = static_cast<int>(CallUserOnline);
        else
            ErrorCode =
                static_cast<int>(CheckUserPassword(user, password.password()) ? CallOk : CallLoginFailed);
        m_server->log(QStringLiteral("login of %1: %2").arg(who()).arg(ErrorCode.toInt()));
        return;
    }
    case FnFireEvent: {
        QVariant isServer;
        if (com::Failed(com::VariantConversion::convert(Params, VarType::Bool, isServer)))
            throw com::ComError(com::DISP_E_TYPEMISMATCH,
                                QStringLiteral("Params of fireevent cannot be converted to a Boolean"));
        TConnection entry;
        entry.User = user;
        entry.IP = header.ip();
        entry.IsServer = isServer.toBool();
        // The owner (the connection) and the registrar (this object) are kept apart. Logout
        // removes by owner, while releasing the object removes by registrar.
        entry.owner = owner;
        entry.registrar = m_key;
        entry.header = header.bytes;
        // Only objects of the caller's own connection can be called back.
        entry.CallbackObject = OptionalParams.typeId() == qMetaTypeId<nv::ObjectRef>() && context.channel()
                                   ? QVariant::fromValue(context.remoteObject(OptionalParams))
                                   : OptionalParams;
        switch (registry.Add(entry)) {
        case TConnections::AddResult::Added:
            break;
        case TConnections::AddResult::OnlineElsewhere:
            ErrorCode = static_cast<int>(CallUserOnline);
            m_server->log(
                QStringLiteral("refused fireevent of %1: that user is online through another connection")
                    .arg(who()),
                true);
            return;
        // A full owner answers CallUnknownError, unlike OnlineElsewhere, which answers
        // CallUserOnline.
        case TConnections::AddResult::OwnerFull:
            m_server->log(QStringLiteral("refused fireevent of %1: its connection has %2 entries already")
                              .arg(who())
                              .arg(TConnections::MaxEntriesPerOwner),
                          true);
            return;
        }
        // The row and the announcement follow only a successful Add. NotifyOthers skips every
        // entry of the same user, so the caller's other entries are not told.
        m_server->addRow(TOnlineRow::make(header, entry.IsServer));
        m_server->log(QStringLiteral("%1 is online").arg(who()));
        m_server->logFailures(registry.NotifyOthers(user, QStringLiteral("LoginNotify"), header.bytes),
                              QStringLiteral("LoginNotify"));
        ErrorCode = static_cast<int>(CallOk);
        return;
    }
    case FnLogout: {
        if (refused("logout"))
            return;
        // The row goes only if an entry of this owner was removed. Either way, the logout is
        // announced and answered with CallOk.
        if (registry.Remove(user, owner))
            m_server->removeRow(user);
        m_server->log(QStringLiteral("logout of %1").arg(who()));
        m_server->logFailures(registry.NotifyOthers(user, QStringLiteral("LogOutNotify"), header.bytes),
                              QStringLiteral("LogOutNotify"));
        ErrorCode = static_cast<int>(CallOk);
        return;
    }
    case FnSendMsg: {
        const TCallMessage message = TCallMessage::read(Params);
        if (refused("sendmsg"))
            return;
        // Find takes the target's first entry whichever connection owns it. An unknown target
        // returns CallUnknownError with no log line.
        const std::optional<TConnection> target = registry.Find(message.user());
        if (!target)
            return;
        const com::CallResult result =
            registry.NotifyClient(*target, QStringLiteral("RecvMsg"), message.forwardedFrom(header));
        // A failed delivery is logged and thrown with the callback's HRESULT, so the sender sees a
        // failing call rather than an ErrorCode.
        if (!result.succeeded()) {
            const QString why = QStringLiteral("RecvMsg from %1 to %2 (%3) failed: %4 %5")
                                    .arg(who(), text(target->User), text(target->IP),
                                         com::hResultText(result.hresult), result.error.description);
            m_server->log(why, true);
            throw com::ComError(result.hresult, why);
        }
        ErrorCode = static_cast<int>(CallOk);
        return;
    }
    case FnSendAllMsg: {
        const TCallMessage message = TCallMessage::read(Params);
        if (refused("sendallmsg"))
            return;
        const auto deliveries =
            registry.NotifyOthers(user, QStringLiteral("RecvMsg"), message.forwardedFrom(header));
        m_server->logFailures(deliveries, QStringLiteral("RecvMsg"));
        // CallOk needs at least one successful delivery. With no other users online, ErrorCode
        // stays CallUnknownError.
        for (const auto& d : deliveries)
            if (d.result.succeeded())
                ErrorCode = static_cast<int>(CallOk);
        return;
    }
    case FnHeart:
        if (refused("heart"))
            return;
        // Only an entry of this owner is marked. Without one, the answer stays CallUnknownError.
        if (registry.markHeartbeat(user, owner))
            ErrorCode = static_cast<int>(CallOk);
        return;
    case FnGetIp: {
        // getip has no ownership check, so any caller may look up any user. When the user is not
        // online, ReturnData is "*" and ErrorCode stays CallUnknownError.
        const TCallUserKey key = TCallUserKey::read(Params);
        if (const auto entry = registry.Find(key.user())) {
            ReturnData = text(entry->IP);
            ErrorCode = static_cast<int>(CallOk);
        } else {
            ReturnData = QStringLiteral("*");
        }
        return;
    }
    default:
        return; // the commands without effect
    }
}

void TNvsoftTransRdm::Print(const QVariant& PrintText)
{
    try {
        // A failure is logged to the operation log and rethrown, so the dispatch layer still
        // reports it to the caller.
        m_server->printer().Print(PrintText);
    } catch (const std::exception& e) {
        m_server->log(QStringLiteral("Print failed: %1").arg(QString::fromUtf8(e.what())), true);
        throw;
    }
}

} // namespace nv::trans
