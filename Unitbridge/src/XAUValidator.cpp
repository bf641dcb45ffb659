/*
 * Runs the external validation program as a child process and translates its exit into a result.
 * After startValidationForAU the caller polls status, and pendingOutput if it asked for output,
 * until the program ends or is aborted. The program's version, asked for once and shared by all
 * validators in the process, affects both the arguments passed and the meaning of exit codes. Each
 * launch first cleans up the previous one, so a validator handles one program at a time.
 */
#include "XAUValidator.h"
#include <CoreFoundation/ProgramName.h>

#include <AudioUnit/AUComponent.h>
#include <Foundation/Task.h>

#include <QProcessEnvironment>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <filesystem>
#include <thread>

namespace
{

// Holds the version as major, minor and revision packed by scalarAuvalVersion; 0 means not known.
std::atomic<SInt32> g_version { 0 };

// The program beside this library, as installed: <prefix>/lib/libUnitbridge.so and
// <prefix>/libexec/loopwright/unitbridge-validate (the build tree has the same layout).
QString besideLibrary()
{
    static const QString path = [] {
        // dladdr finds the file that contains this very function, which is the library. If that
        // fails, the path is empty.
        Dl_info info {};
        if (!dladdr(reinterpret_cast<void*>(&besideLibrary), &info) || !info.dli_fname)
            return QString();
        const std::filesystem::path lib = std::filesystem::absolute(info.dli_fname).parent_path();
        return QString::fromStdString(
            (lib.parent_path() / "libexec" / "loopwright" / "unitbridge-validate").string());
    }();
    return path;
}

QString toolPath()
{
    // A non-empty environment setting takes precedence over the installed program.
    const QByteArray chosen(program::environment("UNITBRIDGE_VALIDATOR"));
    return chosen.isEmpty() ? besideLibrary() : QString::fromLocal8Bit(chosen);
}

// Takes the four bytes from the highest down: 0x61756678 becomes "aufx".
QString codeText(OSType code)
{
    QString text;
    for (int shift : { 24, 16, 8, 0 })
        text += QChar(char16_t((code >> shift) & 0xFF));
    return text;
}

// The length of the complete UTF-8 characters at the start of bytes; an incomplete one at the end
// is left for the next read.
size_t completeLength(const std::string& bytes)
{
    const size_t n = bytes.size();
    // A UTF-8 character has at most 4 bytes, so the lead of the last one is within 4 steps. For 61
    // E2 82 the lead E2 is found 2 back but needs 3 bytes, so the result is 1 and two bytes wait.
    // Four continuation bytes in a row are malformed and are passed on, not held back.
    for (size_t back = 1; back <= 4 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back ? n - back : n;
    }
    return n;
}

} // namespace

XAUValidator::XAUValidator() = default;

XAUValidator::~XAUValidator()
{
    privCleanUp();
}

void XAUValidator::privCleanUp()
{
    m_task.reset(); // kills and reaps a program still running
    m_aborted = false;
    m_collecting = false;
    m_partial.clear();
}

bool XAUValidator::privLaunchWithArguments(const QStringList& arguments, bool collectOutput)
{
    privCleanUp();
    m_task = std::make_unique<Foundation::Task>();
    m_task->setLaunchPath(toolPath());
    m_task->setArguments(arguments);
    m_task->setOutput(collectOutput ? Foundation::Task::Output::Pipe : Foundation::Task::Output::NullDevice);
    m_collecting = collectOutput;
    return m_task->launch();
}

bool XAUValidator::startValidationForAU(const ComponentDescription* description, bool collectOutput)
{
    if (!description)
        return false;
    // Asking may launch the program, but through a separate validator, so this one's task is not
    // touched.
    const SInt32 version = scalarAuvalVersion();
    OSType type = description->componentType;
    // The limit covers everything up to 1.1.x, as 1.2.0 packs to 0x00010200. An unknown version,
    // 0, is treated as old too.
    if (type == kAudioUnitType_OfflineEffect && version <= 0x000101FF)
        type = kAudioUnitType_FormatConverter; // older programs know offline effects by that type
    return privLaunchWithArguments(
        { QStringLiteral("-v"), codeText(type), codeText(description->componentSubType),
            codeText(description->componentManufacturer),
            collectOutput ? QStringLiteral("-qp") : QStringLiteral("-q"), QStringLiteral("-de"),
            QStringLiteral("-work_ui") },
        collectOutput);
}

