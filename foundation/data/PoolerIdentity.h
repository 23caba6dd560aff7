// The identity of each data exchange server build's pooler: its class name, class id and program
// identifier. The servers register and serve their pooler under these; the clients (the "client"
// kind of the data module, nvclient) connect by them. Written once here so the two sides cannot
// drift apart; header only, so reading it links nothing.
#pragma once

#include <QString>
#include <QStringView>

namespace nv {

struct PoolerIdentity
{
    QString className; // the pooler's coclass name
    QString clsid;     // registry form with braces
    QString progId;    // library name + "." + class name
};

// The general build's pooler (NvsoftDataServer).
inline const PoolerIdentity& dataPooler()
{
    static const PoolerIdentity identity{QStringLiteral("NvDataPooler"),
                                         QStringLiteral("{B1F0D66C-C1E7-4412-8ECD-CD100B81B10E}"),
                                         QStringLiteral("NvsoftDataServer.NvDataPooler")};
    return identity;
}

// The store build's pooler (NvsoftPosServer).
inline const PoolerIdentity& posPooler()
{
    static const PoolerIdentity identity{QStringLiteral("NVPosPooler"),
                                         QStringLiteral("{89CC4073-3D56-46C7-96F1-668FD9FB37C8}"),
                                         QStringLiteral("NvsoftPosServer.NVPosPooler")};
    return identity;
}

// The back-office build's pooler (NvsoftMisServer).
inline const PoolerIdentity& misPooler()
{
    static const PoolerIdentity identity{QStringLiteral("NVMisPooler"),
                                         QStringLiteral("{5D0377E7-EBFE-434E-AE49-6B2EA5E51DD3}"),
                                         QStringLiteral("NvsoftMisServer.NVMisPooler")};
    return identity;
}

// The pooler of the build named "data", "pos" or "mis" (case ignored); nullptr for any other name.
inline const PoolerIdentity* findPooler(QStringView build)
{
    if (build.compare(QLatin1String("data"), Qt::CaseInsensitive) == 0)
        return &dataPooler();
    if (build.compare(QLatin1String("pos"), Qt::CaseInsensitive) == 0)
        return &posPooler();
    if (build.compare(QLatin1String("mis"), Qt::CaseInsensitive) == 0)
        return &misPooler();
    return nullptr;
}

} // namespace nv
