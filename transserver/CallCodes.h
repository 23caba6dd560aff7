// The result codes a call leaves in ErrorCode, their texts (the server's own names for them: clients
// receive only the number), and the command table of Call with its case-blind look-up.
#pragma once

#include <QString>

#include <array>

namespace nv::trans {

enum CallResultCode
{
    CallOk = 0,
    CallUnknownError = 1,
    CallEmptyName = 2,
    CallLoginFailed = 3,
    CallRegisterFailed = 4,
    CallUserOnline = 5,
    CallWrongPassword = 6,
    CallFriendAdded = 7
};

extern const std::array<QString, 8> CallResultTexts;
// The text of a code; a code outside 0 and 2-7 gives that of 1.
QString GetCallErrorText(int code);

enum CallFunction
{
    FnLogin = 0,
    FnFireEvent = 1,
    FnLogout = 2,
    FnSendMsg = 3,
    FnSendAllMsg = 4,
    FnHeart = 8,
    FnGetIp = 9
};

// "login" to "unpublishedserver", 22 rows.
extern const std::array<QString, 22> CallFunctionNames;
// The row whose name equals `name` with its ASCII letters lower-cased, or -1.
int LookupFunctionIndex(const QString& name);

} // namespace nv::trans
