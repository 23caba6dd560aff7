// The embedded engine's own handle behind a Qt connection, for what the Qt driver does not offer
// (statement batches, the transaction state, an authorizer). Null for a connection of another driver.
#pragma once

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#include <sqlite3.h>

namespace nv {

inline sqlite3* sqliteHandleOf(const QSqlDriver* driver)
{
    if (!driver)
        return nullptr;
    const QVariant handle = driver->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

inline sqlite3* sqliteHandleOf(const QSqlDatabase& db)
{
    return sqliteHandleOf(db.driver());
}

} // namespace nv
