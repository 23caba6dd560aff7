// What the server tells its status form: a row for each registry entry added, the first row of a user
// removed. Called on the calling client's thread; the form moves the change to its own thread.
#pragma once

#include "transserver/CallRecords.h"

namespace nv::trans {

class OnlineView
{
public:
    virtual ~OnlineView() = default;
    virtual void AddOnlineUser(const TOnlineRow& row) = 0;
    // `user` is the 20-byte user field (up to its first zero byte).
    virtual void RemoveOnlineUser(const QByteArray& user) = 0;
};

} // namespace nv::trans
