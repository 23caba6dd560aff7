// Locale-aware text comparison for the in-memory dataset: sorting, searching and key checks all
// order texts the way the users' locale (Simplified Chinese) does, with or without letter case.
// Collators are kept per thread, so datasets on different threads never share one.
#pragma once

#include <QCollatorSortKey>
#include <QString>
#include <QStringView>

namespace nv {

class TextCollator
{
public:
    // -1, 0 or 1, like every comparison of the dataset.
    static int Compare(QStringView a, QStringView b, bool ignoreCase);
    // A key whose plain comparison orders texts exactly like Compare; cheap to compare many times.
    static QCollatorSortKey sortKey(const QString& text, bool ignoreCase);
};

} // namespace nv
