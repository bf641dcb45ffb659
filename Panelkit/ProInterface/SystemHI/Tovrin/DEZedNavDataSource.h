#pragma once
// The navigation data source of the open panel and the column browser it feeds: nodes (files
// and folders) over the file system, the three file-list modes with their delegates, the
// browser with its cell and matrix classes, and the embedding family a client uses to put the
// browser in a window of its own. Main thread only, except the name search's worker.

#include <Tessakit/DEZedBrowser.h>
#include <Tessakit/DEZedTableColumn.h>

#include <QBrush>
#include <QFileIconProvider>
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <QTreeView>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

class QFileSystemModel;
class QThreadPool;
class QMimeData;
class QItemSelectionModel;
class NSNavDataSource;
class NSNavView;
class DEZedNavBrowser;
class DEZedNavOutlineCell;
class DEZedNavOutlineDateCell;
class QTreeView;

// A file or folder of the listing.
class NSNavNode
{
public:
    // The node of an existing path; null when there is none.
    static std::shared_ptr<NSNavNode> nodeWithPath(const QString& path);

    const QString& path() const { return m_path; }
    QString name() const;
    bool isDirectory() const { return m_directory; }
    // The label from the Finder flags of the file's Finder information: 1 to 7, 0 without one.
    int labelIndex() const { return m_labelIndex; }
    // Enabled: the panel may choose it. Faux-disabled: shown greyed, yet still opens (a folder
    // the panel cannot choose).
    bool isEnabled() const { return m_enabled; }
    bool isFauxDisabled() const { return m_fauxDisabled; }
    void setEnablement(bool enabled, bool fauxDisabled)
    {
        m_enabled = enabled;
        m_fauxDisabled = fauxDisabled;
    }
    // The desktop's icon for the file; null when none is set or found.
    QIcon copyIcon() const;
    void setIcon(const QIcon& icon) { m_icon = icon; }
    // The colour of the node's label; no brush (Qt::NoBrush) without one.
    QBrush labelColor() const { return _labelPatternColorForLabelIndex(m_labelIndex); }

    // The label colour of a label index; exchangeable (the professional view puts its own in).
    using LabelColorIMP = QBrush (*)(int labelIndex);
    static QBrush _labelPatternColorForLabelIndex(int labelIndex);
    static LabelColorIMP exchangeLabelPatternColor(LabelColorIMP imp);

    NSNavNode(QString path, bool directory, int labelIndex);

private:
    QString m_path;
    QIcon m_icon;
    bool m_directory = false;
    bool m_iconLoaded = false;
    int m_labelIndex = 0;
    bool m_enabled = true;
    bool m_fauxDisabled = false;
    friend class NSNavDataSource;
};
using NSNavNodeRef = std::shared_ptr<NSNavNode>;

// The delegate that feeds one file-list mode's view.
class NSNavModeDelegate
{
public:
    virtual ~NSNavModeDelegate() = default;
    NSNavDataSource* dataSource() const { return m_dataSource; }
    void setDataSource(NSNavDataSource* dataSource) { m_dataSource = dataSource; }
    virtual QString className() const = 0;

private:
    NSNavDataSource* m_dataSource = nullptr; // the data source owns the delegate
};

// A class of mode delegate, by name, and how to make one.
struct NSNavDelegateClass {
    QString name;
    std::function<std::shared_ptr<NSNavModeDelegate>()> make;
    bool operator==(const NSNavDelegateClass& other) const { return name == other.name; }
};
template <class T> NSNavDelegateClass navDelegateClass(const char* name)
{
    return { QLatin1String(name), [] { return std::make_shared<T>(); } };
}

// The questions a browser delegate may answer, each on its own.
class NavBrowserLabelColorAnswer
{
public:
    virtual ~NavBrowserLabelColorAnswer() = default;
    virtual QBrush navBrowserLabelColorForRow(DEZedNavBrowser& browser, qint64 row, qint64 column) = 0;
};
class NavBrowserEnabledRowAnswer
{
public:
    virtual ~NavBrowserEnabledRowAnswer() = default;
    virtual bool navBrowserIsEnabledRow(DEZedNavBrowser& browser, qint64 row, qint64 column) = 0;
};
class NavBrowserDisabledClickAnswer
{
public:
    virtual ~NavBrowserDisabledClickAnswer() = default;
    virtual void navBrowserDidClickOnDisabledRow(DEZedNavBrowser& browser, qint64 row, qint64 column) = 0;
};

