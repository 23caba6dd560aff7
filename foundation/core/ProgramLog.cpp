// The program's message handler and its sinks; see ProgramLog.h.
#include "foundation/core/ProgramLog.h"

#include "foundation/core/LogText.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <mutex>
#include <unistd.h>

namespace nv {

struct ProgramLog::State
{
    std::mutex mutex;
    bool toStderr = true;
    std::unique_ptr<QFile> file;
    WindowSink window;
};

namespace {

std::mutex installedMutex;
std::shared_ptr<ProgramLog::State> installed;

// Set while this thread is inside a window sink, so a line that sink logs does not come back to it.
thread_local bool inWindowSink = false;

char levelLetter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 'D';
    case QtInfoMsg:
        return 'I';
    case QtWarningMsg:
        return 'W';
    case QtCriticalMsg:
        return 'C';
    case QtFatalMsg:
        return 'F';
    }
    return '?';
}

} // namespace

ProgramLog::ProgramLog() : m_state(std::make_shared<State>())
{
    std::lock_guard lock(installedMutex);
    installed = m_state;
    m_previous = qInstallMessageHandler(&ProgramLog::handle);
}

ProgramLog::~ProgramLog()
{
    std::lock_guard lock(installedMutex);
    if (installed == m_state) {
        qInstallMessageHandler(m_previous);
        installed.reset();
    }
}

void ProgramLog::setStderr(bool on)
{
    std::lock_guard lock(m_state->mutex);
    m_state->toStderr = on;
}

bool ProgramLog::setFile(const QString& path, QString* error)
{
    std::unique_ptr<QFile> file;
    if (!path.isEmpty()) {
        file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            if (error)
                *error = QStringLiteral("log file %1: %2").arg(path, file->errorString());
            return false;
        }
    }
    std::lock_guard lock(m_state->mutex);
    m_state->file = std::move(file);
    return true;
}

void ProgramLog::setWindow(WindowSink sink)
{
    std::lock_guard lock(m_state->mutex);
    m_state->window = std::move(sink);
}

QString ProgramLog::programTag()
{
    // The log is made before the application object, so the name comes from the C library, which
    // has it from the command line: the executable's name as the console started it. The pid is
    // read each time, so a child made by fork does not log under its parent's.
    static const QString name = QString::fromLocal8Bit(program_invocation_short_name);
    return QStringLiteral("%1[%2]").arg(name).arg(::getpid());
}

QString ProgramLog::formatLine(QtMsgType type, const QString& program, const char* category,
                               const QString& message, const QDateTime& when)
{
    QStringView text(message);
    if (text.startsWith(program) && text.mid(program.size()).startsWith(QStringLiteral(": ")))
        text = text.mid(program.size() + 2);
    return when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + QLatin1Char(' ') +
           QLatin1Char(levelLetter(type)) + QLatin1Char(' ') + program + QLatin1Char(' ') +
           QString::fromLatin1(category ? category : "default") + QStringLiteral(": ") + text;
}

void ProgramLog::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    std::shared_ptr<State> state;
    {
        std::lock_guard lock(installedMutex);
        state = installed;
    }
    const QString line = formatLine(type, programTag(), context.category, logBounded(message, kLogLineLimit),
                                    QDateTime::currentDateTime());
    if (!state) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        return;
    }
    WindowSink window;
    {
        std::lock_guard lock(state->mutex);
        if (state->toStderr) {
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
            std::fflush(stderr);
        }
        if (state->file) {
            state->file->write(line.toUtf8() + '\n');
            state->file->flush();
        }
        window = state->window;
    }
    if (window && !inWindowSink) {
        inWindowSink = true;
        try {
            window(type, line);
        } catch (const std::exception& e) {
            // A failing window must not take the logging thread down; the line is on the other sinks.
            std::fprintf(stderr, "the log window failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "the log window failed\n");
        }
        inWindowSink = false;
    }
}

} // namespace nv
