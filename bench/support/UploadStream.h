// The bytes a till sends as an upload batch (UpPosXsData_List): a version 2.0 in-memory dataset stream
// with one String(8000) field "SQL", one statement per row, compressed with zlib. The benchmarks that
// upload build their batches with these.
#pragma once

#include <QByteArray>
#include <QStringList>

namespace nv::bench {

// The stream's head: the version and the one field.
QByteArray uploadStreamHead();
// Appends one row holding `statement`.
void appendUploadRow(QByteArray& stream, const QByteArray& statement);
// A whole batch of `statements` (Latin-1 texts), compressed.
QByteArray packUploadBatch(const QStringList& statements);

} // namespace nv::bench
