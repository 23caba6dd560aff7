// The servers' dispatch table as late-bound clients and their type libraries know it: every operation's
// DISPID, parameter names, order, types and directions, letter for letter, for each of the three
// builds. The expected table is written out here by hand; a client compiled against the old table
// calls by these numbers and names, so any difference is a break, not a detail.
#include "dataserver/RdmDispatch.h"
#include "dataserver/ServerBuild.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace nv::dataserver;
using nv::com::ParamKind;
using nv::com::VarType;

namespace {

// These names are the ones the expected lines use. A type outside the cases becomes "?", so its
// line matches none of the expected ones.
const char* typeText(VarType type)
{
    switch (type) {
    case VarType::Variant:
        return "Variant";
    case VarType::BStr:
        return "BSTR";
    case VarType::Int32:
        return "Int32";
    case VarType::Int64:
        return "Int64";
    case VarType::Bool:
        return "Boolean";
    case VarType::Double:
        return "Double";
    case VarType::Currency:
        return "Currency";
    case VarType::DateTime:
        return "DateTime";
    case VarType::Dispatch:
        return "Dispatch";
    }
    return "?";
}

// The prefix ends in a space so it joins the parameter name directly. In gives no prefix, so a
// plain input reads "DBName: BSTR".
const char* kindText(ParamKind kind)
{
    switch (kind) {
    case ParamKind::In:
        return "";
    case ParamKind::Out:
        return "out ";
    case ParamKind::InOut:
        return "in-out ";
    case ParamKind::RetVal:
        return "result ";
    }
    return "?";
}

// "301 GetLargeData(DBName: BSTR, ...) result Rvalue: Variant"
QStringList rendered(const nv::com::DispatchTable& table)
{
    // One line is rendered per method. The result parameter is moved out of the brackets to the
    // end, and a method without one ends in "none". For ExecSql this gives "302 ExecSql(DBName:
    // BSTR, CmdStr: BSTR) result Rvalue: Boolean".
    QStringList lines;
    for (const auto& method : table.methods()) {
        QStringList params;
        QString result = QStringLiteral("none");
        for (const auto& p : method.params) {
            const QString text = QStringLiteral("%1%2: %3").arg(kindText(p.kind), p.name, typeText(p.type));
            // If a method had more than one RetVal parameter, the last one would be the one shown.
            if (p.kind == ParamKind::RetVal)
                result = text;
            else
                params << text;
        }
        // The integer arg fills %1 first, and then the three strings fill %2, %3 and %4 in one
        // call.
        lines
            << QStringLiteral("%1 %2(%3) %4").arg(method.dispId).arg(method.name, params.join(", "), result);
    }
    // The lines are sorted, so the comparison does not depend on the order in which the table
    // lists its methods.
    lines.sort();
    return lines;
}

} // namespace

TEST(RdmDispatchKnown, EveryOperationKeepsItsDispidAndParameters)
{
    // Fifteen lines, one per method: the seven AS_ operations numbered from 20000000 and the eight
    // module operations numbered 301 to 308.
    const QStringList expected = {
        "20000000 AS_ApplyUpdates(ProviderName: BSTR, Delta: Variant, MaxErrors: Int32, out ErrorCount: "
        "Int32, "
        "in-out OwnerData: Variant) result Result: Variant",
        "20000001 AS_GetRecords(ProviderName: BSTR, Count: Int32, out RecsOut: Int32, Options: Int32, "
        "CommandText: BSTR, in-out Params: Variant, in-out OwnerData: Variant) result Result: Variant",
        "20000002 AS_DataRequest(ProviderName: BSTR, Data: Variant) result Result: Variant",
        "20000003 AS_GetProviderNames() result Result: Variant",
        "20000004 AS_GetParams(ProviderName: BSTR, in-out OwnerData: Variant) result Result: Variant",
        "20000005 AS_RowRequest(ProviderName: BSTR, Row: Variant, RequestType: Int32, in-out OwnerData: "
        "Variant) "
        "result Result: Variant",
        "20000006 AS_Execute(ProviderName: BSTR, CommandText: BSTR, in-out Params: Variant, in-out "
        "OwnerData: "
        "Variant) none",
        "301 GetLargeData(DBName: BSTR, CmdStr: BSTR, Rcount: Int32) result Rvalue: Variant",
        "302 ExecSql(DBName: BSTR, CmdStr: BSTR) result Rvalue: Boolean",
        "303 GetServerTime() result Rvalue: BSTR",
        "304 ExecCn(DBName: BSTR, CmdStr: BSTR) result Rvalue: Boolean",
        "305 ApplyUpdateDelta(DBName: BSTR, Delta: Variant, TableName: BSTR, KeyField: BSTR, UserCode: BSTR, "
        "PcName: BSTR) result Rvalue: Boolean",
        "306 ApplyupdateMD(DBName: BSTR, Mdelta: Variant, MtableName: BSTR, MkeyField: BSTR, Ddetla: "
        "Variant, "
        "DtableName: BSTR, DkeyField: BSTR, UserCode: BSTR, PcName: BSTR) result Rvalue: Boolean",
        "307 GetLoginUserInfo() result Rvalue: BSTR",
        "308 UpPosXsData_List(DBName: BSTR, ValueList: Variant) result Ret: Boolean",
    };
    // The same expected table must hold for each of the three builds, and SCOPED_TRACE names the
    // build in any failure.
    for (const ServerBuild* build : {&dataServerBuild(), &posServerBuild(), &misServerBuild()}) {
        SCOPED_TRACE(build->executable.toStdString());
        const auto& table = rdmDispatchTable(*build);
        const QStringList actual = rendered(table);
        // The size check catches extra methods, which the contains loop alone would miss.
        EXPECT_EQ(actual.size(), expected.size());
        for (const QString& line : expected)
            EXPECT_TRUE(actual.contains(line))
                << "missing or changed: " << line.toStdString() << "\nthe table has:\n"
                << actual.join('\n').toStdString();
        // Found by number as well as by name, as clients with a type library call.
        for (const auto& [name, id] : {std::pair{"GetLargeData", 301}, std::pair{"UpPosXsData_List", 308},
                                       std::pair{"AS_Execute", 20000006}, std::pair{"ApplyupdateMD", 306}})
            EXPECT_EQ(table.dispIdOf(QString::fromLatin1(name)), id) << name;
    }
}
