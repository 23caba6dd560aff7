// Reader of fixed-size values: D bytes, preceded by a flag byte whenever the stream has a version.
#pragma once

#include "memdata/TMemFieldReader.h"

namespace nv {

class TMemOrdinalFieldReader : public TMemFieldReader
{
public:
    using TMemFieldReader::TMemFieldReader;
    bool ReadValue(MemStreamInput& stream, double version) override;
};

} // namespace nv
