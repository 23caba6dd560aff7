// A print port that is a path: a printer device (/dev/usb/lp0, /dev/lp0) or a file, opened for
// writing (a file is created or emptied). Each piece is written at once; one that the device does not
// take within the time limit fails, so a stuck printer cannot hold the print lock for ever.
#pragma once

#include "transserver/PrintPort.h"

namespace nv::trans {

class DevicePort : public PrintPort
{
public:
    // Opens the path; throws PrintError naming it and the reason.
    DevicePort(const QString& path, int timeoutMs);
    ~DevicePort() override;
    void write(const QByteArray& bytes) override;
    void close() override;

private:
    QString m_path;
    int m_timeoutMs;
    int m_fd = -1;
};

} // namespace nv::trans
