// Temporary programs' folder for tests; see TempAppDir.h.
#include "tests/support/TempAppDir.h"

#include "foundation/core/AppDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace nv::test {

TempAppDir::TempAppDir() : m_dir(QDir::tempPath() + QStringLiteral("/nvsoft-test-XXXXXX"))
{
    // Both presence and value are kept, so the destructor can tell a variable that was set to
    // empty from one that was unset.
    m_hadEnv = qEnvironmentVariableIsSet("NVSOFT_APPDIR");
    m_previousEnv = qgetenv("NVSOFT_APPDIR");
    if (!m_dir.isValid())
        ADD_FAILURE() << "cannot create a temporary programs' folder: " << m_dir.errorString().toStdString();
    // The variable is exported even when the folder could not be made; the test has already been
    // marked failed above.
    qputenv("NVSOFT_APPDIR", m_dir.path().toLocal8Bit());
    setAppDirForTesting(m_dir.path());
}

TempAppDir::~TempAppDir()
{
    // The destructor body runs before m_dir is destroyed, so the variable is restored while the
    // folder still exists.
    if (m_hadEnv)
        qputenv("NVSOFT_APPDIR", m_previousEnv);
    else
        qunsetenv("NVSOFT_APPDIR");
}

QString TempAppDir::path() const
{
    // Because of the trailing '/', file() can simply append a relative path.
    return m_dir.path() + QLatin1Char('/');
}

QString TempAppDir::file(const QString& relative) const
{
    return path() + relative;
}

QString TempAppDir::writeFile(const QString& relative, const QByteArray& contents) const
{
    const QString full = file(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    // On failure the path is still returned, so the caller gets a path as usual, and a later read
    // of that file fails too.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ADD_FAILURE() << "cannot write " << full.toStdString();
        return full;
    }
    f.write(contents);
    return full;
}

QByteArray TempAppDir::readFile(const QString& relative) const
{
    QFile f(file(relative));
    // A missing file reads as empty, just like an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QString TempAppDir::copyProgram(const QString& builtName, const QString& asName) const
{
    const QString source = builtProgramsDir() + builtName;
    const QString target = file(asName.isEmpty() ? builtName : asName);
    // QFile::copy does not overwrite an existing file, so any earlier copy is removed first.
    QFile::remove(target);
    if (!QFile::copy(source, target))
        ADD_FAILURE() << "cannot copy " << source.toStdString() << " to " << target.toStdString();
    // The source's permissions are kept and owner-execute is added, so the copy can always be run
    // by its owner.
    QFile::setPermissions(target, QFile::permissions(source) | QFile::ExeOwner);
    return target;
}

QString builtProgramsDir()
{
    // NV_BUILD_APPDIR is a compile-time string; the '/' lets callers append a program's name.
    return QStringLiteral(NV_BUILD_APPDIR) + QLatin1Char('/');
}

} // namespace nv::test
