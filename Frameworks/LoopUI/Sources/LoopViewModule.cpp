/*
 * Ties a module's life cycle to two shared things, the previewer and the window's delegate slot.
 * Installing claims both; removal gives each back only if it still belongs to this module, and the
 * destructor clears the delegate again for a module destroyed without removal. Subclasses choose
 * the file by overriding previewPath.
 */
#include "LoopViewModule.h"

#include "Preview.h"

#include <AppKit/Document.h>
#include <AppKit/DocumentController.h>
#include <AppKit/Pasteboard.h>
#include <AppKit/View.h>
#include <Foundation/NotificationCenter.h>

LoopViewModule::LoopViewModule(QString moduleNibName, QString className)
    : m_nibName(std::move(moduleNibName))
    , m_identifier(std::move(className))
{
    setMinimumViewSize(viewMinSize());
}

LoopViewModule::~LoopViewModule()
{
    if (QWidget* w = window(); w && AppKit::windowDelegate(w) == this)
        AppKit::setWindowDelegate(w, nullptr);
}

QWidget* LoopViewModule::window() const
{
    return isViewLoaded() ? const_cast<LoopViewModule*>(this)->view()->window() : nullptr;
}

void LoopViewModule::viewDidLoad()
{
    DEZedViewModule::viewDidLoad();
    if (auto* parent = supermodule(); parent && parent->isViewLoaded())
        if (auto* view = dynamic_cast<AppKit::View*>(parent->view()))
            view->registerForDraggedTypes({ AppKit::FilenamesPboardType });
}

void LoopViewModule::viewWasInstalled()
{
    DEZedViewModule::viewWasInstalled();
    const QString path = previewPath();
    if (!path.isEmpty()) {
        if (auto preview = Preview::sharedPreview()) {
            // The old file is stopped before the new one is set. The notification below goes out
            // even when there is no previewer.
            preview->stopPreview();
            preview->setFileNode(nullptr, path);
        }
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            kPreviewDidBecomeEnabledNotification, nullptr);
    }
    // A view without a parent is its own window() in Qt; the view() test keeps such a view from
    // getting the module as delegate.
    if (QWidget* w = window(); w && w != view() && !AppKit::windowDelegate(w))
        AppKit::setWindowDelegate(w, this);
}

void LoopViewModule::viewWillBeRemoved()
{
    DEZedViewModule::viewWillBeRemoved();
    const QString path = previewPath();
    if (!path.isEmpty()) {
        auto preview = Preview::sharedPreview();
        // Another module may have handed over its own file since; a different path is left
        // playing.
        if (preview && preview->filePath() == path) {
            preview->stopPreview();
            preview->setFileNode(nullptr, QString());
        }
    }
    if (QWidget* w = window(); w && AppKit::windowDelegate(w) == this)
        AppKit::setWindowDelegate(w, nullptr);
}

void LoopViewModule::makeVisible()
{
    if (m_inMakeVisible)
        return;
    m_inMakeVisible = true;
    orderFront();
    DEZedViewModule::makeVisible();
    m_inMakeVisible = false;
}

std::shared_ptr<Foundation::UndoManager> LoopViewModule::windowWillReturnUndoManager(QWidget*)
{
    const auto document = AppKit::DocumentController::sharedDocumentController().currentDocument();
    return document ? document->undoManagerRef() : nullptr;
}
