// Database files of the embedded engine reached straight, outside the layer under test: made with
// their statements before a test and read back after it through a connection of their own.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace nv::test {

// Creates (or opens) the file and runs `statements` in it; a failing statement fails the test.
void CreateSqliteDatabase(const QString& path, const QStringList& statements);

// The rows `query` gives, each a list of its cells; empty when the query fails (a test failure
// names it).
QList<QVariantList> SqliteRows(const QString& path, const QString& query);

// The first cell of the first row, or an invalid QVariant when there is none.
QVariant SqliteValue(const QString& path, const QString& query);

} // namespace nv::test
