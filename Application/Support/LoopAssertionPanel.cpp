/*
 * Shows a failure report in a modal dialog and carries out its buttons. The constructor composes
 * the report text, fills the form and connects the controls; runPanel then blocks until the dialog
 * is closed. Save, copy and problem report all take their text from stringValue(), which reads
 * both views afresh, so an appended backtrace is included. The panel flag in the shared
 * LoopAssertionHandler, set by runPanel and cleared by the destructor, protects the stored stack
 * meanwhile.
 */
#include "LoopAssertionPanel.h"

#include "Bugwell.h"
#include "LoopAssertionHandler.h"

#include "ui_AssertionPanel.h"

#include <CoreFoundation/FileReplacement.h>
#include <CoreServices/Debugging.h>

#include <AppKit/PanelFactory.h>
#include <AppKit/SavePanel.h>

#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>

namespace
{

// A local static is built on first use, so the provider can be set at any point of start-up. Until
// then it is an empty function, which the constructor tests before calling.
std::function<QString()>& versionCreditsProvider()
{
    static std::function<QString()> provider;
    return provider;
}

QFont fixedPitchFont(int points)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(points);
    return font;
}

QString desktopFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

} // namespace

void LoopAssertionPanel::setVersionCreditsProvider(std::function<QString()> provider)
{
    versionCreditsProvider() = std::move(provider);
}

void LoopAssertionPanel::runAssertionPanelWithMessage(const QString& message)
{
    LoopAssertionPanel panel(message);
    panel.runPanel();
}

LoopAssertionPanel::LoopAssertionPanel(const QString& message)
    : m_panel(std::make_unique<QDialog>())
    , m_ui(std::make_unique<Ui::AssertionPanel>())
    , m_message(message)
{
    const auto& provider = versionCreditsProvider();
    QString text = QStringLiteral("Application build: ") + (provider ? provider() : QString());
    m_ui->setupUi(m_panel.get());
    m_ui->m_textView->setFont(fixedPitchFont(9));
    m_ui->m_commentsView->setFont(fixedPitchFont(10));
    // The provider's text may or may not end its own line; this gives the date a fresh line
    // without adding a second break.
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    // The C locale keeps the date in the same English form whatever the user's settings.
    text += QStringLiteral("Current Date:  ") + QLocale::c().toString(QDateTime::currentDateTime())
        + QStringLiteral("\n\n") + message;
    m_ui->m_textView->setPlainText(text);

    QObject::connect(m_ui->m_commentsView, &QPlainTextEdit::textChanged, m_panel.get(),
        [this] { setComments(m_ui->m_commentsView->toPlainText()); });
    const std::pair<QPushButton*, void (LoopAssertionPanel::*)()> actions[] = {
        { m_ui->closeButton, &LoopAssertionPanel::a_close },
        { m_ui->saveAsButton, &LoopAssertionPanel::a_saveAs },
        { m_ui->copyButton, &LoopAssertionPanel::a_copy },
        { m_ui->bugwellButton, &LoopAssertionPanel::a_bugwell },
        { m_ui->debuggerButton, &LoopAssertionPanel::a_debugger },
        { m_ui->backtraceButton, &LoopAssertionPanel::a_appendBacktrace },
    };
    // The dialog is the context object, so these connections end with it. Each lambda copies its
    // action, as the table is gone once the constructor returns.
    for (const auto& [button, action] : actions)
        QObject::connect(button, &QPushButton::clicked, m_panel.get(), [this, action] { (this->*action)(); });
    // Closing the window is Close.
    QObject::connect(m_panel.get(), &QDialog::rejected, m_panel.get(), [this] { a_close(); });
}

LoopAssertionPanel::~LoopAssertionPanel()
{
    LoopAssertionHandler::sharedLoopAssertionHandler().setShowingPanel(false);
    // The save panel may be attached to the dialog as a sheet, so it goes before the dialog is
    // closed.
    m_savePanel.reset();
    if (m_panel)
        m_panel->close();
}

