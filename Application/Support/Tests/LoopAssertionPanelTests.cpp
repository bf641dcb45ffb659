// The report panel's text, its file name and save, the clipboard, and the problem report file.

#include <Bugwell.h>
#include <LoopAssertionHandler.h>
#include <LoopAssertionPanel.h>

#include <CoreServices/SystemFacts.h>
#include <TestScratch.h>

#include <AppKit/PanelFactory.h>
#include <AppKit/SavePanel.h>

#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QStandardPaths>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{

// Checks the report from its text on screen to the places it goes: the clipboard, a saved file and
// the problem report file. The panel joins comments, separator and text in stringValue(), and
// copying and saving are both compared with that one string. The version provider, the save panel
// class and the kept stack are shared outside the panel, so the tests set them before use and take
// the first two off again. Real files are written, to a scratch folder or the reports folder, and
// read back as bytes.
const QString kSeparator = QStringLiteral("\n\n") + QString(81, QLatin1Char('-')) + QStringLiteral("\n\n");

// A file that cannot be opened reads as empty, so comparisons should expect some content, or a
// missing file would pass.
QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(LoopAssertionPanel, TheReportIsTheCommentsTheSeparatorAndTheText)
{
    lwtest::widgetsApp();
    LoopAssertionPanel::setVersionCreditsProvider([] { return QStringLiteral("1234"); });
    LoopAssertionPanel panel(QStringLiteral("mixDown\nlevel at 100%"));
    const QString text = panel.textView()->toPlainText();
    // Only the label of the date is checked, since the date itself changes with each run.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Application build: 1234\nCurrent Date:  ")))
        << qPrintable(text);
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n\nmixDown\nlevel at 100%"))) << qPrintable(text);

    // Without comments the report starts with the separator.
    EXPECT_EQ(panel.stringValue(), kSeparator + text);
    // Quotes typed by the user stay in the report, unlike those in stack symbols, which are
    // removed.
    panel.commentsView()->setPlainText(QStringLiteral("I pressed \"Save\""));
    EXPECT_EQ(panel.stringValue(), QStringLiteral("I pressed \"Save\"") + kSeparator + text);

    panel.a_copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), panel.stringValue());

    // With no text left, a fixed sentence takes its place, so the part after the separator is not
    // blank.
    panel.textView()->clear();
    EXPECT_EQ(panel.stringValue(),
        QStringLiteral("I pressed \"Save\"") + kSeparator + QStringLiteral("Could not generate backtrace"));
    LoopAssertionPanel::setVersionCreditsProvider({});
}

TEST(LoopAssertionPanel, AppendingTheBacktraceAddsTheKeptStackAndThePanelHoldsIt)
{
    lwtest::widgetsApp();
    auto& handler = LoopAssertionHandler::sharedLoopAssertionHandler();
    // The stack has to be kept before it can be appended, because the panel takes it from the
    // shared handler.
    handler.storeStackFrame(0);
    LoopAssertionPanel panel(QStringLiteral("message"));
    const QString before = panel.textView()->toPlainText();
    panel.a_appendBacktrace();
    const QString after = panel.textView()->toPlainText();
    ASSERT_TRUE(after.startsWith(before + QLatin1Char('\n')));
    // The extra 1 skips the line break put between the old text and the stack.
    EXPECT_EQ(after.mid(before.size() + 1), handler.stackSymbols());
    EXPECT_FALSE(after.contains(QLatin1Char('"')));
}

TEST(LoopAssertionPanel, TheProposedNameCarriesTheDateOnTheDesktopAndTheSaveKeepsTheFileMode)
{
    lwtest::widgetsApp();
    // The year comes first with two digits, and the hour is on a 12-hour clock: 15:05 becomes
    // "03-05 PM", and 00:09 below becomes "12-09 AM".
    EXPECT_EQ(LoopAssertionPanel::proposedFileName(QDateTime(QDate(2008, 3, 7), QTime(15, 5))),
        QStringLiteral("Assertion - 08-03-07 03-05 PM.txt"));
    EXPECT_EQ(LoopAssertionPanel::proposedFileName(QDateTime(QDate(2010, 12, 31), QTime(0, 9))),
        QStringLiteral("Assertion - 10-12-31 12-09 AM.txt"));

    // The helper replaces a file whole and keeps its permissions.
    lwtest::ScratchDir scratch;
    const QString path = QString::fromStdString((scratch / "Assertion.txt").string());
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Longer than the new report, so that a write over the old bytes without truncation would
        // leave a visible tail.
        old.write("an older and longer report that must go entirely");
    }
    // 0640 differs from the 0644 a new file gets under the common umask 022, so a file recreated
    // with default permissions would be noticed.
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0640), 0);
    ASSERT_TRUE(LoopAssertionPanel::writeReport(path, QStringLiteral("new report: 100% ü")));
    EXPECT_EQ(contentsOf(path), QStringLiteral("new report: 100% ü").toUtf8());
    struct stat info {
    };
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask leaves out the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // The folder does not exist, and the failure must come back as false.
    EXPECT_FALSE(LoopAssertionPanel::writeReport(
        path + QStringLiteral("/../no/such/folder/x.txt"), QStringLiteral("x")));

    // Save As proposes the dated name in the desktop folder and writes what is chosen there.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    LoopAssertionPanel panel(QStringLiteral("message"));
    panel.a_saveAs();
    ASSERT_NE(panel.savePanel(), nullptr);
    QFileDialog* dialog = panel.savePanel()->dialog();
    ASSERT_NE(dialog, nullptr);
    // Canonical paths resolve symbolic links, so two spellings of one folder compare equal. They
    // are empty for a missing folder, which is why the desktop folder is made first.
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(),
        QDir(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)).canonicalPath());
    ASSERT_FALSE(dialog->selectedFiles().isEmpty());
    EXPECT_TRUE(dialog->selectedFiles()
                    .front()
                    .section(QLatin1Char('/'), -1)
                    .startsWith(QStringLiteral("Assertion - ")));
    const QString chosen = QString::fromStdString((scratch / "Chosen.txt").string());
    // Choosing the file and calling ok() stand in for the user, and the report is read back right
    // afterwards.
    dialog->selectFile(chosen);
    panel.savePanel()->ok();
    EXPECT_EQ(contentsOf(chosen), panel.stringValue().toUtf8());
}

