// The provider operations of a server that exports no providers; see AppServer.h.
#include "comserver/AppServer.h"

#include <stdexcept>

namespace nv::com {

namespace {

// Being [[noreturn]] lets each provider operation below end in this call with no return statement.
// The text names the provider, for example "Provider not exported: Orders".
[[noreturn]] void providerNotExported(const QString& name)
{
    throw std::runtime_error(QStringLiteral("Provider not exported: %1").arg(name).toStdString());
}

} // namespace

// Every operation that names a provider throws whatever its other arguments are, leaving out
// parameters such as ErrorCount and OwnerData untouched.
QVariant AppServer::AS_ApplyUpdates(const QString& ProviderName, const QVariant&, int, int&, QVariant&)
{
    providerNotExported(ProviderName);
}

QVariant AppServer::AS_GetRecords(const QString& ProviderName, int, int&, int, const QString&, QVariant&,
                                  QVariant&)
{
    providerNotExported(ProviderName);
}

QVariant AppServer::AS_DataRequest(const QString& ProviderName, const QVariant&)
{
    providerNotExported(ProviderName);
}

QVariant AppServer::AS_GetProviderNames()
{
    // The only operation that succeeds: an empty list, since this server has no providers.
    return QVariantList();
}

QVariant AppServer::AS_GetParams(const QString& ProviderName, QVariant&)
{
    providerNotExported(ProviderName);
}

QVariant AppServer::AS_RowRequest(const QString& ProviderName, const QVariant&, int, QVariant&)
{
    providerNotExported(ProviderName);
}

void AppServer::AS_Execute(const QString& ProviderName, const QString&, QVariant&, QVariant&)
{
    providerNotExported(ProviderName);
}

} // namespace nv::com
