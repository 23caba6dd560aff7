// Reader of text values in streams from version 1.85 to below 1.905: a flag byte, and when it is 1 a 32-bit
// size S and S characters. Kept characters as in the older layout.
#pragma once

#include "memdata/TMemStringFieldReader.h"

namespace nv {

class TMemStringFieldReaderVer190 : public TMemStringFieldReader
{
public:
    using TMemStringFieldReader::TMemStringFieldReader;
    bool ReadValue(MemStreamInput& stream, double version) override;
};

} // namespace nv
