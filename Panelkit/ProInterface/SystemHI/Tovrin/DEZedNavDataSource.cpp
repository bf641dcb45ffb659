/*
 * Lists a folder for the navigation views and turns its rows into nodes that carry a name, label,
 * icon and enablement. A file system model feeds a sorting proxy, whose row test asks the data
 * source for the folder's filtered child list. That list and a lookup by path are cached per
 * folder, and both must be flushed before a refilter when a choosing rule changes. One delegate
 * per list mode ties a browser or tree to the proxy and answers for its rows. The later classes
 * substitute their own cells, matrix and delegates, and pass selection, reload, click and menu
 * events on to clients.
 */
#include "DEZedNavDataSource.h"
#include "DEZedNavBrowserCell.h"
#include "DEZedNavOutlineView.h"
#include "DEZedNavView.h"

#include <CoreServices/FileRefs.h>

#include <Tessakit/DEZedColor.h>

#include <QDirIterator>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QMetaObject>
#include <QPointer>
#include <QScrollBar>
#include <QThreadPool>
#include <QTreeView>

// ---- nodes

namespace
{

// Finder flags: the label is bits 1 to 3.
int labelIndexOfPath(const QString& path)
{
    // A path that cannot be resolved, or whose catalog info cannot be read, counts as unlabelled
    // and gives 0.
    FSRef ref;
    const QByteArray encoded = QFile::encodeName(path);
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(encoded.constData()), &ref, nullptr) != noErr)
        return 0;
    FSCatalogInfo info {};
    if (FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr) != noErr)
        return 0;
    // The flags are stored high byte first. Bytes 0x00 and 0x0C give 0x000C; shifted right by one
    // that is 6, and the mask keeps 6 as the label index.
    const unsigned flags = (unsigned(info.finderInfo[8]) << 8) | info.finderInfo[9];
    return int((flags >> 1) & 7);
}

QBrush plainLabelColor(int labelIndex)
{
    static const QColor colors[] = { QColor(255, 97, 89), QColor(248, 168, 66), QColor(247, 215, 72),
        QColor(127, 203, 89), QColor(89, 161, 250), QColor(197, 134, 219), QColor(162, 162, 162) };
    // Label 0 means no label, so the table starts at label 1: index 6 reads colors[5]. The range
    // check also keeps a bad index from reading outside the table.
    if (labelIndex < 1 || labelIndex > 7)
        return Qt::NoBrush;
    return QBrush(colors[labelIndex - 1]);
}

// Shared by all nodes and never null: exchangeLabelPatternColor puts plainLabelColor back when it
// is handed null.
NSNavNode::LabelColorIMP gLabelColor = &plainLabelColor;

const QFileIconProvider& iconProvider()
{
    static const QFileIconProvider provider;
    return provider;
}

} // namespace

NSNavNode::NSNavNode(QString path, bool directory, int labelIndex)
    : m_path(std::move(path))
    , m_directory(directory)
    , m_labelIndex(labelIndex)
{
}

// Gives null for a path that does not exist. Unlike NSNavDataSource::makeNode, it does not work
// out the enablement, because that depends on a data source's rules.
std::shared_ptr<NSNavNode> NSNavNode::nodeWithPath(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return nullptr;
    return std::make_shared<NSNavNode>(info.absoluteFilePath(), info.isDir(), labelIndexOfPath(path));
}

QString NSNavNode::name() const
{
    return QFileInfo(m_path).fileName();
}

QIcon NSNavNode::copyIcon() const
{
    // The icon is looked up on first use, so listing a large folder does not pay for icons that
    // are not drawn. The flag is set even if the lookup yields a null icon, so it is not tried
    // again, and an icon already present is kept.
    if (!m_iconLoaded) {
        auto* self = const_cast<NSNavNode*>(this);
        self->m_iconLoaded = true;
        if (self->m_icon.isNull())
            self->m_icon = iconProvider().icon(QFileInfo(m_path));
    }
    return m_icon;
}

QBrush NSNavNode::_labelPatternColorForLabelIndex(int labelIndex)
{
    return gLabelColor(labelIndex);
}

// Returns the function that was in force, so that a caller can call it from its own or put it back
// later. The change applies to all nodes at once, since labels are coloured through this one
// pointer.
NSNavNode::LabelColorIMP NSNavNode::exchangeLabelPatternColor(LabelColorIMP imp)
{
    const LabelColorIMP old = gLabelColor;
    gLabelColor = imp ? imp : &plainLabelColor;
    return old;
}

// ---- the data source

