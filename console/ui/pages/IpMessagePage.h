// The console's page "IP消息": the IP server's message log "Log\IpMsg.Msg" (an RTF document the IP
// server replaces at every save) shown as text. Re-read each time the page is entered, but only when
// the file exists and the IP server is not holding it; otherwise, and when it cannot be read, the
// page keeps what it showed.
#pragma once

#include <QWidget>

class QTextEdit;

namespace nv {

class IpMessagePage : public QWidget
{
    Q_OBJECT
public:
    explicit IpMessagePage(QWidget* parent = nullptr);

    // The page was entered. True when the file was read into the page.
    bool reload();

    // The text shown.
    QString text() const;

private:
    QTextEdit* RichEditIP;
};

} // namespace nv
