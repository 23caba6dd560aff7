// The check centre's window "服务检验中心" (330 × 355, started minimised): the servers' tray window
// (caption panel, an empty text area, the tray menu "退出系统" / "显示主窗口") with a message panel at
// the bottom. Nothing writes into it; with [Ftp] IsIPDisServerIco off there is no icon and the window
// is never shown, so the check centre runs without a visible trace.
#pragma once

#include "foundation/ui/ServerMainForm.h"

class QLabel;

namespace nv::checkserver {

class TfrmCheckServer : public ServerMainForm
{
    Q_OBJECT
public:
    // Caption from the brand text; TrayOn from "Sys.ini" [Ftp] IsIPDisServerIco.
    TfrmCheckServer();

    static QString caption();
    static bool readTrayOn();

private:
    QLabel* m_lblMsg = nullptr;
};

} // namespace nv::checkserver