// Rows pass when the data source's filtered child list of their folder holds them.
class NSNavDataSource::Filter : public QSortFilterProxyModel
{
public:
    Filter(NSNavDataSource& source, QObject* parent)
        : QSortFilterProxyModel(parent)
        , m_source(source)
    {
    }
    // Makes invalidateFilter, which is protected in the proxy class, available to the data source.
    void refilter() { invalidateFilter(); }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        const auto* files = static_cast<const QFileSystemModel*>(sourceModel());
        const QString folder = files->filePath(parent);
        // Folders above the root pass; each folder's own rows are the filtered list.
        const QModelIndex child = files->index(row, 0, parent);
        const QString path = files->filePath(child);
        // Outside the root only the root and its ancestors pass, because the proxy can map the
        // root only if each folder above it is accepted. With root /a/b, the row /a passes since
        // the root starts with "/a/", while /a/c is refused.
        if (!m_source.m_rootPath.isEmpty() && !isBelowOrAt(folder, m_source.m_rootPath))
            return path == QLatin1String("/") || m_source.m_rootPath == path
                || m_source.m_rootPath.startsWith(path + QLatin1Char('/'));
        // The first row tested in a folder builds the list for the whole folder; the other rows
        // are then plain lookups. The second find is needed because childrenOfNode fills the map
        // as a side effect.
        auto accepted = m_source.m_accepted.find(folder);
        if (accepted == m_source.m_accepted.end()) {
            m_source.childrenOfNode(m_source.makeNode(folder, true));
            accepted = m_source.m_accepted.find(folder);
        }
        return accepted != m_source.m_accepted.end() && accepted->second.contains(path);
    }

private:
    static bool isBelowOrAt(const QString& folder, const QString& root)
    {
        // The slash is added so that /a/bc is not taken to be below /a/b. The root "/" already
        // ends in one and is used as it is.
        return folder == root
            || folder.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
    }
    NSNavDataSource& m_source;
};

NSNavDataSource::NSNavDataSource(NSNavView* navView)
    : m_navView(navView)
    , m_context(new QObject)
    , m_searchPool(std::make_unique<QThreadPool>())
{
    // With one thread, a new search starts only after the previous one has seen its stop flag and
    // ended.
    m_searchPool->setMaxThreadCount(1);
    m_files = new QFileSystemModel(m_context);
    // Hidden and system entries are listed here; names that start with a dot are taken out later
    // by _filterNodeList.
    m_files->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    m_files->setReadOnly(true);
    m_filter = new Filter(*this, m_context);
    m_filter->setSourceModel(m_files);
    m_filter->setSortCaseSensitivity(Qt::CaseInsensitive);
    m_filter->setDynamicSortFilter(true);
    m_filter->sort(0);
    // New or gone rows make their folder's list stale.
    auto stale = [this](const QModelIndex& parent, int, int) {
        const QString folder = m_files->filePath(parent);
        m_children.erase(folder);
        m_accepted.erase(folder);
    };
    // The lists are dropped before the insertion, not after it: the proxy was connected first, so
    // on rowsInserted it would test the new rows against the old list and refuse them.
    QObject::connect(m_files, &QAbstractItemModel::rowsAboutToBeInserted, m_context, stale);
    QObject::connect(m_files, &QAbstractItemModel::rowsRemoved, m_context, stale);
}

NSNavDataSource::~NSNavDataSource()
{
    // The order matters: the worker posts its results to m_context, so it must have finished
    // before that object goes. Deleting m_context then removes calls still queued for it, along
    // with the models and connections it owns.
    stopSearch();
    m_searchPool->waitForDone();
    delete m_context;
}

QAbstractItemModel* NSNavDataSource::model() const
{
    return m_filter;
}

void NSNavDataSource::setRootPath(const QString& path)
{
    // The filter reads m_rootPath, so it is set before the model moves, and the refilter comes
    // last because the new root changes which ancestors pass.
    m_rootPath = QFileInfo(path).absoluteFilePath();
    m_files->setRootPath(m_rootPath);
    m_filter->refilter();
}

QModelIndex NSNavDataSource::rootIndex() const
{
    return indexForPath(m_rootPath);
}

QModelIndex NSNavDataSource::indexForPath(const QString& path) const
{
    // The result is invalid when the filter refuses the path or a folder above it.
    return m_filter->mapFromSource(m_files->index(path));
}

QModelIndex NSNavDataSource::listingIndex(const QModelIndex& viewIndex) const
{
    // A view may show the listing through a proxy of its own (the list's property columns).
    QModelIndex index = viewIndex;
    // Goes down one proxy at a time until the index belongs to the listing. An index from an
    // unrelated model ends at a model that is no proxy and gives an invalid index; an invalid
    // index comes back as it is.
    while (index.isValid() && index.model() != m_filter) {
        const auto* proxy = qobject_cast<const QAbstractProxyModel*>(index.model());
        if (!proxy)
            return {};
        index = proxy->mapToSource(index);
    }
    return index;
}

NSNavNodeRef NSNavDataSource::nodeForIndex(const QModelIndex& viewIndex) const
{
    const QModelIndex index = listingIndex(viewIndex);
    if (!index.isValid())
        return nullptr;
    const QModelIndex source = m_filter->mapToSource(index);
    const QString path = m_files->filePath(source);
    const QString folder = QFileInfo(path).path();
    // The cached node is preferred, so repeated calls share one object and the icon it has loaded.
    // A row without one gets a fresh node that is not put in the cache.
    if (const auto found = m_accepted.find(folder); found != m_accepted.end())
        if (NSNavNodeRef node = found->second.value(path))
            return node;
    return makeNode(path, m_files->isDir(source));
}

