// The report panel's Debugger button stops in an attached debugger and otherwise goes on.

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace
{

// Runs the helper program alone and then under gdb, and tells from the printed words whether it
// trapped or went on. Both runs go through run(), which merges standard output and standard error
// into one text to search.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A timeout or failed start is reported without ending the test, so the output gathered so far
    // still comes back.
    EXPECT_TRUE(process.waitForFinished(120000));
    return QString::fromLocal8Bit(process.readAll());
}

} // namespace

TEST(DebuggerButton, StopsInTheDebuggerOnlyWhenOneIsAttached)
{
    const QString helper = QStringLiteral(LW_DEBUGGER_BUTTON);
    const QString alone = run(helper, {});
    EXPECT_TRUE(alone.contains(QStringLiteral("no debugger is attached"))) << qPrintable(alone);
    EXPECT_TRUE(alone.contains(QStringLiteral("the program went on"))) << qPrintable(alone);

    const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
    if (gdb.isEmpty())
        GTEST_SKIP() << "gdb is missing: tools/install-deps installs it";
    // -nx keeps the user's gdb settings out of the run, and -batch makes gdb exit by itself once
    // the helper has stopped.
    const QString debugged = run(gdb,
        { QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-ex"), QStringLiteral("run"),
            QStringLiteral("--args"), helper });
    EXPECT_TRUE(debugged.contains(QStringLiteral("SIGTRAP"))) << qPrintable(debugged);
    EXPECT_FALSE(debugged.contains(QStringLiteral("no debugger is attached"))) << qPrintable(debugged);
}
