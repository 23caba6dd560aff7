// Executes one SQL text (no result set) on the caller's query; any failure is SilentAbort with the
// database's message in LastError. See SqlStatement.
#pragma once

#include "foundation/data/SqlStatement.h"

namespace nv {

class Texecsql : public SqlStatement
{
public:
    using SqlStatement::SqlStatement;
    void Execute() { Run(false); }
};

} // namespace nv
