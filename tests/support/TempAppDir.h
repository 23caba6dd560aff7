// A temporary programs' folder for one test: created empty, made the process's AppDir (and exported
// as NVSOFT_APPDIR so programs the test starts use it too), removed with everything in it afterwards.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace nv::test {

class TempAppDir
{
public:
    TempAppDir();
    ~TempAppDir();
    TempAppDir(const TempAppDir&) = delete;
    TempAppDir& operator=(const TempAppDir&) = delete;

    // The folder, with a trailing '/'.
    QString path() const;
    // path() + relative.
    QString file(const QString& relative) const;
    // Writes a file under the folder (creating sub-folders); returns its full path.
    QString writeFile(const QString& relative, const QByteArray& contents) const;
    QByteArray readFile(const QString& relative) const;
    // Copies a program built by this tree (from the build's programs' folder) into the folder under
    // the given name; returns the full path of the copy.
    QString copyProgram(const QString& builtName, const QString& asName = QString()) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_previousEnv;
    bool m_hadEnv = false;
};

// The build's programs' folder, where every program of the tree is built.
QString builtProgramsDir();

} // namespace nv::test
