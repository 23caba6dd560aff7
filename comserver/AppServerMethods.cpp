// The provider operations' dispatch entries; names and parameter names are what clients rely on.
#include "comserver/AppServerMethods.h"

namespace nv::com {

namespace {

ParamInfo in(const char* name, VarType type)
{
    return ParamInfo{QString::fromLatin1(name), type, ParamKind::In};
}
ParamInfo out(const char* name, VarType type)
{
    return ParamInfo{QString::fromLatin1(name), type, ParamKind::Out};
}
// In-out parameters are always typed Variant.
ParamInfo inOut(const char* name)
{
    return ParamInfo{QString::fromLatin1(name), VarType::Variant, ParamKind::InOut};
}
ParamInfo ret(const char* name, VarType type)
{
    return ParamInfo{QString::fromLatin1(name), type, ParamKind::RetVal};
}

} // namespace

// Registers each operation under its name and DISPID with its parameter list and a handler. The
// argument list `a` holds the In, Out and InOut parameters by position in that list, and the
// RetVal is the handler's return value, so each lambda's indices must follow its parameter order.
// `server` is captured by value, so the handlers keep their own copy after this function returns.
void addAppServerMethods(DispatchTable& table, AppServerOf server)
{
    using Args = QVariantList;
    constexpr auto V = VarType::Variant;
    constexpr auto B = VarType::BStr;
    constexpr auto I = VarType::Int32;
    // toString and toInt convert loosely; a non-numeric integer argument becomes 0.
    auto s = [](const QVariant& v) { return v.toString(); };
    auto i = [](const QVariant& v) { return v.toInt(); };

    table.add("AS_ApplyUpdates", 20000000,
              {in("ProviderName", B), in("Delta", V), in("MaxErrors", I), out("ErrorCount", I),
               inOut("OwnerData"), ret("Result", V)},
              [=](DispatchObject& o, Args& a, CallContext&) {
                  int errorCount = 0;
                  // ErrorCount starts at 0 and is copied into its slot only after the call
                  // returns. OwnerData is passed as the list element itself, so the callee's
                  // change lands in the argument list.
                  const QVariant r = server(o).AS_ApplyUpdates(s(a[0]), a[1], i(a[2]), errorCount, a[4]);
                  a[3] = errorCount;
                  return r;
              });
    table.add("AS_GetRecords", 20000001,
              {in("ProviderName", B), in("Count", I), out("RecsOut", I), in("Options", I),
               in("CommandText", B), inOut("Params"), inOut("OwnerData"), ret("Result", V)},
              [=](DispatchObject& o, Args& a, CallContext&) {
                  // RecsOut sits at a[2], between Count and Options, matching the parameter order
                  // declared above.
                  int recsOut = 0;
                  const QVariant r =
                      server(o).AS_GetRecords(s(a[0]), i(a[1]), recsOut, i(a[3]), s(a[4]), a[5], a[6]);
                  a[2] = recsOut;
                  return r;
              });
    table.add(
        "AS_DataRequest", 20000002, {in("ProviderName", B), in("Data", V), ret("Result", V)},
        [=](DispatchObject& o, Args& a, CallContext&) { return server(o).AS_DataRequest(s(a[0]), a[1]); });
    // Takes no arguments; the list is unused.
    table.add("AS_GetProviderNames", 20000003, {ret("Result", V)},
              [=](DispatchObject& o, Args&, CallContext&) { return server(o).AS_GetProviderNames(); });
    table.add(
        "AS_GetParams", 20000004, {in("ProviderName", B), inOut("OwnerData"), ret("Result", V)},
        [=](DispatchObject& o, Args& a, CallContext&) { return server(o).AS_GetParams(s(a[0]), a[1]); });
    table.add(
        "AS_RowRequest", 20000005,
        {in("ProviderName", B), in("Row", V), in("RequestType", I), inOut("OwnerData"), ret("Result", V)},
        [=](DispatchObject& o, Args& a, CallContext&) {
            return server(o).AS_RowRequest(s(a[0]), a[1], i(a[2]), a[3]);
        });
    table.add("AS_Execute", 20000006,
              {in("ProviderName", B), in("CommandText", B), inOut("Params"), inOut("OwnerData")},
              [=](DispatchObject& o, Args& a, CallContext&) {
                  server(o).AS_Execute(s(a[0]), s(a[1]), a[2], a[3]);
                  // AS_Execute declares no RetVal, so the handler returns an empty variant.
                  return QVariant();
              });
}

} // namespace nv::com
