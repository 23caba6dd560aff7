// The interface's dispatch table. Names, parameter names and DISPIDs are what late-bound clients rely
// on, letter for letter ("ApplyupdateMD", "Ddetla").
#include "dataserver/RdmDispatch.h"

#include <map>
#include <mutex>

namespace nv::dataserver {

namespace {

using com::ParamKind;
using com::VarType;
using Args = QVariantList;

com::ParamInfo in(const char* name, VarType type)
{
    return com::ParamInfo{QString::fromLatin1(name), type, ParamKind::In};
}
com::ParamInfo out(const char* name, VarType type)
{
    return com::ParamInfo{QString::fromLatin1(name), type, ParamKind::Out};
}
com::ParamInfo inOut(const char* name)
{
    return com::ParamInfo{QString::fromLatin1(name), VarType::Variant, ParamKind::InOut};
}
com::ParamInfo ret(const char* name, VarType type)
{
    return com::ParamInfo{QString::fromLatin1(name), type, ParamKind::RetVal};
}

QString s(const QVariant& v)
{
    return v.toString();
}
int i(const QVariant& v)
{
    return v.toInt();
}

std::unique_ptr<com::DispatchTable> makeTable(const ServerBuild& build)
{
    auto table = std::make_unique<com::DispatchTable>(build.interfaceName, build.iid);
    using O = RdmObject;
    using Ctx = com::CallContext;
    constexpr auto V = VarType::Variant;
    constexpr auto B = VarType::BStr;
    constexpr auto I = VarType::Int32;
    constexpr auto Bool = VarType::Bool;

    // The application server's provider operations.
    table->addMethod<O>("AS_ApplyUpdates", 20000000,
                        {in("ProviderName", B), in("Delta", V), in("MaxErrors", I), out("ErrorCount", I),
                         inOut("OwnerData"), ret("Result", V)},
                        [](O& o, Args& a, Ctx&) {
                            int errorCount = 0;
                            const QVariant r =
                                o.rdm().AS_ApplyUpdates(s(a[0]), a[1], i(a[2]), errorCount, a[4]);
                            a[3] = errorCount;
                            return r;
                        });
    table->addMethod<O>("AS_GetRecords", 20000001,
                        {in("ProviderName", B), in("Count", I), out("RecsOut", I), in("Options", I),
                         in("CommandText", B), inOut("Params"), inOut("OwnerData"), ret("Result", V)},
                        [](O& o, Args& a, Ctx&) {
                            int recsOut = 0;
                            const QVariant r = o.rdm().AS_GetRecords(s(a[0]), i(a[1]), recsOut, i(a[3]),
                                                                     s(a[4]), a[5], a[6]);
                            a[2] = recsOut;
                            return r;
                        });
    table->addMethod<O>("AS_DataRequest", 20000002, {in("ProviderName", B), in("Data", V), ret("Result", V)},
                        [](O& o, Args& a, Ctx&) { return o.rdm().AS_DataRequest(s(a[0]), a[1]); });
    table->addMethod<O>("AS_GetProviderNames", 20000003, {ret("Result", V)},
                        [](O& o, Args&, Ctx&) { return o.rdm().AS_GetProviderNames(); });
    table->addMethod<O>("AS_GetParams", 20000004,
                        {in("ProviderName", B), inOut("OwnerData"), ret("Result", V)},
                        [](O& o, Args& a, Ctx&) { return o.rdm().AS_GetParams(s(a[0]), a[1]); });
    table->addMethod<O>(
        "AS_RowRequest", 20000005,
        {in("ProviderName", B), in("Row", V), in("RequestType", I), inOut("OwnerData"), ret("Result", V)},
        [](O& o, Args& a, Ctx&) { return o.rdm().AS_RowRequest(s(a[0]), a[1], i(a[2]), a[3]); });
    table->addMethod<O>("AS_Execute", 20000006,
                        {in("ProviderName", B), in("CommandText", B), inOut("Params"), inOut("OwnerData")},
                        [](O& o, Args& a, Ctx&) {
                            o.rdm().AS_Execute(s(a[0]), s(a[1]), a[2], a[3]);
                            return QVariant();
                        });

    // The system's eight operations.
    table->addMethod<O>("GetLargeData", 301,
                        {in("DBName", B), in("CmdStr", B), in("Rcount", I), ret("Rvalue", V)},
                        [](O& o, Args& a, Ctx&) { return o.rdm().GetLargeData(s(a[0]), s(a[1]), i(a[2])); });
    table->addMethod<O>("ExecSql", 302, {in("DBName", B), in("CmdStr", B), ret("Rvalue", Bool)},
                        [](O& o, Args& a, Ctx&) { return QVariant(o.rdm().ExecSql(s(a[0]), s(a[1]))); });
    table->addMethod<O>("GetServerTime", 303, {ret("Rvalue", B)},
                        [](O& o, Args&, Ctx&) { return QVariant(o.rdm().GetServerTime()); });
    table->addMethod<O>("ExecCn", 304, {in("DBName", B), in("CmdStr", B), ret("Rvalue", Bool)},
                        [](O& o, Args& a, Ctx&) { return QVariant(o.rdm().ExecCn(s(a[0]), s(a[1]))); });
    table->addMethod<O>("ApplyUpdateDelta", 305,
                        {in("DBName", B), in("Delta", V), in("TableName", B), in("KeyField", B),
                         in("UserCode", B), in("PcName", B), ret("Rvalue", Bool)},
                        [](O& o, Args& a, Ctx&) {
                            return QVariant(
                                o.rdm().ApplyUpdateDelta(s(a[0]), a[1], s(a[2]), s(a[3]), s(a[4]), s(a[5])));
                        });
    table->addMethod<O>("ApplyupdateMD", 306,
                        {in("DBName", B), in("Mdelta", V), in("MtableName", B), in("MkeyField", B),
                         in("Ddetla", V), in("DtableName", B), in("DkeyField", B), in("UserCode", B),
                         in("PcName", B), ret("Rvalue", Bool)},
                        [](O& o, Args& a, Ctx&) {
                            return QVariant(o.rdm().ApplyupdateMD(s(a[0]), a[1], s(a[2]), s(a[3]), a[4],
                                                                  s(a[5]), s(a[6]), s(a[7]), s(a[8])));
                        });
    table->addMethod<O>("GetLoginUserInfo", 307, {ret("Rvalue", B)},
                        [](O& o, Args&, Ctx&) { return QVariant(o.rdm().GetLoginUserInfo()); });
    table->addMethod<O>(
        "UpPosXsData_List", 308, {in("DBName", B), in("ValueList", V), ret("Ret", Bool)},
        [](O& o, Args& a, Ctx&) { return QVariant(o.rdm().UpPosXsData_List(s(a[0]), a[1])); });
    return table;
}

} // namespace

const com::DispatchTable& RdmDispatchTable(const ServerBuild& build)
{
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<com::DispatchTable>> tables;
    std::lock_guard lock(mutex);
    auto& table = tables[build.iid];
    if (!table)
        table = makeTable(build);
    return *table;
}

} // namespace nv::dataserver
