/*
 * Builds view modules by identifier and arranges them in a tree, each with a widget made the first
 * time view() is asked for it. Parents hold their children by shared pointer, while children hold
 * a plain pointer back, which the document lookup and the visibility test follow upwards. A widget
 * belongs to its module while it has no parent, and to its Qt host once installInView has placed
 * it. Forms and module classes have to be registered before they are looked up.
 */
#include <Tessakit/DEZedViewModule.h>
#include <Tessakit/DEZedWindow.h>

#include <AppKit/FormRegistry.h>

#include <QApplication>
#include <QLayout>
#include <QVBoxLayout>

#include <map>

const QString DEZedWindowControllerDidSetDocumentNotification
    = QStringLiteral("DEZedWindowControllerDidSetDocumentNotification");
const QString DEZedSelectedObjectsChangedNotification
    = QStringLiteral("DEZedSelectedObjectsChangedNotification");

namespace
{
std::map<QString, DEZedViewModule::Factory>& registry()
{
    // Made on first use, so a registration run from another file's static initialiser finds the
    // map ready.
    static std::map<QString, DEZedViewModule::Factory> factories;
    return factories;
}
} // namespace

// A module's forms are found by name alone, in the form registry of AppKit.
void DEZedViewModule::registerForm(const QString& nibName, FormSetup setup)
{
    AppKit::FormRegistry::registerForm({}, nibName, std::move(setup));
}

bool DEZedViewModule::setUpForm(const QString& nibName, QWidget* widget)
{
    return AppKit::FormRegistry::setUpForm({}, nibName, widget);
}

void DEZedViewModule::registerModuleClass(const QString& identifier, Factory factory)
{
    registry()[identifier] = std::move(factory);
}

std::shared_ptr<DEZedViewModule> DEZedViewModule::moduleWithIdentifier(const QString& identifier)
{
    auto found = registry().find(identifier);
    // An unknown identifier and an empty factory both give null.
    return found == registry().end() || !found->second ? nullptr : found->second();
}

DEZedViewModule::DEZedViewModule() = default;

DEZedViewModule::~DEZedViewModule()
{
    // Someone else may still hold a child, whose back pointer would otherwise dangle.
    for (const auto& child : m_submodules)
        child->m_supermodule = nullptr;
    if (m_view && !m_view->parent())
        delete m_view.data();
}

QWidget* DEZedViewModule::makeView()
{
    auto* widget = new QWidget;
    const QString name = nibName();
    if (!name.isEmpty())
        setUpForm(name, widget);
    return widget;
}

QWidget* DEZedViewModule::view()
{
    if (!m_view) {
        // The minimum size goes on before viewDidLoad, so the hook finds it set. If makeView gives
        // null, the hook still runs and the next call tries again.
        m_view = makeView();
        if (m_view && m_minimumSize.isValid())
            m_view->setMinimumSize(m_minimumSize);
        viewDidLoad();
    }
    return m_view;
}

void DEZedViewModule::installInView(QWidget* host)
{
    QWidget* v = view();
    if (!host || !v)
        return;
    if (!host->layout()) {
        auto* layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    host->layout()->addWidget(v);
    viewWasInstalled();
}

void DEZedViewModule::removeFromSuperview()
{
    if (!m_view || !m_view->parentWidget())
        return;
    // The hook runs while the view still has its parent. After setParent(nullptr) below, deleting
    // the view falls to the destructor again.
    viewWillBeRemoved();
    if (QLayout* layout = m_view->parentWidget()->layout())
        layout->removeWidget(m_view);
    m_view->setParent(nullptr);
}

void DEZedViewModule::addSubmodule(const std::shared_ptr<DEZedViewModule>& module)
{
    if (!module || module.get() == this)
        return;
    if (module->m_supermodule)
        module->m_supermodule->removeSubmodule(module.get());
    module->m_supermodule = this;
    m_submodules.push_back(module);
}

void DEZedViewModule::removeSubmodule(DEZedViewModule* module)
{
    std::erase_if(m_submodules, [&](const auto& child) {
        if (child.get() != module)
            return false;
        child->m_supermodule = nullptr;
        return true;
    });
}

std::shared_ptr<Foundation::Object> DEZedViewModule::document() const
{
    if (auto own = m_document.lock())
        return own;
    return m_supermodule ? m_supermodule->document() : nullptr;
}

bool DEZedViewModule::isVisible() const
{
    if (!m_view || !m_view->parentWidget() || !m_view->isVisible())
        return false;
    return !m_supermodule || m_supermodule->isVisible();
}

void DEZedViewModule::makeVisible()
{
    // States are taken for the whole chain before the first show(), since showing one view can
    // change the answer for others. If parent and child both go from hidden to shown, both are
    // told true; a module whose state stayed the same is not told.
    std::vector<std::pair<DEZedViewModule*, bool>> before;
    for (DEZedViewModule* m = this; m; m = m->m_supermodule)
        before.emplace_back(m, m->isVisible());
    for (DEZedViewModule* m = this; m; m = m->m_supermodule)
        if (m->m_view)
            m->m_view->show();
    for (auto [module, wasVisible] : before)
        if (module->isVisible() != wasVisible)
            module->moduleDidBecomeVisible(!wasVisible);
}

void DEZedViewModule::orderFront()
{
    makeVisible();
    if (m_view) {
        m_view->window()->show();
        m_view->window()->raise();
    }
}

void DEZedViewModule::setMinimumViewSize(QSize size)
{
    m_minimumSize = size;
    if (m_view)
        m_view->setMinimumSize(size);
}

std::shared_ptr<DEZedViewModule> DEZedWindow::keyWindowActiveModule()
{
    const auto* window = dynamic_cast<const DEZedWindow*>(QApplication::activeWindow());
    return window ? window->activeModule() : nullptr;
}