NSNavNodeRef NSNavDataSource::makeNode(const QString& path, bool directory) const
{
    // Label and enablement are fixed when the node is made. A cached node therefore keeps its old
    // answer until its folder's list is dropped.
    auto node = std::make_shared<NSNavNode>(path, directory, labelIndexOfPath(path));
    updateEnablement(*node);
    return node;
}

void NSNavDataSource::updateEnablement(NSNavNode& node) const
{
    // An empty type list admits all files, and only the last suffix counts, in either case: with
    // the list "png", A.PNG passes and a.png.gz does not. The delegate filter is asked only about
    // nodes that pass this test.
    const bool chosenByType = node.isDirectory()
        ? m_canChooseDirectories
        : (m_types.isEmpty() || m_types.contains(QFileInfo(node.path()).suffix(), Qt::CaseInsensitive));
    const bool chosen = chosenByType && (!m_delegateFilter || m_delegateFilter(node.path()));
    // A folder always opens: one the panel cannot choose is only shown greyed.
    node.setEnablement(chosen, !chosen && node.isDirectory());
}

void NSNavDataSource::setFileListMode(int mode)
{
    // Remembers the last real mode, which DEZedNavDataSource falls back on when it is asked for
    // NaughtMode.
    if (mode != NaughtMode)
        m_lastNonNaughtMode = mode;
    m_mode = mode;
}

NSNavDelegateClass NSNavDataSource::delegateClassForMode(int mode) const
{
    switch (mode) {
    case ColumnMode:
        return navDelegateClass<NSNavBrowserDelegate>("NSNavBrowserDelegate");
    case ListMode:
        return navDelegateClass<NSNavOutlineDelegate>("NSNavOutlineDelegate");
    case IconMode:
        return navDelegateClass<NSNavIconViewDelegate>("NSNavIconViewDelegate");
    default:
        // A class without a make function tells delegateForMode that this mode has no delegate.
        return {};
    }
}

std::shared_ptr<NSNavModeDelegate> NSNavDataSource::delegateForMode(int mode)
{
    // Each mode's delegate is made once and then shared by later callers. A mode without a class
    // leaves a null entry, and the lookup is tried again at the next call.
    auto& delegate = m_delegates[mode];
    if (!delegate) {
        const NSNavDelegateClass delegateClass = delegateClassForMode(mode);
        if (delegateClass.make) {
            delegate = delegateClass.make();
            // Set before the delegate is handed out, because setBrowser and setOutline take the
            // model from the data source.
            delegate->setDataSource(this);
        }
    }
    return delegate;
}

void NSNavDataSource::setAllowedFileTypes(const QStringList& types)
{
    m_types = types;
    _prepareForReloadChildrenForNode(nullptr);
    // The flush must come before the reload: the reload makes the proxy test rows again, and with
    // the old lists in place it would find nodes whose enablement follows the old types.
    _flushAllCachedChildren();
    _reloadChildrenForNode(nullptr);
    _concludeReloadChildrenForNode(nullptr);
}

void NSNavDataSource::setCanChooseDirectories(bool can)
{
    m_canChooseDirectories = can;
    // Enablement is stored in the cached nodes, so the lists have to be built again even though
    // the same rows stay visible.
    _flushAllCachedChildren();
    _reloadChildrenForNode(nullptr);
}

void NSNavDataSource::setDelegateFilter(std::function<bool(const QString& path)> filter)
{
    // The filter only changes enablement; a path it refuses is still listed. Its answers are kept
    // in the nodes, hence the flush.
    m_delegateFilter = std::move(filter);
    _flushAllCachedChildren();
    _reloadChildrenForNode(nullptr);
}

const std::vector<NSNavNodeRef>& NSNavDataSource::childrenOfNode(const NSNavNodeRef& parent)
{
    static const std::vector<NSNavNodeRef> none;
    if (!parent)
        return none;
    const QString folder = parent->path();
    // The reference returned points into the cache and ends with the next flush, or with a change
    // to that folder's rows. A caller that needs the nodes for longer must copy the vector.
    if (const auto found = m_children.find(folder); found != m_children.end())
        return found->second;
    std::vector<NSNavNodeRef> nodes;
    // Rows are read from the file system model and not from the proxy, whose row test calls this
    // method.
    const QModelIndex parentIndex = m_files->index(folder);
    const int rows = m_files->rowCount(parentIndex);
    nodes.reserve(size_t(rows));
    for (int row = 0; row < rows; ++row) {
        const QModelIndex child = m_files->index(row, 0, parentIndex);
        nodes.push_back(makeNode(m_files->filePath(child), m_files->isDir(child)));
    }
    // Filtered before either cache is filled, so that the child list and the lookup used by the
    // proxy hold the same nodes.
    _filterNodeList(nodes, parent);
    QHash<QString, NSNavNodeRef>& accepted = m_accepted[folder];
    accepted.clear();
    accepted.reserve(qsizetype(nodes.size()));
    // A filter may leave null entries in the list; they get no place in the lookup.
    for (const NSNavNodeRef& node : nodes)
        if (node)
            accepted.insert(node->path(), node);
    return m_children[folder] = std::move(nodes);
}