// No value means there is nothing to hand out at the moment, not that the program has ended;
// status tells that.
std::optional<QString> XAUValidator::pendingOutput()
{
    if (!m_task || !m_collecting)
        return std::nullopt;
    const QByteArray bytes = m_task->readAvailableOutput(256);
    if (bytes.isEmpty())
        return std::nullopt;
    m_partial.append(bytes.constData(), size_t(bytes.size()));
    // At the end of the output no more bytes can complete a character, so everything left is
    // handed out.
    const size_t whole = m_task->outputAtEnd() ? m_partial.size() : completeLength(m_partial);
    if (whole == 0)
        return std::nullopt;
    const QString text = QString::fromUtf8(m_partial.data(), qsizetype(whole));
    m_partial.erase(0, whole);
    return text;
}

SInt32 XAUValidator::status()
{
    if (!m_task || m_task->processIdentifier() <= 0)
        return InternalError;
    // After abort this stays Running until the next launch, so a loop that waits on status alone
    // must also end on its own abort, as scalarAuvalVersion does.
    if (m_task->isRunning() || m_aborted)
        return Running; // the caller decides what an aborted validation means
    if (m_task->terminationReason() == Foundation::Task::TerminationReason::UncaughtSignal)
        return Crashed;
    // Exit codes 1 and 2 have their own meaning only from versions above 1.1.x; before that, or
    // with an unknown version, they count as a crash.
    const bool newer = g_version.load() > 0x000101FF;
    switch (m_task->terminationStatus()) {
    case 0:
        return Passed;
    case 1:
        return newer ? InternalError : Crashed;
    case 2:
        return newer ? CannotOpen : Crashed;
    case 255:
        return Failed;
    case 127:
        return InternalError;
    default:
        return Crashed;
    }
}

void XAUValidator::abort()
{
    if (!m_task || !m_task->isRunning())
        return;
    // The program is first asked to end and gets about 10 ms; if it still runs, it is killed. The
    // final wait collects the ended process.
    m_task->terminate();
    m_aborted = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    while (m_task->isRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (m_task->isRunning())
        m_task->kill();
    m_task->waitUntilExit();
}

bool XAUValidator::privGetPSN() const
{
    return m_task && m_task->processIdentifier() > 0 && m_task->isRunning();
}

pid_t XAUValidator::processIdentifier() const
{
    return m_task ? m_task->processIdentifier() : 0;
}

// Blocks the caller while the program answers, for roughly a second at most before it is aborted.
// A result of 0 means failure and isn't kept, so the next call tries again.
SInt32 XAUValidator::scalarAuvalVersion()
{
    if (const SInt32 known = g_version.load())
        return known;
    XAUValidator asker;
    if (!asker.privLaunchWithArguments({ QStringLiteral("-vers") }, true))
        return 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    QString output;
    while (asker.status() == Running && !asker.m_aborted) {
        // Reading during the wait keeps the program from stalling on a full pipe.
        if (auto chunk = asker.pendingOutput())
            output += *chunk;
        if (std::chrono::steady_clock::now() > deadline)
            asker.abort();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An aborted program still reports Running, so it ends here as well.
    if (asker.status() != Passed)
        return 0;
    // Text written just before the exit may still be in the pipe.
    while (auto chunk = asker.pendingOutput())
        output += *chunk;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QStringList parts = line.trimmed().split(QLatin1Char('.'));
        if (parts.size() != 3)
            continue;
        bool ok[3] = {};
        const int major = parts[0].toInt(&ok[0]), minor = parts[1].toInt(&ok[1]),
                  revision = parts[2].toInt(&ok[2]);
        // The limits skip lines that merely look like a version, and keep minor and revision
        // within one byte each.
        if (ok[0] && ok[1] && ok[2] && major >= 1 && major <= 20 && minor >= 0 && minor <= 20 && revision >= 0
            && revision <= 40) {
            // For example, "1.6.1" gives 65536 + 1536 + 1 = 0x00010601.
            const SInt32 version = (major << 16) + (minor << 8) + revision;
            g_version.store(version);
            return version;
        }
    }
    return 0;
}

// The next scalarAuvalVersion call launches the program again; until it succeeds, status reads
// exit codes 1 and 2 as for old versions.
void XAUValidator::forgetAuvalVersion()
{
    g_version.store(0);
}
