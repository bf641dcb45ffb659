#pragma once
// LoopAssertionPanel: the report window of a failure: the failure text with the program's build
// and the date, the user's comments and, on request, the backtrace kept by the assertion handler.
// The report can be saved as a text file, copied, filed as a problem report, or the program can
// stop in the debugger. Main thread only.

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

class QDialog;
class QPlainTextEdit;
namespace AppKit
{
class SavePanel;
}
namespace Ui
{
class AssertionPanel;
}

class LoopAssertionPanel
{
public:
    // The build the report names (the delegate's version credits); installed at start-up.
    static void setVersionCreditsProvider(std::function<QString()> provider);

    // Makes a panel with message, runs it modally and releases it.
    static void runAssertionPanelWithMessage(const QString& message);

    explicit LoopAssertionPanel(const QString& message);
    ~LoopAssertionPanel();
    LoopAssertionPanel(const LoopAssertionPanel&) = delete;
    LoopAssertionPanel& operator=(const LoopAssertionPanel&) = delete;

    // Brings the panel up and runs it until a_close.
    void runPanel();

    // The comments, the separator (81 hyphens between blank lines) and the report text.
    QString stringValue();

    void a_close();
    // Proposes "Assertion - <date>.txt" on the desktop; the chosen file is written through the
    // save helper.
    void a_saveAs();
    void a_copy();
    void a_bugwell();
    void a_debugger();
    void a_appendBacktrace();

    QString comments() const { return m_comments; }
    void setComments(const QString& comments) { m_comments = comments; }

    // "Assertion - yy-MM-dd hh-mm AM.txt" for when.
    static QString proposedFileName(const QDateTime& when);
    // Writes text (UTF-8) to path through the save helper; false when that fails.
    static bool writeReport(const QString& path, const QString& text);

    QDialog* panel() const { return m_panel.get(); }
    QPlainTextEdit* textView() const;
    QPlainTextEdit* commentsView() const;
    AppKit::SavePanel* savePanel() const { return m_savePanel.get(); }

private:
    void endEditing();

    std::unique_ptr<QDialog> m_panel;
    std::unique_ptr<Ui::AssertionPanel> m_ui;
    std::unique_ptr<AppKit::SavePanel> m_savePanel;
    QString m_comments;
    QString m_message;
};
