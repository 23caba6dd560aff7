// Conversions for the automation value types; see Variant.h.
#include "foundation/core/Variant.h"

#include <cmath>

namespace nv {

Currency Currency::fromDouble(double value)
{
    // Automation rounds a double to currency half to even on the fourth decimal.
    return Currency{static_cast<qint64>(std::nearbyint(value * 10000.0))};
}

} // namespace nv
