// A failure of the shared database connection that the data workers raise to their caller rather
// than report as False: a database switch that fails ("Use " of a database that does not exist or is
// not a plain name), or work asked for before any connection was made.
#pragma once

#include "foundation/core/Error.h"

namespace nv {

class DatabaseError : public Error
{
public:
    using Error::Error;
};

} // namespace nv
