// Result codes and the command table; see CallCodes.h.
#include "transserver/CallCodes.h"

namespace nv::trans {

const std::array<QString, 8> CallResultTexts = {
    QStringLiteral("操作成功"),     QStringLiteral("未知错误"),
    QStringLiteral("函数名为空"),   QStringLiteral("登录失败"),
    QStringLiteral("注册失败"),     QStringLiteral("用户已在线"),
    QStringLiteral("原密码不正确"), QStringLiteral("你已经添加了这个朋友:"),
};

QString GetCallErrorText(int code)
{
    if (code == 0 || (code >= 2 && code <= 7))
        return CallResultTexts[static_cast<std::size_t>(code)];
    return CallResultTexts[1];
}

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

int LookupFunctionIndex(const QString& name)
{
    // Only ASCII letters fold: "LOGİN" (a dotted capital I) is no command.
    QString folded = name;
    for (QChar& c : folded)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    for (std::size_t i = 0; i < CallFunctionNames.size(); ++i)
        if (CallFunctionNames[i] == folded)
            return static_cast<int>(i);
    return -1;
}

} // namespace nv::trans