// Called first in setAllowedFileTypes and setBrowserKitFilter, as its conclude counterpart is
// called last; neither has work to do at this level.
void NSNavDataSource::_prepareForReloadChildrenForNode(const NSNavNodeRef&) { }

void NSNavDataSource::_flushAllCachedChildren()
{
    // Both maps are cleared together. A child list left without its lookup would make
    // childrenOfNode return early, and the proxy would then refuse all rows of that folder.
    m_children.clear();
    m_accepted.clear();
}

void NSNavDataSource::_reloadChildrenForNode(const NSNavNodeRef& node)
{
    // A null node drops no list and only tests the rows again, so callers that mean the whole
    // listing flush the caches first.
    if (node) {
        m_children.erase(node->path());
        m_accepted.erase(node->path());
    }
    m_filter->refilter();
}

void NSNavDataSource::_concludeReloadChildrenForNode(const NSNavNodeRef&) { }

void NSNavDataSource::_filterNodeList(std::vector<NSNavNodeRef>& nodes, const NSNavNodeRef&)
{
    std::erase_if(
        nodes, [](const NSNavNodeRef& node) { return !node || node->name().startsWith(QLatin1Char('.')); });
}

void NSNavDataSource::setSelectionModel(QItemSelectionModel* selection)
{
    // Without this the old view's selection would still be reported, and setting the same model
    // twice would report each change twice.
    if (m_selection)
        QObject::disconnect(m_selection, nullptr, m_context, nullptr);
    m_selection = selection;
    if (selection)
        QObject::connect(selection, &QItemSelectionModel::selectionChanged, m_context,
            [this] { handleDelegateChangedSelection(); });
}

// Runs on each selection change; nothing to do here, while DEZedBKNavDataSource passes the nodes
// on to its watchers.
void NSNavDataSource::handleDelegateChangedSelection() { }

std::vector<NSNavNodeRef> NSNavDataSource::selectedNodesIncludingDirectories() const
{
    std::vector<NSNavNodeRef> nodes;
    if (!m_selection)
        return nodes;
    // The selection holds one index per cell, so a list row with four selected columns appears
    // four times; taking column 0 alone gives one node per row.
    for (const QModelIndex& index : m_selection->selectedIndexes())
        if (index.column() == 0)
            if (NSNavNodeRef node = nodeForIndex(index))
                nodes.push_back(std::move(node));
    return nodes;
}

void NSNavDataSource::searchNames(const QString& text, std::function<void(int count)> progress,
    std::function<void(const QStringList& paths)> done, const QString& folder)
{
    stopSearch();
    // Each search has a flag of its own, shared with its worker and its queued calls. Stopping the
    // old search therefore cannot stop the new one, and the flag lives as long as any of them
    // needs it.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_searchStop = stop;
    QPointer<QObject> context = m_context;
    const QString root = folder.isEmpty() ? m_rootPath : folder;
    m_searchPool->start([=] {
        QStringList found;
        // Hidden entries are left out, since QDir::Hidden is not among the filters.
        QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        int reported = 0;
        while (it.hasNext() && !*stop) {
            const QString path = it.next();
            if (it.fileName().contains(text, Qt::CaseInsensitive))
                found << path;
            // Reports at 64, 128 and so on. The comparison with reported keeps the count from
            // being posted again for each following name that does not match, and keeps a count of
            // 0 from being posted.
            if (found.size() != reported && found.size() % 64 == 0 && context) {
                reported = int(found.size());
                QMetaObject::invokeMethod(
                    context,
                    [=] {
                        // The flag is read again at delivery, because the search may have been
                        // stopped while this call waited in the queue.
                        if (!*stop && progress)
                            progress(reported);
                    },
                    Qt::QueuedConnection);
            }
        }
        if (context)
            QMetaObject::invokeMethod(
                context,
                [=] {
                    // A stopped search ends without calling done, so a caller cannot count on done
                    // to clean up after stopSearch.
                    if (*stop)
                        return;
                    if (progress)
                        progress(int(found.size()));
                    if (done)
                        done(found);
                },
                Qt::QueuedConnection);
    });
}

void NSNavDataSource::stopSearch()
{
    // Only raises the flag and does not wait for the worker, which looks at it before each entry.
    // Before the first search there is no flag to raise.
    if (m_searchStop)
        *m_searchStop = true;
}

// ---- mode delegates

NSNavBrowserDelegate::~NSNavBrowserDelegate()
{
    // The browser may have been given another delegate since, and that one must stay.
    if (m_browser && m_browser->delegate() == this)
        m_browser->setDelegate(nullptr);
}

