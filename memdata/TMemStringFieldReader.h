// Reader of text values in streams below version 1.85: a 32-bit size S and S characters (a WideString value
// skips one byte before its characters); a value when S > 1. String keeps D - 1 characters, WideString and
// Guid D.
#pragma once

#include "memdata/TMemFieldReader.h"

namespace nv {

class TMemStringFieldReader : public TMemFieldReader
{
public:
    using TMemFieldReader::TMemFieldReader;
    qint64 ValueBufferSize(qint64 declaredSize) const override;
    qint64 GetFieldSize(qint64 declaredSize) const override;
    bool ReadValue(MemStreamInput& stream, double version) override;
};

} // namespace nv
