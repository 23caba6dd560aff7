// The page "IP消息"; see IpMessagePage.h.
#include "console/ui/pages/IpMessagePage.h"

#include "console/ui/pages/PageSettings.h"
#include "foundation/core/AppDir.h"
#include "foundation/core/SettingsFile.h"
#include "foundation/texts/RtfText.h"

#include <QFileInfo>
#include <QTextEdit>
#include <QVBoxLayout>

namespace nv {

IpMessagePage::IpMessagePage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("IpMessagePage"));
    RichEditIP = new QTextEdit(this);
    RichEditIP->setObjectName(QStringLiteral("RichEditIP"));
    RichEditIP->setReadOnly(true);
    RichEditIP->setLineWrapMode(QTextEdit::NoWrap);
    // The log is Chinese: a font that has the characters, whatever the desktop's default is.
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPointSize(9);
    RichEditIP->setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(RichEditIP);
}

bool IpMessagePage::reload()
{
    const QString path = appFile(QStringLiteral("Log\\IpMsg.Msg"));
    if (!QFileInfo::exists(path) || FileInUse(path))
        return false;
    const RtfText::Result result = RtfText::readFile(path);
    if (result.status != RtfText::Status::Ok) {
        // The IP server may have replaced the file between the check and the read; the page keeps
        // its text either way, and the operator learns why from the log.
        qCWarning(lcConsolePages).noquote() << result.error;
        return false;
    }
    RichEditIP->setPlainText(result.text);
    return true;
}

QString IpMessagePage::text() const
{
    return RichEditIP->toPlainText();
}

} // namespace nv
