// The interface's dispatch table. Names, parameter names and DISPIDs are what late-bound clients rely
// on, letter for letter ("ApplyupdateMD", "Ddetla").
#include "dataserver/RdmDispatch.h"

#include "comserver/AppServerMethods.h"

#include <map>
#include <mutex>

namespace nv::dataserver {

namespace {

using com::ParamKind;
using com::VarType;
using Args = QVariantList;

// Parameter names are taken as Latin-1; In marks an input argument and RetVal the slot that
// carries the method's result.
com::ParamInfo in(const char* name, VarType type)
{
    return com::ParamInfo{QString::fromLatin1(name), type, ParamKind::In};
}
com::ParamInfo ret(const char* name, VarType type)
{
    return com::ParamInfo{QString::fromLatin1(name), type, ParamKind::RetVal};
}

// A variant that cannot convert yields an empty string or 0, not an error.
QString s(const QVariant& v)
{
    return v.toString();
}
int i(const QVariant& v)
{
    return v.toInt();
}

// Only the interface name and id come from the build; the method entries are the same for every
// build.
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
    com::addAppServerMethods(
        *table, [](com::DispatchObject& o) -> com::AppServer& { return static_cast<O&>(o).rdm(); });

    // The system's eight operations.
    table->addMethod<O>("GetLargeData", 301,
                        {in("DBName", B), in("CmdStr", B), in("Rcount", I), ret("Rvalue", V)},
                        [](O& o, Args& a, Ctx&) { return o.rdm().GetLargeData(s(a[0]), s(a[1]), i(a[2])); });
    // Arguments arrive in the order of the parameter list, so a[0] is DBName and a[1] CmdStr; the
    // bool result is wrapped in a QVariant.
    table->addMethod<O>("ExecSql", 302, {in("DBName", B), in("CmdStr", B), ret("Rvalue", Bool)},
                        [](O& o, Args& a, Ctx&) { return QVariant(o.rdm().ExecSql(s(a[0]), s(a[1]))); });
    table->addMethod<O>("GetServerTime", 303, {ret("Rvalue", B)},
                        [](O& o, Args&, Ctx&) { return QVariant(o.rdm().GetServerTime()); });
    table->addMethod<O>("ExecCn", 304, {in("DBName", B), in("CmdStr", B), ret("Rvalue", Bool)},
                        [](O& o, Args& a, Ctx&) { return QVariant(o.rdm().ExecCn(s(a[0]), s(a[1]))); });
    // Delta (a[1]) is passed on as the variant it came in as; the five text parameters are
    // converted with s.
    table->addMethod<O>("ApplyUpdateDelta", 305,
                        {in("DBName", B), in("Delta", V), in("TableName", B), in("KeyField", B),
                         in("UserCode", B), in("PcName", B), ret("Rvalue", Bool)},
                        [](O& o, Args& a, Ctx&) {
                            return QVariant(
                                o.rdm().ApplyUpdateDelta(s(a[0]), a[1], s(a[2]), s(a[3]), s(a[4]), s(a[5])));
                        });
    // The misspelt method and parameter names are part of the contract and must stay; Mdelta is
    // a[1] and Ddetla a[4], both left as variants.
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
    // Its result parameter is named Ret, not Rvalue like the others.
    table->addMethod<O>(
        "UpPosXsData_List", 308, {in("DBName", B), in("ValueList", V), ret("Ret", Bool)},
        [](O& o, Args& a, Ctx&) { return QVariant(o.rdm().UpPosXsData_List(s(a[0]), a[1])); });
    return table;
}

} // namespace

// Tables are cached by interface id, so the first build seen with an id fixes the interface name
// of that table.
const com::DispatchTable& rdmDispatchTable(const ServerBuild& build)
{
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<com::DispatchTable>> tables;
    std::lock_guard lock(mutex);
    // operator[] inserts an empty pointer on first use; if makeTable then throws, the entry stays
    // empty and the next call tries again.
    auto& table = tables[build.iid];
    if (!table)
        table = makeTable(build);
    // Entries are never removed and each owns its table, so the reference stays valid for the rest
    // of the process.
    return *table;
}

} // namespace nv::dataserver
