/*
 * Ties child windows to a parent window so that they stay above it, move with it and hide and show
 * with it. Each parent gets one group object, found through a dynamic property and owned by the
 * parent as a QObject child, which watches the parent's events. Each child carries a property
 * naming its parent, and addChildWindow uses it to take the child out of an earlier group before
 * it joins a new one.
 */
#include <AppKit/ChildWindows.h>

#include <QEvent>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace
{

// Set on the parent window and holds its group; the next name is set on the child and holds the
// parent.
constexpr const char* kGroupProperty = "_lwChildWindows";
constexpr const char* kParentProperty = "_lwParentWindow";

class ChildWindowGroup : public QObject
{
public:
    explicit ChildWindowGroup(QWidget* parent)
        : QObject(parent)
        , m_parent(parent)
        , m_origin(parent->geometry().topLeft())
    {
        parent->installEventFilter(this);
    }

    // Adding a child again changes nothing, not even its place in the stacking order.
    void add(QWidget* child)
    {
        if (std::find(m_children.begin(), m_children.end(), child) != m_children.end())
            return;
        m_children.emplace_back(child);
        child->setProperty(kParentProperty, QVariant::fromValue<QObject*>(m_parent));
        // Both need their native windows for the window system to keep the child above.
        child->winId();
        m_parent->winId();
        QWindow* handle = child->windowHandle();
        if (handle->transientParent() != m_parent->windowHandle()) {
            handle->setTransientParent(m_parent->windowHandle());
            if (child->isVisible()) {
                // The window system learns of a new transient parent when the window is shown.
                child->hide();
                child->show();
            }
        }
        child->raise();
    }

    void remove(QWidget* child)
    {
        m_children.erase(std::remove(m_children.begin(), m_children.end(), child), m_children.end());
        child->setProperty(kParentProperty, QVariant());
        if (QWindow* handle = child->windowHandle())
            handle->setTransientParent(nullptr);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_parent)
            return false;
        switch (event->type()) {
        // Children move by the parent's step, not to a fixed offset, so one the user has dragged
        // keeps its new distance. A parent going from (100,100) to (130,90) shifts them by
        // (30,-10).
        case QEvent::Move: {
            const QPoint origin = m_parent->geometry().topLeft();
            const QPoint delta = origin - m_origin;
            m_origin = origin;
            for (const auto& child : m_children)
                if (child && !delta.isNull())
                    child->move(child->pos() + delta);
            break;
        }
        // Records just the children that were visible, so that showing the parent does not bring
        // up one that was hidden before.
        case QEvent::Hide:
            for (const auto& child : m_children)
                if (child && child->isVisible()) {
                    m_hidden.emplace_back(child);
                    child->hide();
                }
            break;
        case QEvent::Show:
            for (const auto& child : m_hidden)
                if (child)
                    child->show();
            m_hidden.clear();
            // Takes the position afresh, so the next move is measured from where the parent was
            // shown.
            m_origin = m_parent->geometry().topLeft();
            break;
        default:
            break;
        }
        // False lets the parent handle the event as usual; the group just watches.
        return false;
    }

private:
    QWidget* m_parent;
    QPoint m_origin;
    // The pointers turn null when a child is deleted, which is why the loops above test each one.
    std::vector<QPointer<QWidget>> m_children;
    std::vector<QPointer<QWidget>> m_hidden; // ordered out with the parent
};

// Returns null when there is no group and make is false. The static cast relies on this function
// being the one place that sets the property.
ChildWindowGroup* groupOf(QWidget* parent, bool make)
{
    auto* group = qobject_cast<QObject*>(parent->property(kGroupProperty).value<QObject*>());
    if (!group && make) {
        group = new ChildWindowGroup(parent);
        parent->setProperty(kGroupProperty, QVariant::fromValue<QObject*>(group));
    }
    return static_cast<ChildWindowGroup*>(group);
}

} // namespace

namespace AppKit
{

void addChildWindow(QWidget* parent, QWidget* child)
{
    if (!parent || !child || parent == child)
        return;
    // A child has one parent at a time. Without this the old group would go on moving and hiding
    // it.
    if (QWidget* old = parentWindowOf(child); old && old != parent)
        removeChildWindow(old, child);
    groupOf(parent, true)->add(child);
}

void removeChildWindow(QWidget* parent, QWidget* child)
{
    if (!parent || !child)
        return;
    if (ChildWindowGroup* group = groupOf(parent, false))
        group->remove(child);
}

QWidget* parentWindowOf(const QWidget* child)
{
    return child ? qobject_cast<QWidget*>(child->property(kParentProperty).value<QObject*>()) : nullptr;
}

} // namespace AppKit