// The column browser's delegate: it hands the browser the data source's listing and answers
// its questions from the nodes.
class NSNavBrowserDelegate : public NSNavModeDelegate,
                             public DEZedBrowserDelegate,
                             public NavBrowserLabelColorAnswer,
                             public NavBrowserEnabledRowAnswer,
                             public NavBrowserDisabledClickAnswer
{
public:
    ~NSNavBrowserDelegate() override;
    QString className() const override { return QStringLiteral("NSNavBrowserDelegate"); }
    DEZedNavBrowser* browser() const { return m_browser; }
    virtual void setBrowser(DEZedNavBrowser* browser);
    QBrush navBrowserLabelColorForRow(DEZedNavBrowser& browser, qint64 row, qint64 column) override;
    bool navBrowserIsEnabledRow(DEZedNavBrowser& browser, qint64 row, qint64 column) override;
    void navBrowserDidClickOnDisabledRow(DEZedNavBrowser& browser, qint64 row, qint64 column) override;

private:
    QPointer<DEZedNavBrowser> m_browser;
};

class NSNavOutlineDelegate : public NSNavModeDelegate
{
public:
    QString className() const override { return QStringLiteral("NSNavOutlineDelegate"); }
    QTreeView* outline() const { return m_outline; }
    // Shows the data source's listing in the list: one column per displayed property, sorted
    // by name at first.
    virtual void setOutline(QTreeView* outline);
    // The index of the list for one of the listing (and back).
    QModelIndex outlineIndexForListingIndex(const QModelIndex& index) const;

    // What the list shows by default: name, modification and creation dates, size.
    static QStringList defaultDisplayedFileProperties();
    // Rebuilds the list's columns for the properties, in their order.
    virtual void configureForDisplayedFileProperties(const QStringList& properties);
    // The height of every row of the list.
    virtual double outlineViewHeightOfRowByItem(QTreeView* outline, const QModelIndex& item);

protected:
    // The generic mode delegate's column set-up: none.
    void _superConfigureForDisplayedFileProperties(const QStringList&) { }

private:
    QPointer<QTreeView> m_outline;
};

class NSNavIconViewDelegate : public NSNavModeDelegate
{
public:
    QString className() const override { return QStringLiteral("NSNavIconViewDelegate"); }
};

// The listing of a folder and its mode delegates. The model lists every folder below the root
// the file system model loads, filtered by _filterNodeList per parent (cached until a reload).
class NSNavDataSource
{
public:
    enum FileListMode : int { ColumnMode = 1, ListMode = 2, IconMode = 3, NaughtMode = 4 };

    // Made with no view for a client of its own.
    explicit NSNavDataSource(NSNavView* navView);
    virtual ~NSNavDataSource();
    NSNavDataSource(const NSNavDataSource&) = delete;
    NSNavDataSource& operator=(const NSNavDataSource&) = delete;

    NSNavView* navView() const { return m_navView; }
    QAbstractItemModel* model() const;
    QFileSystemModel* fileModel() const { return m_files; }
    void setRootPath(const QString& path);
    QString rootPath() const { return m_rootPath; }
    QModelIndex rootIndex() const;
    // The node of an index of the listing or of a proxy over it.
    NSNavNodeRef nodeForIndex(const QModelIndex& index) const;
    QModelIndex listingIndex(const QModelIndex& viewIndex) const;
    QModelIndex indexForPath(const QString& path) const;

    int fileListMode() const { return m_mode; }
    virtual void setFileListMode(int mode);
    int _lastNonNaughtFileListMode() const { return m_lastNonNaughtMode; }
    void _setLastNonNaughtFileListMode(int mode) { m_lastNonNaughtMode = mode; }
    virtual NSNavDelegateClass delegateClassForMode(int mode) const;
    // The delegate of the mode, made through delegateClassForMode on first need.
    std::shared_ptr<NSNavModeDelegate> delegateForMode(int mode);

    // What makes a node enabled: the panel's file types (extensions; empty allows every file)
    // and its delegate's filter; a folder the panel cannot choose is faux-disabled.
    void setAllowedFileTypes(const QStringList& types);
    void setCanChooseDirectories(bool can);
    void setDelegateFilter(std::function<bool(const QString& path)> filter);

