#include <AppKit/Toolbar.h>

#include <algorithm>

#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace AppKit
{

namespace
{
constexpr int kSpaceWidth = 32;
}

ToolbarItem::ToolbarItem(QString identifier)
    : m_identifier(std::move(identifier))
{
}

ToolbarItem::~ToolbarItem()
{
    delete m_view;
}

QWidget* ToolbarItem::makeWidget(QWidget* parent) const
{
    if (m_identifier == ToolbarSeparatorItemIdentifier) {
        auto* line = new QFrame(parent);
        line->setFrameShape(QFrame::VLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    }
    if (isFlexible()) {
        auto* space = new QWidget(parent);
        space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        return space;
    }
    if (m_identifier == ToolbarSpaceItemIdentifier) {
        auto* space = new QWidget(parent);
        space->setFixedWidth(kSpaceWidth);
        return space;
    }
    if (m_view) {
        m_view->setParent(parent);
        return m_view;
    }
    auto* button = new QToolButton(parent);
    button->setText(m_label);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}

ToolbarView::ToolbarView(QWidget* parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this))
{
    m_layout->setContentsMargins(8, 4, 8, 4);
    m_layout->setSpacing(0);
}

void ToolbarView::setItems(std::vector<std::shared_ptr<ToolbarItem>> items)
{
    for (QWidget* widget : m_widgets) {
        m_layout->removeWidget(widget);
        // An item's own view goes back to the item's keeping.
        const bool ownView = std::any_of(
            m_items.begin(), m_items.end(), [widget](const auto& item) { return item->view() == widget; });
        if (!ownView)
            delete widget;
        else
            widget->setParent(nullptr);
    }
    m_widgets.clear();
    m_items = std::move(items);
    for (const auto& item : m_items) {
        QWidget* widget = item->makeWidget(this);
        m_layout->addWidget(widget, item->isFlexible() ? 1 : 0);
        m_widgets.push_back(widget);
    }
}

QWidget* ToolbarView::widgetForItemAtIndex(std::size_t index) const
{
    return index < m_widgets.size() ? m_widgets[index] : nullptr;
}

ToolbarConfigPanel::ToolbarConfigPanel(QWidget* parent)
    : QDialog(parent)
    , m_list(new QListWidget(this))
{
    setObjectName(QStringLiteral("NSToolbarConfigPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("Done"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

void ToolbarConfigPanel::setAllowedItems(const std::vector<std::shared_ptr<ToolbarItem>>& items)
{
    m_list->clear();
    for (const auto& item : items)
        m_list->addItem(item->paletteLabel().isEmpty() ? item->itemIdentifier() : item->paletteLabel());
}

} // namespace AppKit
