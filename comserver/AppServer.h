// The seven provider operations every application server answers (the platform's IAppServer,
// {1AEFCC20-7A24-11D2-98B0-C69BEB4B5B6D}). Our servers export no providers, so the default of each
// operation is that of a server without any: it fails with "Provider not exported: <name>", and the
// list of provider names is empty. A class overrides them only to pass them on (the data servers'
// pooler hands them to a pooled module). addAppServerMethods enters them in a dispatch table with the
// names, parameters and DISPIDs clients rely on.
#pragma once

#include <QString>
#include <QVariant>

namespace nv::com {

class AppServer
{
public:
    static inline const QString Iid = QStringLiteral("{1AEFCC20-7A24-11D2-98B0-C69BEB4B5B6D}");

    virtual ~AppServer() = default;

    virtual QVariant AS_ApplyUpdates(const QString& ProviderName, const QVariant& Delta, int MaxErrors,
                                     int& ErrorCount, QVariant& OwnerData);
    virtual QVariant AS_GetRecords(const QString& ProviderName, int Count, int& RecsOut, int Options,
                                   const QString& CommandText, QVariant& Params, QVariant& OwnerData);
    virtual QVariant AS_DataRequest(const QString& ProviderName, const QVariant& Data);
    virtual QVariant AS_GetProviderNames();
    virtual QVariant AS_GetParams(const QString& ProviderName, QVariant& OwnerData);
    virtual QVariant AS_RowRequest(const QString& ProviderName, const QVariant& Row, int RequestType,
                                   QVariant& OwnerData);
    virtual void AS_Execute(const QString& ProviderName, const QString& CommandText, QVariant& Params,
                            QVariant& OwnerData);
};

} // namespace nv::com
