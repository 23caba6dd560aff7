// The download of the IP-lookup settings that the console offers: the maker's "FtpConfig.ini" is
// fetched by FTP into "Log/FtpTmp.ini", and its section "FTP" keys "GetIpUrl", "BeginStr", "EndStr"
// and those named by "IniList" are copied into "Sys.ini" section "FTP", where the IP server reads
// them.
#pragma once

namespace nv {

// False when the download failed (nothing is copied then). When the server let us in but gave no
// file, what an earlier download left in the local copy is copied (or the defaults). Errors of the
// copying (a settings file that cannot be written) are raised as FileError after the FTP session
// has ended.
bool DownloadIpConfig();

} // namespace nv
