#pragma once
// The navigation view: the browsing half of the open and save panel. The sidebar of places,
// the file list in one of its modes (columns, list, icons), the history and mode controls, the
// path picker and the search field with its result count and progress indicator, over a
// navigation data source. NSNavView is the plain view; DEZedNavView gives it the professional
// data source, metrics, glyphs and search layout. Frames are in the parent's coordinates, top
// left. Main thread only.

#include "DEZedNavDataSource.h"

#include <AppKit/SegmentedControl.h>

#include <QBrush>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QSplitter>
#include <QTreeView>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>

// A path control: the folder's path, in one of the path styles (0: standard).
class NSNavPathControl : public QLabel
{
public:
    using QLabel::QLabel;
    int pathStyle() const { return m_pathStyle; }
    void setPathStyle(int style) { m_pathStyle = style; }
    void setPath(const QString& path) { setText(path); }

private:
    int m_pathStyle = 1;
};

class NSNavView : public QWidget
{
public:
    // The plain view with its parts and its plain data source; awakeFromNib sets it up.
    explicit NSNavView(QWidget* parent = nullptr);
    ~NSNavView() override;

    virtual void awakeFromNib();
    virtual bool shouldShowMediaBrowser() const { return true; }
    virtual void _setupNormalFileListModeControl();
    virtual void _setupHistoryControl();
    virtual void _setupSearchParts();
    virtual void loadSidebar();
    // Top bar at the top, bottom bar at the bottom, the split view between.
    virtual void tileVertically();
    virtual void _positionAndResizeSearchParts();
    void _configureForShowingInPanel();
    void _setAccessibilityStringsForNormalFileListModeControl();
    QWidget* _topContainerView() const { return m_top; }
    QWidget* _bottomContainerView() const { return m_bottom; }
    void _changeFileListMode(AppKit::SegmentedControl& sender);
    void _changeHistory(AppKit::SegmentedControl& sender);
    QComboBox* _pathComponentPicker() const { return m_pathComponentPicker; }

    // Large metrics: the look congruent with the plain system look, unless set.
    bool usesLargeMetrics() const;
    void setUsesLargeMetrics(bool large) { m_largeMetrics = large ? 1 : 0; }

    // The folder shown; the history follows it.
    void setDirectory(const QString& path);
    QString directory() const;
    // Shows a mode's view (1 columns, 2 list, 3 icons), through the data source.
    void setFileListMode(int mode);
    // Searches names below the folder the scope bar names (this folder or home); the count
    // shows while it runs, and the scope bar while there is a search.
    void startSearch(const QString& text);
    QWidget* _advancedSearchView() const { return m_advancedSearch; }
    // Adds a row of criteria below the scope bar, from its form; answers the row.
    QWidget* addSearchSlice();
    // The view of the file-list mode in force.
    QAbstractItemView* fileListView() const;
    // What the user has chosen in that view, folders too. In the columns only the last column
    // with a selection counts: the folders before it are the way there, not a choice.
    std::vector<NSNavNodeRef> selectedNodes() const;
    // The folder the user sees the contents of: in the columns the last column's (a folder
    // selected shows its own), else the folder shown. The path field shows it.
    QString folderShown() const;
    // Told the new folder whenever folderShown changes.
    void setFolderShownAction(std::function<void(const QString& folder)> action)
    {
        m_folderShownAction = std::move(action);
    }
    // Folders open in place; anything else goes to the choose action (the panel's).
    void openNode(const NSNavNodeRef& node);
    void setChooseAction(std::function<void(const NSNavNodeRef& node)> action)
    {
        m_chooseAction = std::move(action);
    }

    NSNavDataSource* dataSource() const { return _dataSource.get(); }

    // The platform view's fields.
    std::unique_ptr<NSNavDataSource> _dataSource;
    QPointer<DEZedNavBrowser> _browser;
    QPointer<QTreeView> _outline;
    QPointer<QListView> _iconView;
    QPointer<QTreeView> _sidebarOutlineView;
    QPointer<QSplitter> _splitViewController;
    QPointer<AppKit::SegmentedControl> _fileListModeControl;
    QPointer<QMenu> _iconViewMenu;
    QPointer<AppKit::SegmentedControl> _historyControl;
    QPointer<NSNavPathControl> _pathLocationControl;
    QPointer<QLineEdit> _searchField;
    QPointer<QLabel> _searchResultsCountField;
    QPointer<QProgressBar> _searchProgressIndicator;
    QPointer<QWidget> _searchScopeView;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Hands the mode delegate of the data source its view.
    void connectDataSource();

private:
    void folderShownMayHaveChanged();

    QWidget* m_top = nullptr;
    QWidget* m_bottom = nullptr;
    QComboBox* m_pathComponentPicker = nullptr;
    QWidget* m_advancedSearch = nullptr;
    std::function<void(const NSNavNodeRef&)> m_chooseAction;
    std::function<void(const QString&)> m_folderShownAction;
    QString m_folderShown;
    QMetaObject::Connection m_columnWatch;
    QStringList m_history;
    int m_historyIndex = -1;
    int m_largeMetrics = -1;
};

class DEZedNavView : public NSNavView
{
public:
    // The registrations with the module's jumper and the label colour exchange; once.
    static void install();
    // A view made as from the form: the professional data source, then awakeFromNib.
    static DEZedNavView* initWithFrame(const QRect& frame, QWidget* parent = nullptr);

    void awakeFromNib() override;
    bool shouldShowMediaBrowser() const override { return false; }
    void _setupNormalFileListModeControl() override;
    void _setupHistoryControl() override;
    void _setupSearchParts() override;
    void loadSidebar() override;
    void tileVertically() override;
    void _positionAndResizeSearchParts() override;

    // A label's colour from the theme's tints; no brush outside 1 to 7 or without art.
    static QBrush _proLabelPatternColorForLabelIndex(int labelIndex);
    // The preview column's text attributes ("font", "color"), made once.
    static const QVariantMap& defaultValueFontAttribute();
    static const QVariantMap& defaultLabelFontAttribute();

    static constexpr double kListRowHeight = 16;
    static constexpr double kSidebarRowHeight = 17;
    static constexpr double kPathPickerHeight = 19;
    static constexpr double kOutlineColumnMinWidth = 95;

    // Made by a form: the professional data source; the form's loader sends awakeFromNib.
    explicit DEZedNavView(QWidget* parent = nullptr);
};

// Sets a view's frame; with redisplay, marks the old visible area in the parent and the view
// for redrawing, but only when the frame changes.
void _DEZedNavSetViewFrame(QWidget* view, bool redisplay, const QRectF& frame);
// Sizes a view to fit; with redisplay, marks the old frame when the frame changed.
void _DEZedNavSizeViewToFit(QWidget* view, bool redisplay);

// The row height a list view gives every row (0: its own).
void NSNavSetRowHeight(QAbstractItemView* view, int height);
int NSNavRowHeight(const QAbstractItemView* view);
