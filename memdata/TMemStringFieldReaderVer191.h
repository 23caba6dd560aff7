// Reader of text values in streams from version 1.905 up: the layout of version 1.85, but every text type
// keeps D characters.
#pragma once

#include "memdata/TMemStringFieldReaderVer190.h"

namespace nv {

class TMemStringFieldReaderVer191 : public TMemStringFieldReaderVer190
{
public:
    using TMemStringFieldReaderVer190::TMemStringFieldReaderVer190;
    qint64 GetFieldSize(qint64 declaredSize) const override { return declaredSize; }
};

} // namespace nv
