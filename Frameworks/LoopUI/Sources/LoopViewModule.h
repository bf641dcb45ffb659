#pragma once
// LoopViewModule: the base of the program's view modules. Its identifier is its class name; it
// takes file-name drops on its parent's view, hands the shared previewer its file while it is
// installed, is its window's delegate when the window has none (lending the window the current
// document's undo manager) and keeps a minimum view size of 298 x 267 points. Main thread.

#include <AppKit/WindowDelegate.h>
#include <Tessakit/DEZedViewModule.h>

#include <QSize>
#include <QString>

class LoopViewModule : public DEZedViewModule, public DEZedPreviewPathProvider, public AppKit::WindowDelegate
{
public:
    // className becomes the module's identifier.
    LoopViewModule(QString moduleNibName, QString className);
    ~LoopViewModule() override;

    const QString& identifier() const { return m_identifier; }
    QString nibName() const override { return m_nibName; }

    // Brings the module forward; a call from inside itself does nothing more.
    void makeVisible();

    std::shared_ptr<Foundation::UndoManager> windowWillReturnUndoManager(QWidget* window) override;

    bool moduleEnforcesViewMinSize() const { return true; }
    static QSize viewMinSize() { return QSize(298, 267); }

    virtual void cancelOperation() { }
    // The file the previewer plays while the module is installed, and the one its start button
    // takes from the key window; empty for none.
    QString previewPath() const override { return {}; }

    // The top-level window of the module's view; null before it is installed.
    QWidget* window() const;

protected:
    void viewDidLoad() override;
    void viewWasInstalled() override;
    void viewWillBeRemoved() override;

private:
    QString m_nibName;
    QString m_identifier;
    bool m_inMakeVisible = false;
};