    // The children of a folder, after filtering; cached until the next flush.
    const std::vector<NSNavNodeRef>& childrenOfNode(const NSNavNodeRef& parent);

    // A reload: prepare, flush what is cached, reload (the node or, with none, everything),
    // conclude.
    virtual void _prepareForReloadChildrenForNode(const NSNavNodeRef& node);
    void _flushAllCachedChildren();
    virtual void _reloadChildrenForNode(const NSNavNodeRef& node);
    virtual void _concludeReloadChildrenForNode(const NSNavNodeRef& node);
    // The plain filtering: names starting with a dot go.
    virtual void _filterNodeList(std::vector<NSNavNodeRef>& nodes, const NSNavNodeRef& parent);

    // The selection of the mode's view; its changes come to handleDelegateChangedSelection.
    void setSelectionModel(QItemSelectionModel* selection);
    virtual void handleDelegateChangedSelection();
    std::vector<NSNavNodeRef> selectedNodesIncludingDirectories() const;

    // The name search below the current folder, on a worker thread: names containing text
    // (case-insensitively), below folder when one is given. progress gets the count so far on
    // the main thread while it runs, done the whole list; a new search or the data source's end
    // stops the old one.
    void searchNames(const QString& text, std::function<void(int count)> progress,
        std::function<void(const QStringList& paths)> done, const QString& folder = QString());
    void stopSearch();

private:
    class Filter;
    NSNavNodeRef makeNode(const QString& path, bool directory) const;
    void updateEnablement(NSNavNode& node) const;

    NSNavView* m_navView;
    QFileSystemModel* m_files;
    Filter* m_filter;
    QObject* m_context; // owns the models and connections
    QString m_rootPath;
    int m_mode = ColumnMode;
    int m_lastNonNaughtMode = ColumnMode;
    std::map<int, std::shared_ptr<NSNavModeDelegate>> m_delegates;
    std::map<QString, std::vector<NSNavNodeRef>> m_children;
    std::map<QString, QHash<QString, NSNavNodeRef>> m_accepted; // folder → path → node
    QStringList m_types;
    bool m_canChooseDirectories = false;
    std::function<bool(const QString&)> m_delegateFilter;
    QPointer<QItemSelectionModel> m_selection;
    std::shared_ptr<std::atomic<bool>> m_searchStop;
    std::unique_ptr<QThreadPool> m_searchPool;
};

// ---- the professional classes

class DEZedNavBrowserDelegate : public NSNavBrowserDelegate
{
public:
    QString className() const override { return QStringLiteral("DEZedNavBrowserDelegate"); }
    // Also gives the browser the professional cell and matrix classes and its scroller sizes.
    void setBrowser(DEZedNavBrowser* browser) override;
};

class DEZedNavOutlineDelegate : public NSNavOutlineDelegate
{
public:
    QString className() const override { return QStringLiteral("DEZedNavOutlineDelegate"); }
    // Also draws the list's rows with the shared name and date cells.
    void setOutline(QTreeView* outline) override;
    // The one name cell and the one date cell every list of the process draws with.
    static const std::shared_ptr<DEZedNavOutlineCell>& nameCell();
    static const std::shared_ptr<DEZedNavOutlineDateCell>& dateCell();

    // Columns of Tessakit's class with the shared cells, widths 225 (name) and 100, the size
    // right-aligned, values truncated in the middle; the order shown is kept.
    void configureForDisplayedFileProperties(const QStringList& properties) override;
    std::shared_ptr<DEZedTableColumn> _newTableColumnForPropertyNamed(const QString& property);
    DEZedSortDescriptor _sortDescriptorForPropertyNamed(const QString& property, bool ascending) const;
    QString _columnAttributedTitleForPropertyNamed(const QString& property) const;
    // 1 (right) for the size, 4 (natural) for the others.
    int _columnAlignmentForPropertyNamed(const QString& property) const;
    // The values' paragraph style (lineBreakMode, alignment), made once.
    const QVariantMap& _columnAttributesForPropertyNamed(const QString& property) const;
    double _initialWidthForColumn(const DEZedTableColumn& column) const;
    double outlineViewHeightOfRowByItem(QTreeView* outline, const QModelIndex& item) override;
};

