/*
 * Writes a problem report as a text file in a per-user folder, together with facts about the
 * machine it runs on. newProblemWithTitle drives the work: it makes the folder, picks an unused
 * file name, gathers the facts through currentMachine, has reportText lay them out and hands the
 * bytes to filereplace. Hardware figures come from sysctl, the names from uname and /proc/cpuinfo.
 * A fact that cannot be read doesn't stop the report, whereas a folder or file that cannot be
 * written yields an empty path.
 */
#include "Bugwell.h"

#include <CoreFoundation/FileReplacement.h>
#include <CoreFoundation/XDGFolders.h>

#include <sys/sysctl.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QtGlobal>

#include <fstream>
#include <string>

#include <sys/utsname.h>

namespace
{

// The call overwrites size with the number of bytes it stored, so a value narrower than T is
// refused instead of being used half filled. Use value only when this returns true.
template <class T> bool readFact(const char* name, T& value)
{
    size_t size = sizeof value;
    return sysctlbyname(name, &value, &size, nullptr, 0) == 0 && size == sizeof value;
}

} // namespace

Bugwell::MachineFacts Bugwell::currentMachine()
{
    MachineFacts facts;
    // A 64-bit count: memory above 4 GiB must not wrap.
    std::uint64_t memory = 0;
    if (readFact("hw.memsize", memory))
        facts.memoryBytes = memory;
    std::int32_t processors = 0;
    // The logical count is tried only if reading the physical one fails. The sign test comes
    // before the cast, which would turn -1 into a huge unsigned number.
    if ((readFact("hw.physicalcpu", processors) || readFact("hw.ncpu", processors)) && processors > 0)
        facts.processors = unsigned(processors);
    std::uint64_t clock = 0;
    if (readFact("hw.cpufrequency", clock))
        facts.clockHz = clock;
    facts.cpuName = _nameOfCPU();
    facts.technicalCPUName = _technicalNameOfCPU();
    facts.osVersion = _osVersion();
    return facts;
}

QString Bugwell::hardwareText(const MachineFacts& facts)
{
    // Shifting by 20 turns bytes into whole mebibytes, so 8589934592 prints as 8192MB; the clock
    // is likewise cut down to whole MHz, and an unread fact shows whatever default MachineFacts
    // gives it.
    return QStringLiteral("%1MB, %2 processors, %3, %4 MHz, %5")
        .arg(facts.memoryBytes >> 20)
        .arg(facts.processors)
        .arg(facts.cpuName)
        .arg(facts.clockHz / 1000000)
        .arg(facts.technicalCPUName);
}

QString Bugwell::reportText(
    const QString& title, const QString& description, int severity, const MachineFacts& facts)
{
    // Single-line fields first; the description, which may hold anything, last and whole.
    QString text;
    const auto field = [&text](const char* name, const QString& value) {
        text += QLatin1String(name) + QStringLiteral(": ") + value + QLatin1Char('\n');
    };
    QString oneLineTitle = title + QLatin1Char(' ');
    // A line break in the title would start a new line that reads as another field, so "A\nB"
    // becomes "A B" plus the space added above.
    oneLineTitle.replace(QLatin1Char('\n'), QLatin1Char(' '));
    field("Title", oneLineTitle);
    field("Component Name", QStringLiteral("Loopwright"));
    field("Component Version", QStringLiteral("New Bugs"));
    field("Configuration", hardwareText(facts) + QStringLiteral(" osversion = ") + facts.osVersion);
    field("Form Type", QStringLiteral("2"));
    field("Severity", QString::number(severity));
    field("Classification", QStringLiteral("4"));
    field("Reproducibility", QStringLiteral("5"));
    field("Originator", QString());
    text += QStringLiteral("Description:\n") + description;
    return text;
}

QString Bugwell::reportsFolder()
{
    return QString::fromStdString(xdg::dataHome()) + QStringLiteral("/loopwright/Problem Reports");
}

QString Bugwell::newProblemWithTitle(const QString& title, const QString& description, int severity)
{
    const QString folder = reportsFolder();
    // mkpath also succeeds when the folder already exists, so only a real failure ends here.
    if (!QDir().mkpath(folder)) {
        qWarning("Bugwell: cannot make %s", qPrintable(folder));
        return {};
    }
    // The C locale keeps the digits the same whatever the user's language, and the year-first
    // order makes names sort by time.
    const QString stamp
        = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    QString path = folder + QStringLiteral("/Problem ") + stamp + QStringLiteral(".txt");
    // Reports made within the same second share a stamp; the second gets " 2" before .txt, the
    // third " 3", so an earlier report keeps its name.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder + QStringLiteral("/Problem ") + stamp + QStringLiteral(" ") + QString::number(n)
            + QStringLiteral(".txt");
    const QByteArray data = reportText(title, description, severity, currentMachine()).toUtf8();
    // Mode 0600 stands for reading and writing by the owner alone; the size is passed explicitly,
    // so the text need not end at a null byte.
    const auto outcome = filereplace::replaceContents(
        QFile::encodeName(path).toStdString(), data.constData(), std::size_t(data.size()), 0600);
    if (!outcome.saved()) {
        qWarning("Bugwell: cannot write %s: %s", qPrintable(path), strerror(outcome.error));
        return {};
    }
    qInfo("Bugwell: problem report written to %s", qPrintable(path));
    return path;
}

QString Bugwell::_nameOfCPU()
{
    utsname name {};
    if (uname(&name) != 0)
        return QStringLiteral("(unknown)");
    const QByteArray machine(name.machine);
    // Only these x86 names give a processor name; others, such as aarch64, fall through to
    // "(unknown)".
    if (machine == "x86_64" || machine == "i386" || machine == "i486" || machine == "i586"
        || machine == "i686")
        return QStringLiteral("Pentium");
    return QStringLiteral("(unknown)");
}

QString Bugwell::_technicalNameOfCPU()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test.
        if (line.rfind("model name", 0) != 0)
            continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // The text after the first colon is trimmed, and the first non-empty one wins, so further
        // processors' entries are not read. If the file cannot be opened, the loop never runs and
        // "unknown" is returned.
        const QString model = QString::fromStdString(line.substr(colon + 1)).trimmed();
        if (!model.isEmpty())
            return model;
    }
    return QStringLiteral("unknown");
}

QString Bugwell::_osVersion()
{
    utsname name {};
    if (uname(&name) != 0)
        return QStringLiteral("unknown");
    // Joins the kernel's name and release, not the name of a distribution.
    return QString::fromLocal8Bit(name.sysname) + QLatin1Char(' ') + QString::fromLocal8Bit(name.release);
}
