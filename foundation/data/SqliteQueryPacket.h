// A query of the embedded engine run straight into a data packet: the statement is stepped through
// the engine's own interface and each cell goes from the engine's storage (integer, float, UTF-8 text
// as stored, blob) into the packet's bytes, with no QVariant made for the common cells. The packet is
// byte for byte the one queryToPacket writes from the Qt driver's values for the same statement (the
// same field types, sizes and flags; a cell the fast forms do not cover goes through the same
// QVariant the driver would have made), which a test holds it to.
//
// The statement comes from the connection's SqliteStatementCache, so a text asked again is not
// prepared again.
#pragma once

#include "foundation/data/QueryToPacket.h"

#include <QString>

struct sqlite3_stmt;

namespace nv {

class SqliteStatementCache;

class SqliteQueryPacket
{
public:
    // Runs `text` (one statement, no parameters) on the cache's connection. rowLimit as for
    // queryToPacket. A statement that fails, or gives no result columns (it ran all the same, as the
    // driver runs it), fills `failure` and leaves `bytes` empty.
    static QueryPacketResult run(SqliteStatementCache& statements, const QString& text, int rowLimit);

    // The packet of a statement that has been reset or just prepared: steps it, no further than the
    // row limit needs. The caller resets it afterwards.
    static QueryPacketResult fromStatement(sqlite3_stmt* statement, int rowLimit);
};

} // namespace nv
