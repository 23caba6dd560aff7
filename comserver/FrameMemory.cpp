// Returning the memory of large frames; see FrameMemory.h.
#include "comserver/FrameMemory.h"

#include <malloc.h>

namespace nv::com {

void FrameMemory::released(qint64 frameBytes)
{
    if (frameBytes >= TrimAfterBytes)
        ::malloc_trim(0);
}

} // namespace nv::com