void NSNavBrowserDelegate::setBrowser(DEZedNavBrowser* browser)
{
    m_browser = browser;
    if (!browser)
        return;
    // The data source and delegate go in before the model, because loading a cell asks both of
    // them. The selection is taken after setModel, which gives a Qt view a new selection model.
    browser->setDataSource(dataSource());
    browser->setDelegate(this);
    if (NSNavDataSource* source = dataSource()) {
        browser->setModel(source->model());
        browser->setRootIndex(source->rootIndex());
        source->setSelectionModel(browser->selectionModel());
        // A folder still loading has no rows yet, and the column view shows it as a leaf; once
        // its rows come, its column is made again. Queued: finding the root may load rows, which
        // must not happen while the models above the listing still take in these ones.
        const QPointer<DEZedNavBrowser> guarded = browser;
        QObject::connect(source->model(), &QAbstractItemModel::rowsInserted, browser,
            [guarded, source](const QModelIndex& parent) {
                // A plain index may be out of date by the time the queued call runs; a persistent
                // one follows its row, or turns invalid if the row goes.
                const QPersistentModelIndex inserted(parent);
                QMetaObject::invokeMethod(
                    guarded.data(),
                    [guarded, source, inserted] {
                        // Only a browser that still shows this root and has no column yet is
                        // reset, so later insertions do not disturb open columns.
                        if (guarded && inserted.isValid() && inserted == source->rootIndex()
                            && guarded->rootIndex() == inserted && guarded->matrices().isEmpty())
                            guarded->setRootIndex(inserted);
                    },
                    Qt::QueuedConnection);
            });
    }
}

QBrush NSNavBrowserDelegate::navBrowserLabelColorForRow(DEZedNavBrowser& browser, qint64 row, qint64 column)
{
    const NSNavNodeRef node
        = dataSource() ? dataSource()->nodeForIndex(browser.indexForRow(row, column)) : nullptr;
    return node ? node->labelColor() : QBrush();
}

bool NSNavBrowserDelegate::navBrowserIsEnabledRow(DEZedNavBrowser& browser, qint64 row, qint64 column)
{
    const NSNavNodeRef node
        = dataSource() ? dataSource()->nodeForIndex(browser.indexForRow(row, column)) : nullptr;
    // A row without a node counts as enabled.
    return !node || node->isEnabled();
}

void NSNavBrowserDelegate::navBrowserDidClickOnDisabledRow(DEZedNavBrowser&, qint64, qint64) { }

void NSNavOutlineDelegate::setOutline(QTreeView* outline)
{
    m_outline = outline;
    if (!outline)
        return;
    NSNavDataSource* source = dataSource();
    if (!source)
        return;
    auto* columns = dynamic_cast<NSNavOutlineView*>(outline);
    // A plain tree shows the listing directly. Only an NSNavOutlineView gets the property model,
    // which adds the columns.
    if (!columns) {
        outline->setModel(source->model());
        outline->setRootIndex(source->rootIndex());
        return;
    }
    auto* properties = dynamic_cast<NSNavPropertyModel*>(outline->model());
    // Calling this again with the same listing keeps the model, columns and sort order the user
    // already has; only the root index is set anew.
    if (!properties || properties->sourceModel() != source->model()) {
        properties = new NSNavPropertyModel(outline);
        properties->setSourceModel(source->model());
        QAbstractItemModel* old = outline->model();
        outline->setModel(properties);
        // Deleted only after the view has let go of it, and only if the view owns it.
        if (old && old->parent() == outline)
            delete old;
        outline->setSortingEnabled(true);
        // The form's one column, the outline column, until the first rebuild replaces it.
        if (columns->tableColumns().empty())
            columns->addTableColumn(DEZedTableColumn::initWithIdentifier(NSNavDisplayNameFileProperty));
        configureForDisplayedFileProperties(defaultDisplayedFileProperties());
        columns->setSortDescriptors({ { NSNavDisplayNameFileProperty, true } });
    }
    outline->setRootIndex(outlineIndexForListingIndex(source->rootIndex()));
}

QModelIndex NSNavOutlineDelegate::outlineIndexForListingIndex(const QModelIndex& index) const
{
    // In a tree that shows the listing directly the index needs no mapping and is returned
    // unchanged.
    const auto* properties
        = m_outline ? dynamic_cast<const NSNavPropertyModel*>(m_outline->model()) : nullptr;
    return properties ? properties->mapFromSource(index) : index;
}

QStringList NSNavOutlineDelegate::defaultDisplayedFileProperties()
{
    return { NSNavDisplayNameFileProperty, NSNavModDateFileProperty, NSNavCreationDateFileProperty,
        NSNavPhysicalSizeFileProperty };
}

void NSNavOutlineDelegate::configureForDisplayedFileProperties(const QStringList& properties)
{
    auto* view = dynamic_cast<NSNavOutlineView*>(m_outline.data());
    if (!view)
        return;
    // Walks a copy, because removeTableColumn changes the view's own list during the loop.
    for (const auto& column : std::vector(view->tableColumns()))
        view->removeTableColumn(column);
    for (const QString& property : properties) {
        auto column = DEZedTableColumn::initWithIdentifier(property);
        column->headerCell().title = _NSNavColumnAttributedTitleForProperty(property);
        view->addTableColumn(column);
    }
}

