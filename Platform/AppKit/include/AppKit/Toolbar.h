#pragma once
// The toolbar's pieces as the panel factory makes them (AppKit/PanelFactory.h): items, the view
// that lays them out in a row, and the customization sheet that lists what the toolbar offers.
// These are the plain ones; a replacement class registered by the platform class name serves
// every toolbar. Main thread only.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QHBoxLayout;
class QListWidget;

namespace AppKit
{

// The identifiers of the standard items, which are also the class names they are made by.
inline const QString ToolbarSpaceItemIdentifier = QStringLiteral("NSToolbarSpaceItem");
inline const QString ToolbarFlexibleSpaceItemIdentifier = QStringLiteral("NSToolbarFlexibleSpaceItem");
inline const QString ToolbarSeparatorItemIdentifier = QStringLiteral("NSToolbarSeparatorItem");

class ToolbarItem
{
public:
    explicit ToolbarItem(QString identifier);
    virtual ~ToolbarItem();
    ToolbarItem(const ToolbarItem&) = delete;
    ToolbarItem& operator=(const ToolbarItem&) = delete;

    const QString& itemIdentifier() const { return m_identifier; }
    // The label under the item, and the one the customization sheet shows (the label when empty).
    void setLabel(const QString& label) { m_label = label; }
    const QString& label() const { return m_label; }
    void setPaletteLabel(const QString& label) { m_paletteLabel = label; }
    QString paletteLabel() const { return m_paletteLabel.isEmpty() ? m_label : m_paletteLabel; }
    // A view the item shows in place of a button. The item owns it; while a toolbar view shows
    // it, it is that view's child and goes with it.
    void setView(QWidget* view) { m_view = view; }
    QWidget* view() const { return m_view; }
    // Whether the item takes the width left over in the row.
    virtual bool isFlexible() const { return m_identifier == ToolbarFlexibleSpaceItemIdentifier; }
    // The widget that stands for the item in a toolbar view, owned by the caller.
    virtual QWidget* makeWidget(QWidget* parent) const;

private:
    QString m_identifier;
    QString m_label;
    QString m_paletteLabel;
    QPointer<QWidget> m_view;
};

class ToolbarView : public QWidget
{
public:
    explicit ToolbarView(QWidget* parent = nullptr);
    // Lays the items out from left to right, replacing what was shown.
    virtual void setItems(std::vector<std::shared_ptr<ToolbarItem>> items);
    const std::vector<std::shared_ptr<ToolbarItem>>& items() const { return m_items; }
    // The widget standing for the item at index, or null.
    QWidget* widgetForItemAtIndex(std::size_t index) const;

private:
    QHBoxLayout* m_layout;
    std::vector<std::shared_ptr<ToolbarItem>> m_items;
    std::vector<QWidget*> m_widgets;
};

// The sheet in which the user sees the items a toolbar offers; Done closes it.
class ToolbarConfigPanel : public QDialog
{
public:
    explicit ToolbarConfigPanel(QWidget* parent = nullptr);
    virtual void setAllowedItems(const std::vector<std::shared_ptr<ToolbarItem>>& items);
    QListWidget* itemList() const { return m_list; }

private:
    QListWidget* m_list;
};

} // namespace AppKit
