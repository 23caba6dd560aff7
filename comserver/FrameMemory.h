// Gives the memory of a large frame back to the system once its bytes have been let go. The C heap
// keeps freed memory for reuse in the arena of the thread that freed it, so after a burst of large
// frames on many connections a process would stay at its peak size for good; a frame of
// TrimAfterBytes or more is rare and large enough that returning the heap's free pages then costs
// nothing that shows.
#pragma once

#include <QtGlobal>

namespace nv::com {

struct FrameMemory
{
    static constexpr qint64 TrimAfterBytes = qint64(1) << 20;

    // Called after a frame of `frameBytes` (payload, and what was decoded from it) has been freed.
    static void released(qint64 frameBytes);
};

} // namespace nv::com