TEST(LoopAssertionPanel, SaveAsUsesTheSavePanelClassTheFactoryServes)
{
    lwtest::widgetsApp();
    // Adds nothing to the base class; its type alone shows which class the factory made.
    struct ReplacementSavePanel : AppKit::SavePanel {
    };
    AppKit::PanelFactory::registerSavePanelClass([] { return std::make_unique<ReplacementSavePanel>(); });
    LoopAssertionPanel panel(QStringLiteral("message"));
    panel.a_saveAs();
    // Taken off before the assertions, since a failing ASSERT returns at once and would leave the
    // replacement registered for later tests.
    AppKit::PanelFactory::registerSavePanelClass({});
    ASSERT_NE(panel.savePanel(), nullptr);
    EXPECT_NE(dynamic_cast<ReplacementSavePanel*>(panel.savePanel()), nullptr);
    EXPECT_TRUE(panel.savePanel()->isSheetUp());
    panel.savePanel()->cancel();
}

TEST(Bugwell, TheMachineIsDescribedFromA64BitMemoryCount)
{
    lwtest::widgetsApp();
    Bugwell::MachineFacts facts;
    // 6 << 30 is 6442450944 bytes, more than 32 bits can hold; divided by 1048576 it gives the
    // 6144MB expected below. The clock, 2400000000 Hz, becomes 2400 MHz.
    facts.memoryBytes = std::uint64_t(6) << 30;
    facts.processors = 8;
    facts.clockHz = 2'400'000'000;
    facts.cpuName = QStringLiteral("Pentium");
    facts.technicalCPUName = QStringLiteral("Model X");
    EXPECT_EQ(
        Bugwell::hardwareText(facts), QStringLiteral("6144MB, 8 processors, Pentium, 2400 MHz, Model X"));

    const auto machine = Bugwell::currentMachine();
    // The real machine differs from run to run, so it is checked only against the system's own
    // count and for fields that are filled in.
    EXPECT_EQ(machine.memoryBytes, SystemFacts::physicalMemoryBytes());
    EXPECT_GE(machine.processors, 1u);
    EXPECT_FALSE(machine.technicalCPUName.isEmpty());
    EXPECT_FALSE(machine.osVersion.isEmpty());
}

TEST(Bugwell, TheReportFileHoldsTheDescriptionUnchanged)
{
    lwtest::widgetsApp();
    // Quotes, backslashes, percent signs and script-like text would be altered by any quoting or
    // formatting step on the way to the file.
    const QString description = QStringLiteral(
        "said \"stop\"\" & do shell script \"touch /tmp/x\" -- \\\" \\n 100%s %@\nsecond line");
    const QString path = Bugwell::newProblemWithTitle(QStringLiteral("Assertion: \"title\""), description, 1);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.startsWith(Bugwell::reportsFolder() + QLatin1Char('/')));
    const QString text = QString::fromUtf8(contentsOf(path));
    // The description is the last part of the file, so endsWith covers it to its final byte.
    EXPECT_TRUE(text.endsWith(QStringLiteral("Description:\n") + description)) << qPrintable(text);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Title: Assertion: \"title\" \n"))) << qPrintable(text);
    // Shifting right by 20 turns bytes into whole megabytes, rounded down.
    const QString memory = QString::number(SystemFacts::physicalMemoryBytes() >> 20) + QStringLiteral("MB, ");
    EXPECT_TRUE(text.contains(QStringLiteral("\nConfiguration: ") + memory)) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("\nSeverity: 1\n")));

    // A second report on the same second gets a file of its own.
    const QString second = Bugwell::newProblemWithTitle(QStringLiteral("t"), QStringLiteral("d"), 2);
    EXPECT_NE(second, path);
    // Reading the first file again shows that the second report did not overwrite it.
    EXPECT_TRUE(QString::fromUtf8(contentsOf(path)).endsWith(description));
}

TEST(LoopAssertionPanel, TheDebuggerButtonWithoutADebuggerClosesThePanelAndGoesOn)
{
    lwtest::widgetsApp();
    LoopAssertionPanel panel(QStringLiteral("message"));
    // The panel has to be visible first, or the check that the button closed it would prove
    // nothing.
    panel.panel()->show();
    testing::internal::CaptureStderr();
    panel.a_debugger();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(panel.panel()->isVisible());
    EXPECT_NE(said.find("no debugger is attached"), std::string::npos) << said;
}