double NSNavOutlineDelegate::outlineViewHeightOfRowByItem(QTreeView* outline, const QModelIndex&)
{
    // One height serves all rows, so the index is ignored.
    return outline ? NSNavRowHeight(outline) : 0;
}

void DEZedNavBrowserDelegate::setBrowser(DEZedNavBrowser* browser)
{
    NSNavBrowserDelegate::setBrowser(browser);
    if (!browser)
        return;
    const bool large = browser->usesLargeMetrics();
    browser->setCellClass([] { return std::make_shared<DEZedNavBrowserCell>(); });
    browser->setMatrixClass(
        [](DEZedBrowser& owner) -> DEZedBrowserMatrix* { return new _DEZedNavMatrix(owner); });
    // The scroller's fixed height and the browser's scroller size come from the same value and
    // must change together.
    const int size = large ? DEZedBrowser::RegularControlSize : DEZedBrowser::SmallControlSize;
    browser->_horizontalScroller()->setFixedHeight(DEZedBrowser::scrollerThicknessForControlSize(size));
    browser->_setScrollerSize(size);
}

// ---- the professional data source

NSNavDelegateClass DEZedNavDataSource::delegateClassForMode(int mode) const
{
    switch (mode) {
    case ColumnMode:
        return navDelegateClass<DEZedNavBrowserDelegate>("DEZedNavBrowserDelegate");
    case ListMode:
        return navDelegateClass<DEZedNavOutlineDelegate>("DEZedNavOutlineDelegate");
    case IconMode:
        return navDelegateClass<DEZedNavIconViewDelegate>("DEZedNavIconViewDelegate");
    default:
        // Other modes go to the base class, which answers with no delegate for them.
        return NSNavDataSource::delegateClassForMode(mode);
    }
}

void DEZedNavDataSource::setFileListMode(int mode)
{
    // NaughtMode never reaches the base class: asked for after ListMode it keeps ListMode, and
    // with no earlier mode it becomes ColumnMode.
    if (mode == NaughtMode) {
        mode = _lastNonNaughtFileListMode();
        if (mode == NaughtMode)
            mode = ColumnMode;
    }
    NSNavDataSource::setFileListMode(mode);
}

// ---- the matrix

_DEZedNavMatrix::_DEZedNavMatrix(DEZedBrowser& browser)
    : DEZedBrowserMatrix(browser)
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, DEZedColor::controlBackgroundColor());
    setPalette(palette);
    setAutoFillBackground(true);
}

std::shared_ptr<DEZedBrowserCell> _DEZedNavMatrix::cellUnder(const AppKit::Event& event) const
{
    int row = -1;
    int column = -1;
    // A click that hits no cell gives null, which the handlers below must accept.
    if (!_mouseHit(event.locationInWindow, &row, &column))
        return nullptr;
    return cellAtRow(row, column);
}

void _DEZedNavMatrix::mouseDown(const AppKit::Event& event)
{
    // A double click is reported before the base class handles the press, and a third click is not
    // reported again. m_hitCell holds a reference to the cell until the report returns.
    if (event.clickCount == 2) {
        m_hitCell = cellUnder(event);
        doubleClicked(event, m_hitCell.get());
        m_hitCell.reset();
    }
    DEZedBrowserMatrix::mouseDown(event);
}

void _DEZedNavMatrix::doubleClicked(const AppKit::Event& event, DEZedBrowserCell* cell)
{
    DEZedBrowser* browser = nullptr;
    if (!_getBrowser(&browser, nullptr))
        return;
    // A browser that answers cell events is told even when no cell was hit. The plain double
    // action needs a cell, since it takes it by reference.
    if (auto* answers = dynamic_cast<DEZedBrowserCellEvents*>(browser))
        answers->doubleClicked(event, cell);
    else if (auto* nav = dynamic_cast<DEZedNavBrowser*>(browser); nav && cell && nav->doubleAction())
        nav->doubleAction()(*cell);
}

QMenu* _DEZedNavMatrix::menuForEvent(const AppKit::Event& event)
{
    m_hitCell = cellUnder(event);
    QMenu* menu = menuForEvent(event, m_hitCell.get());
    m_hitCell.reset();
    return menu;
}

QMenu* _DEZedNavMatrix::menuForEvent(const AppKit::Event& event, DEZedBrowserCell* cell)
{
    DEZedBrowser* browser = nullptr;
    if (!_getBrowser(&browser, nullptr))
        return nullptr;
    auto* answers = dynamic_cast<DEZedBrowserCellEvents*>(browser);
    return answers ? answers->menuForEvent(event, cell) : nullptr;
}

// ---- the browser

DEZedNavBrowser::DEZedNavBrowser(QWidget* parent)
    : DEZedBrowser(parent)
{
}

