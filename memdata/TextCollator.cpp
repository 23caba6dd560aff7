// Locale-aware text comparison; see TextCollator.h.
#include "memdata/TextCollator.h"

#include <QCollator>
#include <QLocale>

namespace nv {

namespace {

// Gives the calling thread its own collator for the chosen case setting. Both are built on first
// use in each thread with the same locale and differ only in case sensitivity.
QCollator& collatorFor(bool ignoreCase)
{
    // QCollator is reentrant, not thread-safe: one pair per thread.
    thread_local QCollator caseSensitive = [] {
        QCollator c(QLocale(QLocale::Chinese, QLocale::China));
        c.setCaseSensitivity(Qt::CaseSensitive);
        return c;
    }();
    thread_local QCollator caseInsensitive = [] {
        QCollator c(QLocale(QLocale::Chinese, QLocale::China));
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return ignoreCase ? caseInsensitive : caseSensitive;
}

} // namespace

int TextCollator::Compare(QStringView a, QStringView b, bool ignoreCase)
{
    const int c = collatorFor(ignoreCase).compare(a, b);
    // Reduces any signed collator result to -1, 0 or 1; for example, a result of 7 becomes 1.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

QCollatorSortKey TextCollator::sortKey(const QString& text, bool ignoreCase)
{
    // A key only orders texts like Compare when both use the same ignoreCase setting.
    return collatorFor(ignoreCase).sortKey(text);
}

} // namespace nv
