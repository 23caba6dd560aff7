// Program names; see ManagedPrograms.h.
#include "console/ManagedPrograms.h"

namespace nv::console {
namespace {

QString suffixed(const QString& name, const QString& suffix)
{
    // Drops the last four characters, the ".exe" each fixed name ends with: "NvSocket.exe" with
    // "_t1" gives "NvSocket_t1.exe".
    return name.left(name.size() - 4) + suffix + QStringLiteral(".exe");
}

} // namespace

ManagedPrograms ManagedPrograms::withSuffix(const QString& suffix)
{
    ManagedPrograms p;
    // An empty suffix keeps the plain names.
    if (suffix.isEmpty())
        return p;
    // ipDefault gets the suffix like the fixed names.
    for (QString* name : {&p.trans, &p.socket, &p.check, &p.pos, &p.mis, &p.data, &p.console, &p.ipDefault})
        *name = suffixed(*name, suffix);
    return p;
}

ManagedPrograms ManagedPrograms::fromEnvironment()
{
    return withSuffix(qEnvironmentVariable("NVSOFT_PROGRAM_SUFFIX"));
}

} // namespace nv::console
