// The class clients create: INvsoftTransRdm, the seven provider operations (a server without
// providers), Call (DISPID 301) and Print (DISPID 302). Each client object belongs to one connection;
// everything shared lives in the TransServer. Call runs one command of the command table:
//
//   login       ReturnData := caller;other;other... (registry order); ErrorCode 5 when the caller is
//               online, else the credential check's 0 or 3. Registers nothing.
//   fireevent   registers the caller (Params: IsServer, OptionalParams: its callback object),
//               adds a form row, announces "LoginNotify" (the caller's 35 header bytes) to the others.
//   logout      removes the caller's own first entry and row, announces "LogOutNotify".
//   sendmsg     "RecvMsg" (sender's 20 user bytes + the 1000 body bytes) to the target's first entry.
//   sendallmsg  "RecvMsg" to every entry of another user; 0 when one delivery succeeded.
//   heart       marks the caller's own entry.      getip  ReturnData := the user's IP, else "*".
//   the 15 other names: nothing, ErrorCode 1.      an unknown name: ErrorCode 1.
//
// A user online through one connection belongs to it, whichever of the connection's objects
// registered it: from any other connection, fireevent of that user answers 5 and logout, heart,
// sendmsg and sendallmsg as that user are refused (ErrorCode 1). When the object goes (released, or
// its connection closed), the entries it registered go and are announced (TransServer).
#pragma once

#include "comserver/AppServer.h"
#include "comserver/CallContext.h"
#include "comserver/DispatchObject.h"
#include "comserver/DispatchTable.h"
#include "transserver/TransServer.h"

#include <atomic>
#include <memory>

namespace nv::trans {

class TNvsoftTransRdm : public com::DispatchObject, public com::AppServer
{
public:
    explicit TNvsoftTransRdm(std::shared_ptr<TransServer> server);
    ~TNvsoftTransRdm() override;

    const com::DispatchTable& dispatchTable() const override;
    static const com::DispatchTable& Table();

    // The method bodies; failures throw (the dispatch layer makes them failing HRESULTs).
    void Call(const QVariant& FunctionName, const QVariant& Header, const QVariant& Params,
              const QVariant& OptionalParams, QVariant& ReturnData, QVariant& ErrorCode,
              const com::CallContext& context);
    void Print(const QVariant& PrintText);

private:
    // The key of the caller's connection (this object's own key for in-process calls).
    std::uint64_t ownerKey(const com::CallContext& context);

    std::shared_ptr<TransServer> m_server;
    std::uint64_t m_key;                        // this object, the registrar of what it registers
    std::atomic<std::uint64_t> m_connection{0}; // its connection's key, learnt at the first call
    QString m_peer; // the connection's peer, for log lines (learnt at the first call)
};

} // namespace nv::trans
