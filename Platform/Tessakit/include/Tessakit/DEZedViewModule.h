#pragma once
// View modules: a controller of one view, made by identifier, loaded from its form on first
// use and installed into a host view, in a tree of modules that share one document.
// Main thread only.
//
// A module's view comes from its form: the uic-compiled setup registered under the module's
// nibName (registerForm), run on a new widget; subclasses may build it in makeView instead.
// Module classes register their identifier with registerModuleClass.

#include <Foundation/Object.h>

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Posted (default centre) with the window controller as sender when its document is set.
extern const QString DEZedWindowControllerDidSetDocumentNotification;
// Posted with the module as sender when the objects selected in it change.
extern const QString DEZedSelectedObjectsChangedNotification;

// What a file editor module has selected: its length in frames and the beats it covers.
struct DEZedAudioFileSelection {
    std::int64_t numberOfFrames = 0;
    double beatRangeStart = 0.0;
    double beatRangeEnd = 0.0;
};

// A module that previews a file answers its path (empty for none); others do not answer.
class DEZedPreviewPathProvider
{
public:
    virtual ~DEZedPreviewPathProvider() = default;
    virtual QString previewPath() const = 0;
};

class DEZedViewModule : public Foundation::Object
{
public:
    using Factory = std::function<std::shared_ptr<DEZedViewModule>()>;

    using FormSetup = std::function<void(QWidget*)>;

    static void registerModuleClass(const QString& identifier, Factory factory);
    // The form named nibName: setup fills a new widget (a uic class's setupUi).
    static void registerForm(const QString& nibName, FormSetup setup);
    // Runs the form registered as nibName on widget; false when there is none.
    static bool setUpForm(const QString& nibName, QWidget* widget);
    // A new module of the registered class; null for an unknown identifier.
    static std::shared_ptr<DEZedViewModule> moduleWithIdentifier(const QString& identifier);

    DEZedViewModule();
    ~DEZedViewModule() override;

    // Loads the view on first use (makeView, then viewDidLoad).
    QWidget* view();
    bool isViewLoaded() const { return !m_view.isNull(); }

    // Puts the view into host (filling it) and calls viewWasInstalled; removing calls
    // viewWillBeRemoved first.
    void installInView(QWidget* host);
    void removeFromSuperview();

    // The parent module (not retained) and the children (retained).
    DEZedViewModule* supermodule() const { return m_supermodule; }
    void addSubmodule(const std::shared_ptr<DEZedViewModule>& module);
    void removeSubmodule(DEZedViewModule* module);
    const std::vector<std::shared_ptr<DEZedViewModule>>& submodules() const { return m_submodules; }

    // The document: the module's own or else its supermodule's.
    std::shared_ptr<Foundation::Object> document() const;
    void setDocument(const std::shared_ptr<Foundation::Object>& document) { m_document = document; }

    const QString& label() const { return m_label; }
    void setLabel(const QString& label) { m_label = label; }

    // Visible: installed and shown on screen, and every supermodule visible.
    bool isVisible() const;
    // Shows the view and the supermodules' views, then tells each module whose visibility
    // changed (moduleDidBecomeVisible).
    void makeVisible();
    // makeVisible, then raises the view's window.
    void orderFront();

    QSize minimumViewSize() const { return m_minimumSize; }
    void setMinimumViewSize(QSize size);

    // A file editor's selection and preview length (in beats); none and 0.0 by default.
    virtual std::optional<DEZedAudioFileSelection> audioFileSelection() const { return std::nullopt; }
    virtual double previewSectionDuration() const { return 0.0; }

    // The form this module loads; none by default.
    virtual QString nibName() const { return {}; }

protected:
    // A new widget filled by the registered form of nibName (empty without one).
    virtual QWidget* makeView();
    virtual void viewDidLoad() { }
    virtual void viewWasInstalled() { }
    virtual void viewWillBeRemoved() { }
    virtual void moduleDidBecomeVisible(bool) { }

private:
    QPointer<QWidget> m_view;
    DEZedViewModule* m_supermodule = nullptr;
    std::vector<std::shared_ptr<DEZedViewModule>> m_submodules;
    std::weak_ptr<Foundation::Object> m_document;
    QString m_label;
    QSize m_minimumSize;
};
