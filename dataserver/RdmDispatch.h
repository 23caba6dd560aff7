// The dispatch side of the module's interface: the table of its fifteen operations with their names,
// parameter names and DISPIDs (the same for the module and the pooler; only the interface name and id
// differ between builds), and the callable object that carries an implementation.
#pragma once

#include "comserver/DispatchObject.h"
#include "comserver/DispatchTable.h"
#include "dataserver/RdmInterface.h"
#include "dataserver/ServerBuild.h"

#include <memory>

namespace nv::dataserver {

class RdmObject : public com::DispatchObject
{
public:
    RdmObject(const com::DispatchTable& table, std::shared_ptr<RdmInterface> implementation)
        : m_table(table), m_implementation(std::move(implementation))
    {
    }
    const com::DispatchTable& dispatchTable() const override { return m_table; }
    RdmInterface& rdm() { return *m_implementation; }

private:
    const com::DispatchTable& m_table;
    std::shared_ptr<RdmInterface> m_implementation;
};

// The table of the build's interface (made once per build, kept for the process).
const com::DispatchTable& rdmDispatchTable(const ServerBuild& build);

} // namespace nv::dataserver
