// The dataset's database error.
#include "memdata/MemDataError.h"

namespace nv {

MemDataError::MemDataError(const QString& message) : Error(message) {}

void raiseMemDataError(const char* text, const QString& arg1, const QString& arg2)
{
    QString message = QString::fromLatin1(text);
    // "%2" is checked first, so two-argument texts get both arguments. A text with neither
    // placeholder is thrown unchanged.
    if (message.contains(QLatin1String("%2")))
        message = message.arg(arg1, arg2);
    else if (message.contains(QLatin1String("%1")))
        message = message.arg(arg1);
    throw MemDataError(message);
}

} // namespace nv
