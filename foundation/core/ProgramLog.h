// The program's log: the one message handler a program installs at start-up, through which every
// qDebug/qInfo/qWarning/qCritical line of every folder goes (each folder logs under its own category,
// "nv.com", "nv.relay", "nv.data" ... declared in the folder's <Name>Log.h). A line goes to stderr, to
// a file and to a window, each switched on its own: a headless server keeps stderr, the console and
// the IP server also show the lines in their window. The operation log (OperLog.h) is not this: it
// stays its own file with its own format.
//
// A line reads "2026-12-13 07:26:07.123 W NvSocket[1234] nv.relay: <message>" (D, I, W, C or F for the
// level): the programs the console starts share one output, so each line names the program (its
// executable's name) and its process id. A message that starts with that same "NvSocket[1234]: " (the
// console's lines do, for the operation log) does not repeat it. A message longer than kLogLineLimit
// (LogText.h) is cut there, with its full length.
//
// Threads. Any thread may log at any time; lines are whole and in order on each sink. The window sink
// is called on the thread that logged, outside the log's lock: a window posts the line to its own
// thread. A line logged from inside a sink never comes back to the log (Qt writes it to stderr).
#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace nv {

class ProgramLog
{
public:
    using WindowSink = std::function<void(QtMsgType type, const QString& line)>;

    // Installs this log as the program's message handler, lines to stderr. One at a time: the
    // destructor puts back the handler that was there before.
    ProgramLog();
    ~ProgramLog();
    ProgramLog(const ProgramLog&) = delete;
    ProgramLog& operator=(const ProgramLog&) = delete;

    void setStderr(bool on);
    // Appends the lines to `path` (created if missing; UTF-8), instead of the file before; an empty
    // path stops writing to a file. False, with the reason naming the file, when it cannot be opened.
    bool setFile(const QString& path, QString* error = nullptr);
    // Every line also goes to `sink`; an empty sink stops it.
    void setWindow(WindowSink sink);

    // `program` is "<name>[<pid>]"; programTag() gives this process's.
    static QString formatLine(QtMsgType type, const QString& program, const char* category,
                              const QString& message, const QDateTime& when);
    static QString programTag();

    struct State; // the sinks, shared with the installed handler

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);
    std::shared_ptr<State> m_state;
    QtMessageHandler m_previous = nullptr;
};

} // namespace nv
