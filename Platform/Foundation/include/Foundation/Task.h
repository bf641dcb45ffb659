#pragma once
// A child process: a program with arguments and environment, its standard output and standard
// error joined into one pipe (or sent to the null device), its running state and how it ended.
// Every child is reaped: by isRunning() once it has ended, by waitUntilExit(), and by the
// destructor, which kills a child still running. One thread uses a task at a time.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

namespace Foundation
{

class Task
{
public:
    enum class Output { Inherit, Pipe, NullDevice };
    enum class TerminationReason { None, Exit, UncaughtSignal };

    Task() = default;
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    void setLaunchPath(const QString& path) { m_launchPath = path; }
    void setArguments(const QStringList& arguments) { m_arguments = arguments; }
    // The child's whole environment; without it the child inherits ours.
    void setEnvironment(const QMap<QString, QString>& environment) { m_environment = environment; }
    // Standard output and standard error both go there.
    void setOutput(Output output) { m_output = output; }

    // Starts the program without waiting for it to be running; false (with errorString()) when
    // the path names no executable file. A file that the system then refuses to run ends the
    // child with exit status 127, and errorString() says why once the child has been reaped.
    // Once only.
    bool launch();
    QString errorString() const { return m_error; }

    // Whether the child runs; reaps it once it has ended.
    bool isRunning();
    // Waits for the child to end and reaps it.
    void waitUntilExit();
    // Asks the child to end (SIGTERM), or ends it (SIGKILL); the child is reaped later.
    void terminate();
    void kill();

    // 0 until launched.
    pid_t processIdentifier() const { return m_pid; }
    // How the child ended, once isRunning() said it had (None before).
    TerminationReason terminationReason() const { return m_reason; }
    // The exit code, or the signal that ended the child.
    int terminationStatus() const { return m_status; }

    // What the child wrote to the pipe and we have not read yet, at most maxBytes; never waits
    // (the pipe is polled with a zero timeout). Empty without a pipe.
    QByteArray readAvailableOutput(qsizetype maxBytes = 1 << 20);
    // Whether the pipe has been closed by the child and read to its end.
    bool outputAtEnd() const { return m_pipe < 0; }

private:
    void record(int waitStatus);

    QString m_launchPath;
    QStringList m_arguments;
    std::optional<QMap<QString, QString>> m_environment;
    Output m_output = Output::Inherit;
    QString m_error;
    pid_t m_pid = 0;
    bool m_reaped = false;
    int m_pipe = -1; // our read end
    int m_execStatus = -1; // the child writes errno there when exec fails
    TerminationReason m_reason = TerminationReason::None;
    int m_status = 0;
};

} // namespace Foundation
