// The message table and the language lookup; see MessageTable.h.
#include "foundation/texts/MessageTable.h"

#include "foundation/core/AppDir.h"
#include "foundation/core/ConnectSettings.h"
#include "foundation/core/FileError.h"
#include "foundation/core/SettingsFile.h"
#include "foundation/texts/TextsLog.h"

#include <mutex>

namespace nv {

namespace {

// Line breaks of these texts are a lone carriage return, as the point-of-sale programs print them.
const char* const BuiltIn[][2] = {
    {"NetStateOk", "网络状态：联网"},
    {"NetStateNot", "网络状态：断网"},
    {"SaleState2", "销售状态：退货"},
    {"Mess_Xsh", "取日始日终错误！AddXSh"},
    {"Mess_NotData", "没有数据！"},
    {"Mess_InputError", "输入错误，请重新输入！"},
    {"Mess_DiscError", "折扣输入错误！"},
    {"Mess_DataError", "数据错误！"},
    {"Mess_NotNetStock", "断网状态下不能查询库存！"},
    {"Mess_PayTs1", "付款金额不足，请继续付款！"},
    {"Mess_PayTs2", "找零金额不能大于现金付款金额！"},
    {"Mess_PayTs3", "储值卡余额不足！"},
    {"Mess_PayTs4", "是否确认结帐？"},
    {"Mess_PayTs5", "在第 %s 条插入总店服务器销售表错误,传为<断网数据> "},
    {"Mess_PayTs6", "系统已结帐完毕，请按任意健．．．\r\r赠送礼券: %f 元  "},
    {"Mess_PayTs6", "赠送礼券: %f 元  不送券金额：%f 元"},
    {"Mess_PayTs7", "付款方式错误！"},
    {"Mess_PayTs8", " "},
    {"Mess_PayTs9", "请输入付款金额！"},
    {"Mess_PayTs10", "系统不允许欠款销售！\r\r请重输入。。。"},
    {"Mess_PayTs11", "该付款方式不允许找零！"},
    {"Mess_PayTs12", "你已超出你的最大的优惠金额〖%s〗，是否使用其他用户？"},
    {"Mess_PayTs13", "会员卡已过期！"},
    {"Mess_IsSaleGoods", "该商品已停止销售！"},
    {"Mess_NotGoods", "没有此商品！"},
    {"Mess_LossData", "有断网数据未上传，请立即上传！"},
    {"Mess_LossData1", "有<%s>单销售数据未上传，请立即上传！"},
    {"Mess_Update1", "正在更新基础数据，请稍候．．．"},
    {"Mess_Update2", "基础数据更新完毕！"},
    {"Mess_Update3", "正在上传销售数据，请稍候．．．"},
    {"Mess_Update4", "销售数据上传完毕！"},
    {"Mess_OtherStockUpData", "其他门店正在上传数据，请稍后再试！"},
    {"Mess_UpdataOk", "数据上传成功！"},
    {"Mess_UpdataNo", "数据上传失败！"},
    {"Mess_UpdateTs", "是否更新本地基础数据？"},
    {"Mess_IsGoods", "商品已存在！"},
    {"Mess_ZeroError", "数量不能为零！"},
    {"Mess_ZeroError1", "金额不能为零！"},
    {"Mess_NoSaleState", "当前不是销售状态！"},
    {"Mess_GoodsNotDsic", "该商品不允许打折！"},
    {"Mess_LossNetVip", "断网状态下不能使用会员卡！"},
    {"Print_Title1", "欢迎光临"},
    {"Print_Title2", "谢谢惠顾"},
    {"Print_Title3", "请保留小票，以便查询"},
    {"Print_Title4", "欢迎再次光临"},
    {"Print_Machine", "机号:"},
    {"Print_Oper", "收银员:"},
    {"print_yyy", "营业员:"},
    {"Print_Flow", "流水号:"},
    {"Print_Time", "时间:"},
    {"Print_Vip", "会员:"},
    {"Print_cust", "顾客:"},
    {"Print_VipNo", "会员卡号:"},
    {"Print_LevelSum", "累计积分:"},
    {"Print_VipDiscount", "会员折扣:"},
    {"Print_Level", "本次积分:"},
    {"Print_VipName", "会员姓名:"},
    {"Print_Czk", "储值卡:"},
    {"Print_CZKNo", "储值卡号:"},
    {"Print_Qty", "数量:"},
    {"Print_CzkDisc", "储值卡折扣:"},
    {"Print_CZKye", "储值卡余额:"},
    {"PrintCZKName", "持卡人:"},
    {"Print_SaleQty", "销售数量:"},
    {"Print_ys", "应收:"},
    {"Print_DiscAmt", "优惠金额:"},
    {"Print_Drink", "饮品:"},
    {"Print_CustDetail", "付款明细:"},
    {"Print_CustAmt", "实收:"},
    {"Print_Zero", "找零:"},
    {"Print_Gifi", "赠品:"},
    {"print_PayZero", "抹零:"},
    {"print_Payss", "实付:"},
    {"Mess_Oper_date", "营业日期："},
    {"Mess_CurrDataBase", "当前帐套：["},
    {"Mess_LoadBase", "系统已经连接上服务器，为了断网可以正常使用，\r\r建议即时更新本地基础数据。"},
    {"Mess_SystemExit", "是否退出系统？"},
    {"Mess_BigBarcode", "此条码为大包装条码，将转换为 %s个小包装（条码：%s 单价：%s元） "},
    {"Mess_LoadData12", "正在装载商品资料．．．"},
    {"Mess_LoadData13", "正在装载会员资料．．．"},
    {"Mess_LoadData14", "正在装载付款方式．．．"},
    {"Login_Mess1", "本地的系统日期与远程服务器的日期不同，请核对！\r系统将自动改成与服务器时间同步！"},
    {"Login_Mess2", "系统远程服务器连接OK,请输入工号与密码登陆"},
    {"Login_Mess3", "系统处于断网状态,请输入工号与密码登陆"},
    {"Login_Mess4", "系统远程服务器连接OK,请输入工号与密码登陆"},
    {"Login_Mess5", "系统处于断网状态,请输入工号与密码登陆"},
    {"Login_Mess6", "工号或密码错误，请重新输入！"},
    {"Login_Mess7", "该用户已在其他机器登录！"},
    {"Login_Mess8", "该用户已停用，请与管理员联系！"},
};

// The loaded table and caption, guarded by one mutex: LoadMessages replaces them and each reader
// returns a copy taken under the lock.
struct TableState
{
    std::mutex mutex;
    QList<MessageEntry> entries;
    QString printHandCaption;
};

TableState& State()
{
    // Built on first use, so the table exists, empty, before LoadMessages runs.
    static TableState state;
    return state;
}

// A one-shot read that gives the default, with a log line, when the file cannot be read or created:
// a language file out of reach must not keep a program from starting.
QString readOrDefault(const QString& file, const QString& section, const QString& key,
                      const QString& defaultText)
{
    // Only FileError is turned into the default; any other exception leaves this function.
    try {
        return ReadIniString(file, section, key, defaultText);
    } catch (const FileError& error) {
        // The log line names the key and the file error's own text.
        qCWarning(lcTexts).noquote() << "using the built-in text of" << key << "-" << error.what();
        return defaultText;
    }
}

} // namespace

QString GetLangMessage(const QString& key, const QString& defaultText)
{
    // The comparison is exact, so a LanguageName of "english" with MessagesFromIni off gives
    // defaultText without touching the file.
    if (LanguageName != QLatin1String("English") && !MessagesFromIni)
        return defaultText;
    // The language file is read afresh on every call; the table keeps its texts only because
    // LoadMessages calls this once per entry.
    return readOrDefault(appFile(QStringLiteral("StringRes.ini")), QStringLiteral("Message"), key,
                         defaultText);
}

QString GetLangMessage(const QString& key)
{
    TableState& state = State();
    // The lock also covers the scan, so LoadMessages cannot swap the list in the middle of the
    // loop.
    std::lock_guard lock(state.mutex);
    for (const MessageEntry& entry : std::as_const(state.entries)) {
        // A linear scan that returns the first match, so for the doubled "Mess_PayTs6" key the
        // first of its two entries answers; an empty table, before LoadMessages, gives an empty
        // text.
        if (entry.key.compare(key, Qt::CaseInsensitive) == 0)
            return entry.text;
    }
    return QString();
}

QList<MessageEntry> builtInMessages()
{
    QList<MessageEntry> entries;
    // Sized from the built-in array, so adding a row needs no other change here.
    entries.reserve(std::size(BuiltIn));
    for (const auto& [key, text] : BuiltIn)
        entries.append({QString::fromUtf8(key), QString::fromUtf8(text), QString()});
    return entries;
}

void LoadMessages()
{
    // The caption is read before the table and stored with it under the same lock.
    const QString caption = readOrDefault(QString(), QStringLiteral("Kellum"),
                                          QStringLiteral("PrintHandCaption"), QStringLiteral("台号"));
    QList<MessageEntry> entries = builtInMessages();
    // Both "Mess_PayTs6" entries look up the same key: when StringRes.ini has it, both get that
    // one text; otherwise each keeps its own built-in text.
    for (MessageEntry& entry : entries)
        entry.text = GetLangMessage(entry.key, entry.builtIn);
    // The file reads above run without the lock; the finished list is swapped in at once, so a
    // reader never sees a half-filled table.
    TableState& state = State();
    std::lock_guard lock(state.mutex);
    state.printHandCaption = caption;
    // A second call replaces the whole table and the caption.
    state.entries = std::move(entries);
}

QList<MessageEntry> MessageTable()
{
    TableState& state = State();
    std::lock_guard lock(state.mutex);
    // Returns a copy, so callers can iterate it while another thread reloads.
    return state.entries;
}

QString PrintHandCaption()
{
    TableState& state = State();
    std::lock_guard lock(state.mutex);
    // Empty until LoadMessages has run.
    return state.printHandCaption;
}

} // namespace nv
