// Result codes and the command table; see CallCodes.h.
#include "transserver/CallCodes.h"

namespace nv::trans {

// A code's value is its index here, so code 3 reads row 3.
const std::array<QString, 8> CallResultTexts = {
    QStringLiteral("操作成功"),     QStringLiteral("未知错误"),
    QStringLiteral("函数名为空"),   QStringLiteral("登录失败"),
    QStringLiteral("注册失败"),     QStringLiteral("用户已在线"),
    QStringLiteral("原密码不正确"), QStringLiteral("你已经添加了这个朋友:"),
};

QString GetCallErrorText(int code)
{
    // Code 1, a negative code and any code above 7 all take row 1. For example, -1 and 8 both fall
    // through to the return below.
    if (code == 0 || (code >= 2 && code <= 7))
        return CallResultTexts[static_cast<std::size_t>(code)];
    return CallResultTexts[1];
}

// The row index is the CallFunction value: "heart" sits at 8 as FnHeart, and "getip" at 9 as
// FnGetIp. Reordering rows breaks these.
const std::array<QString, 22> CallFunctionNames = {
    QStringLiteral("login"),           QStringLiteral("fireevent"),
    QStringLiteral("logout"),          QStringLiteral("sendmsg"),
    QStringLiteral("sendallmsg"),      QStringLiteral("registernewuser"),
    QStringLiteral("getmembership"),   QStringLiteral("getonlinemember"),
    QStringLiteral("heart"),           QStringLiteral("getip"),
    QStringLiteral("getmemberdetail"), QStringLiteral("addmember"),
    QStringLiteral("addmemberres"),    QStringLiteral("getallonlinemember"),
    QStringLiteral("deletemember"),    QStringLiteral("updatemember"),
    QStringLiteral("updatepwd"),       QStringLiteral("getserver"),
    QStringLiteral("sendfile"),        QStringLiteral("sendfileres"),
    QStringLiteral("publishedserver"), QStringLiteral("unpublishedserver"),
};

namespace {

// Only ASCII letters fold: "LOGİN" (a dotted capital I) is no command. Compared in place, with no
// lower-cased copy of the name: this runs for every call.
bool equalsFoldingAscii(QStringView name, const QString& lowerCase)
{
    // Lengths are counted in UTF-16 units. "LOGİN" has the same length as "login", but İ is not
    // folded, so the comparison below fails on it.
    if (name.size() != lowerCase.size())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        char16_t c = name[i].unicode();
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + (u'a' - u'A'));
        if (c != lowerCase[i].unicode())
            return false;
    }
    return true;
}

} // namespace

// Scans the rows in order and returns the first match, so "FireEvent" gives 1. An empty or unknown
// name matches no row and gives -1.
int LookupFunctionIndex(const QString& name)
{
    for (std::size_t i = 0; i < CallFunctionNames.size(); ++i)
        if (equalsFoldingAscii(name, CallFunctionNames[i]))
            return static_cast<int>(i);
    return -1;
}

} // namespace nv::trans
