// Tells, without a look at the file, that nothing in the folders holding the embedded engine's
// database files has changed since a moment: a call that switches to the database of the connection's
// previous switch would otherwise look at its file every time (a stat by path, a good share of a short
// query's cost) only to find it unchanged. The kernel's file notifications on each folder are read
// without blocking, so a change made before the call (a file deleted, renamed over, created) is seen
// by the call: any event in a watched folder counts as a change, and the caller then looks at the file
// as before. Where a folder cannot be watched (the notifications are not available, or their limit is
// reached) watch() says so and the caller looks every time.
//
// Thread-safe: the modules' connections ask side by side.
#pragma once

#include <QString>

#include <cstdint>

namespace nv {

class DataFolderWatch
{
public:
    // Starts watching `folder` (once per folder); false when it cannot be watched.
    static bool watch(const QString& folder);
    // The number of changes seen in the watched folders so far, after reading those that are pending.
    // A folder whose watch ended (moved or deleted) counts as a change and is watched again by the
    // next watch() of it.
    static std::uint64_t changes();
};

} // namespace nv
