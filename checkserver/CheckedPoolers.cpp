// The check centre's table of probed servers; see CheckedPoolers.h.
#include "checkserver/CheckedPoolers.h"

#include "dataserver/ServerBuild.h"

namespace nv::checkserver {

// Builds the three probed rows in probe order. Each row takes its class id and program identifier
// from a server build, and its executable is the build's name plus the suffix plus ".exe"; with
// suffix "T", for example, the name ends in "T.exe".
QList<CheckedPooler> CheckedPoolers(const QString& suffix)
{
    const auto row = [&](const QString& server, const dataserver::ServerBuild& build) {
        return CheckedPooler{server, build.poolerClsid, build.poolerProgId,
                             build.executable + suffix + QStringLiteral(".exe")};
    };
    return {
        row(QStringLiteral("back-office data exchange server"), dataserver::misServerBuild()),
        row(QStringLiteral("store data exchange server"), dataserver::posServerBuild()),
        row(QStringLiteral("general data exchange server"), dataserver::dataServerBuild()),
    };
}

} // namespace nv::checkserver
