// The small class the call benchmarks serve: "Add" of two integers, the cheapest late-bound call, so
// that what is measured is the road and not the work.
#pragma once

#include "comserver/DispatchObject.h"
#include "comserver/DispatchTable.h"

namespace nv::bench {

class BenchAdder : public nv::com::DispatchObject
{
public:
    const nv::com::DispatchTable& dispatchTable() const override
    {
        using namespace nv::com;
        static const DispatchTable table = [] {
            DispatchTable t(QStringLiteral("IAdder"),
                            QStringLiteral("{0BE4C7A1-0000-4000-8000-0000000000B2}"));
            t.addMethod<BenchAdder>(
                QStringLiteral("Add"), 1,
                {{"a", VarType::Int32}, {"b", VarType::Int32}, {"r", VarType::Int32, ParamKind::RetVal}},
                [](BenchAdder&, QVariantList& a, CallContext&) { return a[0].toInt() + a[1].toInt(); });
            return t;
        }();
        return table;
    }
};

} // namespace nv::bench