class DEZedNavIconViewDelegate : public NSNavIconViewDelegate
{
public:
    QString className() const override { return QStringLiteral("DEZedNavIconViewDelegate"); }
};

class DEZedNavDataSource : public NSNavDataSource
{
public:
    using NSNavDataSource::NSNavDataSource;
    NSNavDelegateClass delegateClassForMode(int mode) const override;
    // Mode 4 is never entered: the last other mode takes its place, else the columns.
    void setFileListMode(int mode) override;
};

// A column of the professional browser: double clicks and menus reach the browser with the
// cell under the pointer.
class _DEZedNavMatrix : public DEZedBrowserMatrix
{
public:
    explicit _DEZedNavMatrix(DEZedBrowser& browser);
    void mouseDown(const AppKit::Event& event) override;
    virtual void doubleClicked(const AppKit::Event& event, DEZedBrowserCell* cell);
    QMenu* menuForEvent(const AppKit::Event& event) override;
    virtual QMenu* menuForEvent(const AppKit::Event& event, DEZedBrowserCell* cell);

private:
    std::shared_ptr<DEZedBrowserCell> cellUnder(const AppKit::Event& event) const;
    std::shared_ptr<DEZedBrowserCell> m_hitCell; // kept while it is handed on
};

// The panel's column browser: rows drawn by the professional cells from the data source's nodes.
class DEZedNavBrowser : public DEZedBrowser
{
public:
    explicit DEZedNavBrowser(QWidget* parent = nullptr);

    void setDelegate(DEZedBrowserDelegate* delegate) override;
    QBrush labelColorForRow(qint64 row, qint64 column);
    bool isEnabledRow(qint64 row, qint64 column);
    void didClickOnDisabledRow(qint64 row, qint64 column);
    bool _useTalvenorBehavior() const override { return true; }

    NSNavDataSource* dataSource() const { return m_dataSource; }
    void setDataSource(NSNavDataSource* dataSource) { m_dataSource = dataSource; }
    void loadCell(DEZedBrowserCell& cell, const QModelIndex& index) const override;
    // Columns are narrow enough that the column of index and the one it opens both show: a new
    // column never ends past the browser.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

    // What a double click on a row does where no event client takes it (the panel's).
    using DoubleAction = std::function<void(DEZedBrowserCell& cell)>;
    const DoubleAction& doubleAction() const { return m_doubleAction; }
    void setDoubleAction(DoubleAction action) { m_doubleAction = std::move(action); }