void DEZedNavBrowser::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    // The column view scrolls to show the column of index and the one it opens: both fit.
    fitColumns();
    DEZedBrowser::scrollTo(index, hint);
}

void DEZedNavBrowser::resizeEvent(QResizeEvent* event)
{
    DEZedBrowser::resizeEvent(event);
    fitColumns();
}

void DEZedNavBrowser::fitColumns()
{
    QList<int> widths = columnWidths();
    // Each column gets half the view, at most kColumnWidth and at least kMinimumColumnWidth. In a
    // view 500 wide half is 250, so that is the width if it lies between the two. The minimum wins
    // in a very narrow view, where two columns may no longer fit.
    const int half = viewport()->width() / 2;
    for (int& width : widths)
        width = std::max(kMinimumColumnWidth, std::min(kColumnWidth, half));
    // Set only when something changed, so a resize that leaves the widths alone causes no new
    // layout.
    if (widths != columnWidths())
        setColumnWidths(widths);
}

void DEZedNavBrowser::setDelegate(DEZedBrowserDelegate* delegate)
{
    DEZedBrowser::setDelegate(delegate);
    // The casts are tried once here and remembered. The methods below use their cast result
    // without a check, so the flags must match the current delegate; a null delegate clears all
    // three.
    m_flags.labelColorForRow = dynamic_cast<NavBrowserLabelColorAnswer*>(delegate) != nullptr;
    m_flags.isEnabledRow = dynamic_cast<NavBrowserEnabledRowAnswer*>(delegate) != nullptr;
    m_flags.didClickDisabledRow = dynamic_cast<NavBrowserDisabledClickAnswer*>(delegate) != nullptr;
}

QBrush DEZedNavBrowser::labelColorForRow(qint64 row, qint64 column)
{
    // Without an answering delegate a row has no label, is enabled, and clicks on disabled rows
    // are ignored.
    if (!m_flags.labelColorForRow)
        return Qt::NoBrush;
    return dynamic_cast<NavBrowserLabelColorAnswer*>(delegate())
        ->navBrowserLabelColorForRow(*this, row, column);
}

bool DEZedNavBrowser::isEnabledRow(qint64 row, qint64 column)
{
    if (!m_flags.isEnabledRow)
        return true;
    return dynamic_cast<NavBrowserEnabledRowAnswer*>(delegate())->navBrowserIsEnabledRow(*this, row, column);
}

void DEZedNavBrowser::didClickOnDisabledRow(qint64 row, qint64 column)
{
    if (m_flags.didClickDisabledRow)
        dynamic_cast<NavBrowserDisabledClickAnswer*>(delegate())
            ->navBrowserDidClickOnDisabledRow(*this, row, column);
}

void DEZedNavBrowser::loadCell(DEZedBrowserCell& cell, const QModelIndex& index) const
{
    DEZedBrowser::loadCell(cell, index);
    auto* navCell = dynamic_cast<NSNavBrowserCell*>(&cell);
    if (!navCell)
        return;
    auto* self = const_cast<DEZedNavBrowser*>(this);
    const NSNavNodeRef node = m_dataSource ? m_dataSource->nodeForIndex(index) : nullptr;
    // Each value is written even when there is no node, so a cell that is loaded again keeps
    // nothing from its previous row.
    navCell->setNode(node);
    if (node)
        navCell->setStringValue(node->name());
    navCell->setDirectory(node && node->isDirectory());
    navCell->setLeaf(!(node && node->isDirectory()));
    navCell->setFauxDisabled(node && node->isFauxDisabled());
    // A folder that cannot be chosen ends up disabled here, yet it is no leaf and so still counts
    // as one that opens.
    navCell->setEnabled(self->isEnabledRow(cell.row(), cell.column()) && !(node && node->isFauxDisabled()));
    navCell->setNodeLabel(self->labelColorForRow(cell.row(), cell.column()));
}

// ---- the embedding family

QMenu* DEZedBKNavBrowser::menuForEvent(const AppKit::Event& event, DEZedBrowserCell* cell)
{
    // Only a browser kit delegate is asked; with another delegate there is no menu.
    auto* kit = dynamic_cast<DEZedBKNavBrowserDelegate*>(delegate());
    return kit ? kit->browserMenuForEvent(*this, event, cell) : nullptr;
}

void DEZedBKNavBrowser::doubleClicked(const AppKit::Event& event, DEZedBrowserCell* cell)
{
    if (auto* kit = dynamic_cast<DEZedBKNavBrowserDelegate*>(delegate()))
        kit->browserDoubleClicked(*this, event, cell);
}

namespace
{
DEZedBKNavBrowserClient& requireClient(DEZedBKNavBrowserClient* client)
{
    // The client must be set before the delegate receives its first drag, menu or double click;
    // otherwise the call throws.
    if (!client)
        throw std::logic_error("the browser kit delegate has no client");
    return *client;
}
} // namespace

bool DEZedBKNavBrowserDelegate::browserWriteRowsWithIndexes(
    DEZedBrowser& browser, const QList<int>& rows, qint64 column, QMimeData& pasteboard)
{
    return requireClient(m_client).browserWriteRowsWithIndexes(browser, rows, column, pasteboard);
}

