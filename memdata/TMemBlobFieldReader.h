// Reader of blob values: a 32-bit size S, then S bytes; a value when S > 0.
#pragma once

#include "memdata/TMemFieldReader.h"

namespace nv {

class TMemBlobFieldReader : public TMemFieldReader
{
public:
    using TMemFieldReader::TMemFieldReader;
    bool ReadValue(MemStreamInput& stream, double version) override;
};

} // namespace nv