QPlainTextEdit* LoopAssertionPanel::textView() const
{
    return m_ui->m_textView;
}

QPlainTextEdit* LoopAssertionPanel::commentsView() const
{
    return m_ui->m_commentsView;
}

void LoopAssertionPanel::runPanel()
{
    m_panel->raise();
    // Must be set before exec(), which returns only when the dialog is finished; a failure inside
    // the modal loop would otherwise overwrite the stack.
    LoopAssertionHandler::sharedLoopAssertionHandler().setShowingPanel(true);
    m_panel->exec();
}

void LoopAssertionPanel::endEditing()
{
    // The comments view feeds m_comments as it changes; take its text once more in case a
    // change has not been delivered.
    setComments(m_ui->m_commentsView->toPlainText());
}

QString LoopAssertionPanel::stringValue()
{
    endEditing();
    const QString report = m_ui->m_textView->toPlainText();
    return m_comments + QStringLiteral("\n\n") + QString(81, QLatin1Char('-')) + QStringLiteral("\n\n")
        + (report.isEmpty() ? QStringLiteral("Could not generate backtrace") : report);
}

// The visibility test ends a loop: done() emits rejected, which calls a_close again, and that
// second call finds the panel hidden. On a panel that was not shown this does nothing.
void LoopAssertionPanel::a_close()
{
    // done() hides the panel before it announces the rejection that comes back here.
    if (m_panel->isVisible())
        m_panel->done(QDialog::Rejected);
}

QString LoopAssertionPanel::proposedFileName(const QDateTime& when)
{
    // "AP" turns the hour into a 12-hour one: 5 March 2024, 14:07 gives "Assertion - 24-03-05
    // 02-07 PM.txt". Without seconds, two reports in one minute are offered the same name.
    return QStringLiteral("Assertion - ") + QLocale::c().toString(when, QStringLiteral("yy-MM-dd hh-mm AP"))
        + QStringLiteral(".txt");
}

bool LoopAssertionPanel::writeReport(const QString& path, const QString& text)
{
    const QByteArray data = text.toUtf8();
    const auto outcome = filereplace::replaceContents(
        QFile::encodeName(path).toStdString(), data.constData(), std::size_t(data.size()));
    // A failure goes to the log and the return value; no alert is shown here.
    if (!outcome.saved())
        qWarning("cannot save the report to %s: %s", qPrintable(path), strerror(outcome.error));
    return outcome.saved();
}

void LoopAssertionPanel::a_saveAs()
{
    endEditing();
    // Made on first use and kept in a member, so the panel outlives this call and serves later
    // saves as well.
    if (!m_savePanel)
        m_savePanel = AppKit::PanelFactory::makeSavePanel();
    // The text is composed in the callback, after the user has chosen a file, and any return code
    // but OK writes nothing.
    m_savePanel->beginSheetForDirectory(desktopFolder(), proposedFileName(QDateTime::currentDateTime()),
        m_panel.get(), [this](AppKit::SavePanel& panel, int returnCode) {
            if (returnCode == AppKit::OKButton)
                writeReport(panel.filename(), stringValue());
        });
}

void LoopAssertionPanel::a_copy()
{
    QGuiApplication::clipboard()->setText(stringValue());
}

void LoopAssertionPanel::a_bugwell()
{
    // The words in angle brackets are literal title text; nothing fills them in here.
    Bugwell::newProblemWithTitle(
        QStringLiteral("Assertion: <offending function> <precipitating events>"), stringValue(), 1);
}

void LoopAssertionPanel::a_debugger()
{
    a_close();
    Debugger();
}

void LoopAssertionPanel::a_appendBacktrace()
{
    // Appends the stack kept at the time of the failure, not the one of this click. A second press
    // appends it again.
    m_ui->m_textView->setPlainText(m_ui->m_textView->toPlainText() + QLatin1Char('\n')
        + LoopAssertionHandler::sharedLoopAssertionHandler().stackSymbols());
}
