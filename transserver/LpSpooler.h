// The real spooler: runs `lp` (or the program given, tests use a stand-in script) through QProcess,
// the job's bytes on its standard input, stopped when it takes longer than the time limit.
#pragma once

#include "transserver/Spooler.h"

namespace nv::trans {

class LpSpooler : public Spooler
{
public:
    explicit LpSpooler(QString program = QStringLiteral("lp"));
    void submit(const QStringList& arguments, const QByteArray& bytes, int timeoutMs) override;

private:
    QString m_program;
};

} // namespace nv::trans
