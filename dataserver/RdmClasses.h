// The two classes a data exchange server serves, for one build: the module (creatable by itself, one
// instance per client creation) and the pooler (what clients normally create), both with the build's
// interface, plus the process-wide pool the poolers share. How module instances are made can be
// replaced (tests put slow or failing modules in the pool).
#pragma once

#include "comserver/ClassFactory.h"
#include "dataserver/RdmPooler.h"
#include "dataserver/ServerBuild.h"

#include <functional>
#include <memory>

namespace nv::dataserver {

struct RdmOptions
{
    PoolLimits limits;
    // Makes one module instance (a RemoteDataModule in the programs).
    std::function<std::unique_ptr<RdmInterface>()> makeModule;
};

class RdmClasses
{
public:
    RdmClasses(const ServerBuild& build, RdmOptions options);
    ~RdmClasses();

    const std::shared_ptr<com::ClassFactory>& moduleFactory() const { return m_module; }
    const std::shared_ptr<com::ClassFactory>& poolerFactory() const { return m_pooler; }
    RdmPool& pool() { return *m_pool; }

private:
    const ServerBuild& m_build;
    RdmOptions m_options;
    std::unique_ptr<RdmPool> m_pool;
    std::shared_ptr<com::ClassFactory> m_module;
    std::shared_ptr<com::ClassFactory> m_pooler;
};

} // namespace nv::dataserver
