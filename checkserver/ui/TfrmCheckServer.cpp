// The check centre's window; see TfrmCheckServer.h.
#include "checkserver/ui/TfrmCheckServer.h"

#include "foundation/core/SettingsFile.h"
#include "foundation/texts/ResDll.h"

#include <QLabel>
#include <QLayout>

namespace nv::checkserver {

// Builds the check centre's window on ServerMainForm from the brand caption, passed twice, and the
// tray setting. It then adds a sunken message label to the base form's layout, which must already
// exist at that point. readTrayOn reads [Ftp] IsIPDisServerIco from Sys.ini and gives false by
// default.
TfrmCheckServer::TfrmCheckServer() : ServerMainForm(caption(), caption(), readTrayOn())
{
    setObjectName(QStringLiteral("frmCheckServer"));
    resize(330, 355);
    m_lblMsg = new QLabel(this);
    m_lblMsg->setObjectName(QStringLiteral("lblMsg"));
    m_lblMsg->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    layout()->addWidget(m_lblMsg);
}

QString TfrmCheckServer::caption()
{
    return QStringLiteral("%1服务检验中心").arg(BrandText2());
}

bool TfrmCheckServer::readTrayOn()
{
    return ReadIniBool(QStringLiteral("Sys.ini"), QStringLiteral("Ftp"), QStringLiteral("IsIPDisServerIco"),
                       false);
}

} // namespace nv::checkserver
