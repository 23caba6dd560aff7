// The programs' folder. Every file the system reads or writes lives under it: the folder of the running
// executable, or the folder named by NVSOFT_APPDIR (tests, packaging). Names handed over in the Windows
// form ("Log\Oper_Log.txt") are turned into paths here, and a file whose exact name is missing is found
// by a case-insensitive match, so settings files copied from Windows ("sys.ini", "Sys.Ini") keep working.
#pragma once

#include <QString>

namespace nv {

// The folder of the running executable (from /proc/self/exe), with a trailing '/'.
QString AppPath();

// The programs' folder with a trailing '/'. Fixed by initAppDir() at start-up.
QString AppDir();

// Sets AppDir from NVSOFT_APPDIR when set, else from AppPath(). Called first by the start-up sequence.
void initAppDir();

// Points AppDir somewhere else; for tests only (a temporary programs' folder per test).
void setAppDirForTesting(const QString& folder);

// AppDir() + relative, with '\' turned into '/'. When that exact path does not exist, each path
// element is looked up ignoring case; the first match found is returned. Missing elements are kept as
// written, so the result can also name a file that is about to be created.
QString appFile(const QString& relative);

// The same lookup for a path that is already absolute: "/x/Sys.ini" finds "/x/sys.ini".
QString resolvePathIgnoringCase(const QString& path);

} // namespace nv
