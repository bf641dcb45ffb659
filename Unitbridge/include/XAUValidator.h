#pragma once
// Runs the validation program for one Audio Unit as a child process: hands out its output while it
// runs, turns its exit status into a validation status, and stops it on request. The program is
// unitbridge-validate beside this library (libexec/loopwright/), or the one LOOPWRIGHT_UNITBRIDGE_VALIDATOR
// names. Used from one thread; several validators may run their programs at once.

#include <AudioUnit/Components.h>

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace Foundation
{
class Task;
}

class XAUValidator
{
public:
    // Validation statuses.
    enum : SInt32 { Passed = 1, Running = 0, Failed = -3, CannotOpen = -4, Crashed = -5, InternalError = -6 };

    XAUValidator();
    ~XAUValidator();
    XAUValidator(const XAUValidator&) = delete;
    XAUValidator& operator=(const XAUValidator&) = delete;

    // Starts validating that unit; false when the program cannot be started.
    bool startValidationForAU(const ComponentDescription* description, bool collectOutput);
    // The next chunk of output (whole UTF-8 characters), or none when nothing is waiting; never waits.
    std::optional<QString> pendingOutput();
    SInt32 status();
    // Asks a running program to end; one that has not ended 0.01 s later is killed. Either way it
    // is reaped before this returns.
    void abort();
    // The program has no window: nothing comes to the front; the requests are counted.
    void bringAuvalToFront() { ++m_frontRequests; }
    unsigned frontRequests() const { return m_frontRequests; }

    // (major << 16) + (minor << 8) + revision of the program, found once per process; 0 when it
    // could not be found (asked again at the next use).
    static SInt32 scalarAuvalVersion();
    // The program changed (a newer one installed, or tests that swap it): find its version again.
    static void forgetAuvalVersion();

    bool privLaunchWithArguments(const QStringList& arguments, bool collectOutput);
    // Whether the program runs (it has no process serial number here).
    bool privGetPSN() const;
    // The program's process, 0 before a launch.
    pid_t processIdentifier() const;
    void privCleanUp();

private:
    std::unique_ptr<Foundation::Task> m_task;
    bool m_collecting = false;
    bool m_aborted = false;
    unsigned m_frontRequests = 0;
    std::string m_partial; // the start of a UTF-8 character split between two reads
};
