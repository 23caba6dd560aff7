// Bounded log texts; see LogText.h.
#include "foundation/core/LogText.h"

namespace nv {

QString logBounded(const QString& text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype keep = limit;
    // The keep > 0 test covers a limit of 0, which keeps nothing; otherwise text.at(keep - 1)
    // would read before the start.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QStringLiteral(" ...[cut: %1 characters in all]").arg(text.size());
}

} // namespace nv