QMenu* DEZedBKNavBrowserDelegate::browserMenuForEvent(
    DEZedBrowser& browser, const AppKit::Event& event, DEZedBrowserCell* cell)
{
    return requireClient(m_client).browserMenuForEvent(browser, event, cell);
}

void DEZedBKNavBrowserDelegate::browserDoubleClicked(
    DEZedBrowser& browser, const AppKit::Event& event, DEZedBrowserCell* cell)
{
    requireClient(m_client).browserDoubleClicked(browser, event, cell);
}

DEZedBKNavDataSource::DEZedBKNavDataSource()
    : DEZedNavDataSource(nullptr)
{
    m_watchers.reserve(10);
}

void DEZedBKNavDataSource::addWatcher(
    const std::shared_ptr<void>& client, DEZedBKSelectionWatcher* selection, DEZedBKReloadWatcher* reload)
{
    if (!client)
        return;
    // A client is registered once, and a second call does not replace its watchers. An entry whose
    // client has died does not count, because a new object may have been given the same address.
    for (const Watcher& watcher : m_watchers)
        if (watcher.identity == client.get() && !watcher.client.expired())
            return;
    ++m_mutations;
    // The client is held weakly, so registering does not keep it alive. The two watcher pointers
    // are plain and must stay valid as long as the client does; either may be null.
    m_watchers.push_back({ client, client.get(), selection, reload });
}

void DEZedBKNavDataSource::removeWatcher(const void* identity)
{
    // Counted even if nothing matches, so a removal during a walk ends that walk with an exception
    // in any case.
    ++m_mutations;
    std::erase_if(m_watchers, [identity](const Watcher& watcher) { return watcher.identity == identity; });
}

void DEZedBKNavDataSource::walkWatchers(const std::function<void(const Watcher&)>& visit)
{
    const unsigned mutations = m_mutations;
    for (size_t i = 0; i < m_watchers.size(); ++i) {
        // Copied: the visit may change the table, which the check below then reports.
        const Watcher watcher = m_watchers[i];
        // The lock keeps the client alive during its visit; entries whose client is gone are
        // skipped.
        const std::shared_ptr<void> alive = watcher.client.lock();
        if (alive)
            visit(watcher);
        // Checked after each visit, the last one included, so a watcher must not add or remove
        // watchers from its callback. Those visited before the throw have already been told.
        if (m_mutations != mutations)
            throw DEZedEnumerationMutation("the browser kit delegates changed while they were walked");
    }
}

void DEZedBKNavDataSource::setBrowserKitFilter(std::shared_ptr<DEZedBKNavDataSourceFilter> filter)
{
    // Setting the same filter again does not rebuild the lists or tell the watchers.
    if (filter == browserKitFilter())
        return;
    _prepareForReloadChildrenForNode(nullptr);
    // This m_filter is the kit's filter, not the proxy of the base class. It is stored before the
    // flush and reload, which build the lists through it.
    std::atomic_store(&m_filter, std::move(filter));
    _flushAllCachedChildren();
    _reloadChildrenForNode(nullptr);
    _concludeReloadChildrenForNode(nullptr);
}

void DEZedBKNavDataSource::handleDelegateChangedSelection()
{
    DEZedNavDataSource::handleDelegateChangedSelection();
    // Collected once, so all watchers are given the same list.
    const std::vector<NSNavNodeRef> nodes = selectedNodesIncludingDirectories();
    walkWatchers([&](const Watcher& watcher) {
        if (watcher.selection)
            watcher.selection->setSelectedItemsInternal(nodes);
    });
}

void DEZedBKNavDataSource::_reloadChildrenForNode(const NSNavNodeRef& node)
{
    // The base class drops the list and tests the rows again first, so watchers that read the
    // listing find the new state. A null node tells them that the whole listing was reloaded.
    DEZedNavDataSource::_reloadChildrenForNode(node);
    walkWatchers([&](const Watcher& watcher) {
        if (watcher.reload)
            watcher.reload->reloadChildrenForNode(node);
    });
}

void DEZedBKNavDataSource::_filterNodeList(std::vector<NSNavNodeRef>& nodes, const NSNavNodeRef& parent)
{
    DEZedNavDataSource::_filterNodeList(nodes, parent);
    // The kit's filter sees only what the base class left, so it cannot bring back names that
    // start with a dot. The local copy keeps the filter alive while it runs.
    if (const auto filter = browserKitFilter())
        filter->filterNodeList(nodes);
}

NSNavDelegateClass DEZedBKNavDataSource::delegateClassForMode(int mode) const
{
    // Column mode needs this delegate because DEZedBKNavBrowser passes menus and double clicks
    // only to that type.
    if (mode == ColumnMode)
        return navDelegateClass<DEZedBKNavBrowserDelegate>("DEZedBKNavBrowserDelegate");
    return DEZedNavDataSource::delegateClassForMode(mode);
}
