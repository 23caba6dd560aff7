// An environment variable set (or removed) for the life of the object, then put back as it was:
// for tests of code that reads the environment (proxies, switches).
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace nv::test {

class ScopedEnv
{
public:
    // No value: the variable is removed for the object's life.
    ScopedEnv(const char* name, const std::optional<QByteArray>& value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

} // namespace nv::test
