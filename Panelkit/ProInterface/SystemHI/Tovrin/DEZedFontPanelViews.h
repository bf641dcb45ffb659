#pragma once
// The font panel's main split view (preview above, lists below), the preview's background and
// the table view of its lists. Main thread only.

#include <Tessakit/DEZedBox.h>
#include <Tessakit/DEZedControls.h>
#include <Tessakit/DEZedSplitView.h>

#include <functional>

// What the split view asks of its panel.
class DEZedFontPanelModes
{
public:
    virtual ~DEZedFontPanelModes() = default;
    virtual bool _inMiniMode() const = 0;
    virtual bool _inPreview() const = 0;
};

class DEZedFontPanelSplitView : public DEZedSplitView
{
public:
    explicit DEZedFontPanelSplitView(QWidget* parent = nullptr);
    // Not owned.
    void setPanel(const DEZedFontPanelModes* panel) { m_panel = panel; }
    double dividerThickness() const override { return 16; }
    // None while the panel is in the mini mode without its preview: nothing to drag open.
    QImage _grabberImage() const override;

protected:
    // Below the preview (the first view) the lists stand on the window's background.
    void paintEvent(QPaintEvent* event) override;

private:
    const DEZedFontPanelModes* m_panel = nullptr;
};

// The box behind the preview: the control background with a two-line edge at its foot, the
// darker outer line last.
class DEZedFontPanelPreviewBackground : public DEZedBox
{
public:
    explicit DEZedFontPanelPreviewBackground(QWidget* parent = nullptr);
    static QColor _backgroundColor();

protected:
    void paintEvent(QPaintEvent* event) override;
};

class DEZedFontPanelTableView : public DEZedTableView
{
public:
    using DEZedTableView::DEZedTableView;
    // Only the left button's presses and releases reach the list.
    void mouseDown(const AppKit::Event& event) override;
    // A key that changes the selected rows sends the list's action, as a click does.
    void keyDown(const AppKit::Event& event) override;
    void setAction(std::function<void(DEZedFontPanelTableView&)> action) { m_action = std::move(action); }

private:
    std::function<void(DEZedFontPanelTableView&)> m_action;
};
