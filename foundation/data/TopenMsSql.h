// Opens one SQL text as a result set on the caller's query, which stays open for the caller to read;
// any failure (a text that gives no result set included) is SilentAbort with the message in LastError.
#pragma once

#include "foundation/data/SqlStatement.h"

namespace nv {

class TopenMsSql : public SqlStatement
{
public:
    using SqlStatement::SqlStatement;
    void Open() { Run(true); }
};

} // namespace nv
