// What one stream load found: the stream's field descriptors and whether the stream ended where a
// row ended. The loader stores the complete rows either way (a row cut short is dropped); a caller
// that must not act on part of a stream, such as the upload batch, reads the report to tell a whole
// stream from a damaged one.
#pragma once

#include <QString>

#include <vector>

namespace nv {

struct MemStreamFieldInfo
{
    QString name;
    qint16 typeNumber = 0;
    qint32 declaredSize = 0;
};

struct MemLoadReport
{
    // The descriptors read, in stream order (also those the dataset has no field for).
    std::vector<MemStreamFieldInfo> fields;
    // True when the stream ended exactly after its last row, after its descriptors, or was empty.
    bool complete = false;
    // Why it is not complete: where the stream was cut or could not be read.
    QString problem;
    // Text values that held a zero character with more of the text after it. The dataset keeps the
    // text before the zero (its strings end there), so a caller for whom that part alone means
    // something else (a statement) learns which values they were: the row (from 1), the field and
    // the zero's position in the value (from 1).
    struct TextWithZero
    {
        qint64 row = 0;
        QString field;
        qint64 position = 0;
    };
    std::vector<TextWithZero> textsWithZero;
};

} // namespace nv
