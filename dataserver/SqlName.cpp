// Name checks for server-built statements.
#include "dataserver/SqlName.h"

#include <stdexcept>

namespace nv::dataserver {

namespace {

bool isPlainNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('#') || c == QLatin1Char('@') ||
           c == QLatin1Char('$');
}

} // namespace

bool SqlName::isValid(const QString& name)
{
    // Surrounding whitespace is ignored: the length limit and all checks apply to the trimmed
    // text, which is also what checked() returns.
    const QString n = name.trimmed();
    qsizetype i = 0;
    const qsizetype end = n.size();
    // Accepts 1 to 256 characters after trimming.
    if (end == 0 || end > 256)
        return false;
    // Each pass consumes one part, then either the end or a single ".". So "a..b", ".a" and "a."
    // all fail.
    while (true) {
        if (i >= end)
            return false; // empty part
        const QChar open = n.at(i);
        if (open == QLatin1Char('[') || open == QLatin1Char('"')) {
            const QChar close = open == QLatin1Char('[') ? QLatin1Char(']') : QLatin1Char('"');
            const qsizetype closing = n.indexOf(close, i + 1);
            // The part closes at the first closing character, so an escaped "]]" or a doubled
            // quote cannot appear inside. An empty "[]" or an unclosed bracket fails.
            if (closing < 0 || closing == i + 1)
                return false;
            for (qsizetype k = i + 1; k < closing; ++k) {
                const QChar c = n.at(k);
                // Spaces and other punctuation are allowed inside a bracketed or quoted part.
                // Control characters, ";" and "'" are not.
                if (c.category() == QChar::Other_Control || c == QLatin1Char(';') || c == QLatin1Char('\''))
                    return false;
            }
            const QString inner = n.mid(i + 1, closing - i - 1);
            if (inner.contains(QStringLiteral("--")) || inner.contains(QStringLiteral("/*")) ||
                inner.contains(QStringLiteral("*/")))
                return false;
            i = closing + 1;
        } else {
            const qsizetype start = i;
            while (i < end && isPlainNameChar(n.at(i)))
                ++i;
            if (i == start)
                return false;
        }
        if (i == end)
            return true;
        // Rejects anything but "." after a part; for example, "[dbo]x" fails here because "x"
        // follows the bracket.
        if (n.at(i) != QLatin1Char('.'))
            return false;
        ++i;
    }
}

QString SqlName::checked(const QString& name, const char* what)
{
    if (!isValid(name))
        throw std::invalid_argument(
            QStringLiteral("invalid %1 name \"%2\"").arg(QLatin1String(what), name.left(100)).toStdString());
    return name.trimmed();
}

} // namespace nv::dataserver