    bool answersLabelColor() const { return m_flags.labelColorForRow; }
    bool answersIsEnabledRow() const { return m_flags.isEnabledRow; }
    bool answersDidClickDisabledRow() const { return m_flags.didClickDisabledRow; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // At most half the browser, within these bounds (points).
    static constexpr int kColumnWidth = 256;
    static constexpr int kMinimumColumnWidth = 100;
    void fitColumns();

    struct {
        std::uint32_t labelColorForRow : 1;
        std::uint32_t isEnabledRow : 1;
        std::uint32_t didClickDisabledRow : 1;
        std::uint32_t reserved : 29;
    } m_flags {};

    NSNavDataSource* m_dataSource = nullptr; // not owned
    DoubleAction m_doubleAction;
};

// ---- the embedding family

// What a client of the embedding family answers and watches.
class DEZedBKNavBrowserClient
{
public:
    virtual ~DEZedBKNavBrowserClient() = default;
    virtual bool browserWriteRowsWithIndexes(
        DEZedBrowser& browser, const QList<int>& rows, qint64 column, QMimeData& pasteboard)
        = 0;
    virtual QMenu* browserMenuForEvent(
        DEZedBrowser& browser, const AppKit::Event& event, DEZedBrowserCell* cell)
        = 0;
    virtual void browserDoubleClicked(
        DEZedBrowser& browser, const AppKit::Event& event, DEZedBrowserCell* cell)
        = 0;
};

// Optional messages a watching client answers.
class DEZedBKSelectionWatcher
{
public:
    virtual ~DEZedBKSelectionWatcher() = default;
    virtual void setSelectedItemsInternal(const std::vector<NSNavNodeRef>& nodes) = 0;
};
class DEZedBKReloadWatcher
{
public:
    virtual ~DEZedBKReloadWatcher() = default;
    virtual void reloadChildrenForNode(const NSNavNodeRef& node) = 0;
};

class DEZedBKNavDataSourceFilter
{
public:
    virtual ~DEZedBKNavDataSourceFilter() = default;
    // Edits the list in place.
    virtual void filterNodeList(std::vector<NSNavNodeRef>& nodes) = 0;
};

class DEZedBKNavBrowser : public DEZedNavBrowser, public DEZedBrowserCellEvents
{
public:
    using DEZedNavBrowser::DEZedNavBrowser;
    QMenu* menuForEvent(const AppKit::Event& event, DEZedBrowserCell* cell) override;
    void doubleClicked(const AppKit::Event& event, DEZedBrowserCell* cell) override;
};

class DEZedBKNavBrowserDelegate : public DEZedNavBrowserDelegate
{
public:
    QString className() const override { return QStringLiteral("DEZedBKNavBrowserDelegate"); }
    // Not retained.
    DEZedBKNavBrowserClient* browserKitDelegate() const { return m_client; }
    void setBrowserKitDelegate(DEZedBKNavBrowserClient* client) { m_client = client; }
    // Forwarded without asking: a client must be set.
    bool browserWriteRowsWithIndexes(
        DEZedBrowser& browser, const QList<int>& rows, qint64 column, QMimeData& pasteboard);
    QMenu* browserMenuForEvent(DEZedBrowser& browser, const AppKit::Event& event, DEZedBrowserCell* cell);
    void browserDoubleClicked(DEZedBrowser& browser, const AppKit::Event& event, DEZedBrowserCell* cell);
    // The platform delegate's own double-click action is off.
    void _browserDoubleAction() { }

private:
    DEZedBKNavBrowserClient* m_client = nullptr;
};

// The client table changed while it was walked.
class DEZedEnumerationMutation : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

class DEZedBKNavDataSource : public DEZedNavDataSource
{
public:
    DEZedBKNavDataSource();

    template <class T> void addBrowserKitDelegate(const std::shared_ptr<T>& client)
    {
        addWatcher(client, dynamic_cast<DEZedBKSelectionWatcher*>(client.get()),
            dynamic_cast<DEZedBKReloadWatcher*>(client.get()));
    }
    template <class T> void removeBrowserKitDelegate(const std::shared_ptr<T>& client)
    {
        removeWatcher(client.get());
    }

    void setBrowserKitFilter(std::shared_ptr<DEZedBKNavDataSourceFilter> filter);
    std::shared_ptr<DEZedBKNavDataSourceFilter> browserKitFilter() const
    {
        return std::atomic_load(&m_filter);
    }

    void handleDelegateChangedSelection() override;
    void _reloadChildrenForNode(const NSNavNodeRef& node) override;
    void _filterNodeList(std::vector<NSNavNodeRef>& nodes, const NSNavNodeRef& parent) override;
    NSNavDelegateClass delegateClassForMode(int mode) const override;

    DEZedBrowser* browser() const { return m_browser; }
    void setBrowser(DEZedBrowser* browser) { m_browser = browser; }
    QAbstractItemView* outline() const { return m_outline; }
    void setOutline(QAbstractItemView* outline) { m_outline = outline; }
    QAbstractItemView* iconView() const { return m_iconView; }
    void setIconView(QAbstractItemView* iconView) { m_iconView = iconView; }
    int _browserKitDelegateCount() const { return int(m_watchers.size()); }

private:
    struct Watcher {
        std::weak_ptr<void> client;
        const void* identity;
        DEZedBKSelectionWatcher* selection;
        DEZedBKReloadWatcher* reload;
    };
    void addWatcher(const std::shared_ptr<void>& client, DEZedBKSelectionWatcher* selection,
        DEZedBKReloadWatcher* reload);
    void removeWatcher(const void* identity);
    // Visits the live clients in the table's order; a change of the table meanwhile throws.
    void walkWatchers(const std::function<void(const Watcher&)>& visit);

    std::vector<Watcher> m_watchers;
    unsigned m_mutations = 0;
    std::shared_ptr<DEZedBKNavDataSourceFilter> m_filter;
    QPointer<DEZedBrowser> m_browser;
    QPointer<QAbstractItemView> m_outline;
    QPointer<QAbstractItemView> m_iconView;
};
