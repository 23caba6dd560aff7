// The three internet clients every program shares, made by the foundation's start-up step for them
// (the `internetClients` hook: pass createInternetClients) and released at exit:
//   SharedHttpGet  the HTTP client for downloads;
//   SharedFtp      the FTP client of the lookup-settings downloads;
//   SharedHttp     the HTTP client of the IP server's web requests.
// Before createInternetClients (tests, tools) each accessor makes its client on first use.
// Their TransferLimits can be changed (tests shorten the time-outs).
#pragma once

#include "foundation/net/FtpClient.h"
#include "foundation/net/HttpClient.h"

namespace nv {

void createInternetClients();
void releaseInternetClients();

HttpClient& SharedHttp();
HttpClient& SharedHttpGet();
FtpClient& SharedFtp();

// The one download routine of the lookup settings: the maker's FTP account from "NvLib.ini",
// `GetHttpBoot` + `remoteName` into `localFile`, replaced only when complete. False on any failure,
// reported on stderr naming the host and the reason (never the password).
bool downloadNvLibFile(const QString& remoteName, const QString& localFile);

} // namespace nv
