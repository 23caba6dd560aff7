// The module and pooler classes of a build.
#include "dataserver/RdmClasses.h"

#include "dataserver/RdmDispatch.h"

#include <stdexcept>

namespace nv::dataserver {

// The build is held by reference and must outlive this object.
RdmClasses::RdmClasses(const ServerBuild& build, RdmOptions options)
    : m_build(build), m_options(std::move(options))
{
    // Both the pool and each module creation call this maker, so an empty one fails construction
    // before anything is built.
    if (!m_options.makeModule)
        throw std::logic_error("RdmClasses: no module maker");
    m_pool = std::make_unique<RdmPool>(m_options.makeModule, m_options.limits,
                                       PoolTexts{build.busyText, build.lockFailureText});
    // The table is kept for the process, so both create lambdas may refer to it after the
    // constructor returns.
    const com::DispatchTable& table = rdmDispatchTable(build);

    com::ClassInfo module;
    module.clsid = build.moduleClsid;
    module.className = build.moduleClass;
    module.description = build.moduleDoc;
    module.instancing = com::Instancing::MultiInstance;
    module.threading = com::ThreadingModel::Apartment;
    module.applicationServer = true;
    module.socketTransport = true;
    module.webTransport = true;
    module.create = [this, &table] {
        return std::make_shared<RdmObject>(table, std::shared_ptr<RdmInterface>(m_options.makeModule()));
    };
    m_module = std::make_shared<com::ClassFactory>(module);
    m_module->setProgIdPrefix(build.executable);

    com::ClassInfo pooler;
    pooler.clsid = build.poolerClsid;
    pooler.className = build.poolerClass;
    pooler.description = QString(); // the pooler coclass has no doc string
    pooler.instancing = com::Instancing::MultiInstance;
    pooler.threading = com::ThreadingModel::Free;
    pooler.socketTransport = true;
    pooler.webTransport = true;
    // Each pooler borrows from this one shared pool; the lambda holds this, so it needs this
    // object alive whenever it runs.
    pooler.create = [this, &table] {
        return std::make_shared<RdmObject>(table, std::make_shared<RdmPooler>(*m_pool));
    };
    m_pooler = std::make_shared<com::ClassFactory>(pooler);
    m_pooler->setProgIdPrefix(build.executable);
}

RdmClasses::~RdmClasses()
{
    // Waiting and later pooled calls then fail with the busy text; leases must still be gone
    // before the pool member is destroyed.
    m_pool->close();
}

} // namespace nv::dataserver
