#include "KQFileList.h"

#include "KQAdditions.h"
#include "KQApplicationDelegateProtocol.h"
#include "KQDocument.h"
#include "KQMainBundle.h"
#include "KQTaggerSettings.h"

#include <AudioFileKinds.h>
#include <AudioFileUtilities.h>
#include <AudioSource.h>
#include <ImageAndTextCell.h>
#include <MediaManager.h>
#include <StringUtilities.h>

#include <AppKit/Alert.h>
#include <AppKit/Application.h>
#include <AppKit/AttributedString.h>
#include <AppKit/DocumentController.h>
#include <AppKit/Image.h>
#include <AppKit/Pasteboard.h>
#include <CoreFoundation/CFPropertyList.h>
#include <Foundation/Bridge.h>
#include <Foundation/Exception.h>

#include <CNSExceptionBridge.h>
#include <COpenFilePool.h>
#include <CallCore.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <Foundation/FilePathText.h>

const QString KQNoFilesSelectedNotification = QStringLiteral("No Files Selected");
const QString KQOneFileSelectedNotification = QStringLiteral("One File Selected");
const QString KQMultipleFilesSelectedNotification = QStringLiteral("Multiple Files Selected");
const QString KQFilesAddedToListNotification = QStringLiteral("Files Added To List");
const QString KQReplaceWAVWithAIFFNotification = QStringLiteral("Replace WAV with AIFF Notification");

namespace
{
const QString kName = QStringLiteral("Name");
const QString kPath = QStringLiteral("Path");
const QString kNameColumn = QStringLiteral("NameColumn");
const QString kStatusColumn = QStringLiteral("StatusColumn");
// Room the name cell keeps for its image.
constexpr double kNameCellImageWidth = 18;
constexpr double kListFontSize = 11;

bool isTaggableFile(const QString& path)
{
    return IsFileAIFFWAVEOrCAF(path);
}

// The entries of a folder as full paths, hidden ones included, in the order the folder gives,
// with the kinds the folder tells (DT_UNKNOWN where it tells none).
void appendFolderEntries(const QString& folder, QStringList& out, std::vector<unsigned char>& kinds)
{
    const QByteArray encoded = Foundation::fileSystemBytesOfPath(folder);
    DIR* dir = ::opendir(encoded.constData());
    if (!dir)
        return;
    const QByteArray prefix = encoded.endsWith('/') ? encoded : encoded + '/';
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        out.append(Foundation::pathOfFileSystemBytes(prefix + name));
        kinds.push_back(entry->d_type);
    }
    ::closedir(dir);
}
std::function<bool(const QString&)>& filePackageTest()
{
    static std::function<bool(const QString&)> test;
    return test;
}

bool isFilePackage(const QString& path)
{
    return filePackageTest() && filePackageTest()(path);
}

// The local paths of a file-name drag; empty when it names none.
QStringList droppedFileNames(const QMimeData& data)
{
    QStringList paths;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile() && (url.host().isEmpty() || url.host() == QStringLiteral("localhost")))
            paths.append(Foundation::pathOfFileURL(url));
    return paths;
}

// The paths of a file-nodes drag: a property list array of strings; empty for anything else.
QStringList droppedFileNodes(const QMimeData& data)
{
    const QByteArray bytes = data.data(AppKit::MIMETypeForPasteboardType(AppKit::FileNodesPboardType));
    if (bytes.isEmpty())
        return {};
    CFDataRef cfData = Foundation::createCFData(bytes);
    CFPropertyListRef plist = CFPropertyListCreateWithData(kCFAllocatorDefault, cfData, 0, nullptr, nullptr);
    CFRelease(cfData);
    if (!plist)
        return {};
    const QVariant value = Foundation::toQVariant(plist);
    CFRelease(plist);
    if (value.typeId() != QMetaType::QVariantList)
        return {};
    QStringList paths;
    for (const QVariant& item : value.toList()) {
        if (item.typeId() != QMetaType::QString)
            return {};
        paths.append(item.toString());
    }
    return paths;
}

bool isAIFFOrWAV(const QString& path)
{
    return AudioSource::isFileAIFF(path) || AudioSource::isFileWAVE(path);
}

bool hasType(const QMimeData& data, const QString& type)
{
    return data.hasFormat(AppKit::MIMETypeForPasteboardType(type));
}

// Whether a file that did not open failed for want of descriptors or memory rather than for what
// it holds.
bool failedForWantOfRoom(const Foundation::Exception& exception)
{
    const rurize::CException* core = CoreExceptionOf(exception);
    return core && loop::COpenFilePool::outOfDescriptors(*core);
}

enum class Opening { opened, unreadable, noRoom };

// Opens the file's media source when it is not open yet, into source, and reads its whole loop
// description. Without a media manager (the program quits) nothing is opened.
Opening openSource(const QString& path, std::shared_ptr<MediaSource>& source)
{
    MediaManager* manager = MediaManager::sharedMediaManager();
    if (!manager)
        return Opening::opened;
    try {
        // A file that is there but cannot be read is no missing file: no reconnect dialog.
        source = manager->loadWithURL(Foundation::fileURLOfPath(path), true, false, MediaManager::kHintNone);
        // A name that makes the file a movie opens it as one, which the window cannot tag.
        const auto audio = std::dynamic_pointer_cast<AudioSource>(source);
        if (!audio) {
            source = nullptr;
            return Opening::unreadable;
        }
        // The window reads the whole description of each file it binds, transients found in the
        // audio included: read here, where the event loop turns, rather than there.
        CallCore([&] {
            if (const loop::IAudioSourceRef peer = audio->sourceRef())
                if (const loop::IFileParserRef parser = peer->getParser())
                    parser->parse(loop::kParseAll);
        });
    } catch (const Foundation::Exception& exception) {
        // Whatever the reader raised: the file is damaged or no audio file, or the process is out
        // of descriptors.
        source = nullptr;
        return failedForWantOfRoom(exception) ? Opening::noRoom : Opening::unreadable;
    } catch (const std::bad_alloc&) {
        source = nullptr;
        return Opening::noRoom;
    }
    return Opening::opened;
}

// Reads a file again that a save wrote over: its open source still holds what the file had.
void rereadSource(const QString& path)
{
    MediaManager* manager = MediaManager::sharedMediaManager();
    if (!manager)
        return;
    try {
        if (const auto source
            = manager->loadWithURL(Foundation::fileURLOfPath(path), true, false, MediaManager::kHintNone))
            source->reloadFile();
    } catch (const Foundation::Exception&) {
        // Selecting it opens it again and reports what cannot be read.
    }
}
} // namespace

void KQFileList::setFilePackageTest(std::function<bool(const QString&)> test)
{
    filePackageTest() = std::move(test);
}

KQFileList::KQFileList(AppKit::TableView* table, KQUIControllerProtocol* controller)
    : m_controller(controller)
    , m_tableView(table)
{
    m_files.reserve(100);
    if (m_tableView) {
        if (!m_tableView->tableColumnWithIdentifier(kNameColumn)) {
            auto name = std::make_shared<AppKit::TableColumn>(kNameColumn);
            auto cell = std::make_shared<ImageAndTextCell>();
            cell->setImage(
                AppKit::Image::imageNamed(QStringLiteral("File Image"), KQMainBundle().get()).picture());
            cell->setFont(AppKit::systemFontOfSize(kListFontSize));
            name->dataCell = cell;
            m_tableView->addTableColumn(name);
        }
        if (!m_tableView->tableColumnWithIdentifier(kStatusColumn)) {
            auto status = std::make_shared<AppKit::TableColumn>(kStatusColumn);
            status->width = 20;
            if (auto* cell = dynamic_cast<AppKit::TextFieldCell*>(status->dataCell.get()))
                cell->setAlignment(Qt::AlignCenter);
            m_tableView->addTableColumn(status);
        }
        // The names take the drawer's width; the status column keeps its own.
        const auto& columns = m_tableView->tableColumns();
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i]->identifier() == kNameColumn)
                m_tableView->setFillColumn(static_cast<int>(i));
        m_tableView->setDataSource(this);
        m_tableView->setDelegate(this);
        m_tableView->viewport()->setAcceptDrops(true);
    }
    auto& center = Foundation::NotificationCenter::defaultCenter();
    const auto reload = [this](const Foundation::Notification&) { fileStatusChanged(); };
    center.addObserver(this, KQFileEditedNotification, nullptr, reload);
    center.addObserver(this, KQFileClearedNotification, nullptr, reload);
    center.addObserver(this, KQReplaceWAVWithAIFFNotification, nullptr,
        [this](const Foundation::Notification& note) { swapFile(note); });
}

KQFileList::~KQFileList()
{
    *m_alive = false;
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    // A list made for the table since then keeps it.
    if (m_tableView && m_tableView->dataSource() == this) {
        m_tableView->setDelegate(nullptr);
        m_tableView->setDataSource(nullptr);
    }
}

bool KQFileList::walk(QStringList& walked)
{
    bool result = false;
    // Folders already expanded, by device and inode: a link back to an ancestor would
    // otherwise expand forever.
    std::set<std::pair<dev_t, ino_t>> expanded;
    // Every path met, folders' entries appended as they are expanded; what is kept goes to
    // walked in the same order (rejected paths are dropped without moving the rest).
    QStringList queue = std::move(walked);
    walked = QStringList();
    // A regular file the folder named as one needs no stat of its own; links, folders and the
    // paths given do.
    std::vector<unsigned char> kinds(static_cast<std::size_t>(queue.size()), DT_UNKNOWN);
    for (qsizetype i = 0; i < queue.size(); ++i) {
        const QString path = queue[i];
        bool folder = false;
        bool file = kinds[static_cast<std::size_t>(i)] == DT_REG;
        struct stat info {
        };
        if (!file && ::stat(Foundation::fileSystemBytesOfPath(path).constData(), &info) == 0) {
            folder = S_ISDIR(info.st_mode);
            file = !folder;
        }
        if (folder) {
            if (!expanded.insert({ info.st_dev, info.st_ino }).second)
                continue;
            appendFolderEntries(path, queue, kinds);
            walked.append(path);
        } else if (file && isTaggableFile(path)) {
            result = addFileAtPath(path);
            if (result)
                AppKit::DocumentController::sharedDocumentController().noteNewRecentDocumentURL(
                    Foundation::fileURLOfPath(path));
            walked.append(path);
        }
    }
    return result;
}

bool KQFileList::addFiles(const QStringList& paths)
{
    m_isLoadingFiles = true;
    KQApplicationDelegateProtocol* delegate = KQApplicationDelegate();
    if (delegate)
        delegate->setIsOpeningFile(true);
    bool result = false;
    // What the window shows now: shown again when nothing added can be opened (a launch hands its
    // files over one at a time).
    const QStringList selectedBefore = selectedPaths();
    if (!paths.isEmpty()) {
        QStringList walked = paths;
        {
            // The preferences take the recent documents of the whole walk in one write.
            AppKit::RecentDocumentsBatch recentDocuments;
            result = walk(walked);
        }
        std::stable_sort(m_files.begin(), m_files.end(),
            [](const QVariantMap& a, const QVariantMap& b) { return compareFileDict(a, b) < 0; });
        if (static_cast<std::size_t>(walked.size()) > kProgressPanelThreshold)
            showOpenPanel();

        // Select the listed entries of what was walked, in list order.
        reloadKeepingSelection();
        const QSet<QString> wanted(walked.begin(), walked.end());
        Foundation::IndexSet rows;
        std::size_t selected = 0;
        for (std::size_t row = 0; row < m_files.size() && selected < static_cast<std::size_t>(wanted.size());
             ++row)
            if (wanted.contains(m_files[row].value(kPath).toString())) {
                rows.addIndex(static_cast<std::uint32_t>(row));
                ++selected;
            }
        selectQuietly(rows);

        bool opened = true;
        if (m_files.size() == 1 && !shouldSelectRow(m_tableView, 0)) {
            result = false;
            opened = false;
        }
        if (opened) {
            reloadKeepingSelection();
            post(KQFilesAddedToListNotification, { { QStringLiteral("Files"), paths } });
        }
    }
    m_isLoadingFiles = false;
    // The window edits what the list shows selected: a selection moved to files listed before
    // (the last file given was listed already) is announced as a new file's is.
    if ((result || selectedPaths() != selectedBefore) && !announceSelection(selectedBefore))
        return result; // the list went while its files opened
    if (delegate)
        delegate->setIsOpeningFile(false);
    closeOpenPanel();
    return result;
}

bool KQFileList::addFileAtPath(const QString& path)
{
    if (m_paths.contains(path))
        return false;
    m_paths.insert(path);
    m_files.push_back({ { kPath, path }, { kName, Foundation::displayedPath(QFileInfo(path).fileName()) } });
    return true;
}

std::size_t KQFileList::indexOfFileAtPath(const QString& path) const
{
    for (std::size_t i = m_files.size(); i-- > 0;)
        if (m_files[i].value(kPath).toString() == path)
            return i;
    return kNotFound;
}

void KQFileList::removeFileAtIndex(std::size_t index, bool changeSelection)
{
    if (index >= m_files.size())
        return;
    const QString path = m_files[index].value(kPath).toString();
    forgetTagSet(path);
    const bool wasLast = index + 1 == m_files.size();
    // Read while the table still has the row: it answers only about the rows it has.
    const Foundation::IndexSet selected = selectedRowIndexes();
    m_files.erase(m_files.begin() + static_cast<std::ptrdiff_t>(index));
    m_paths.remove(path);

    // Rows below the removed one keep their place, rows after it move up; the removed row's
    // place goes to the entry that follows it (the new last row when there is none).
    Foundation::IndexSet rows;
    const auto removed = static_cast<std::uint32_t>(index);
    for (const std::uint32_t row : selected) {
        if (row < removed)
            rows.addIndex(row);
        else if (row > removed)
            rows.addIndex(row - 1);
        else if (!m_files.empty())
            rows.addIndex(std::min<std::uint32_t>(removed, static_cast<std::uint32_t>(m_files.size() - 1)));
    }
    m_quietSelection = true;
    if (m_tableView)
        m_tableView->reloadData();
    m_quietSelection = false;
    selectQuietly(rows);
    if (!changeSelection)
        return;
    if (wasLast && !m_files.empty())
        selectQuietly({ static_cast<std::uint32_t>(m_files.size() - 1) });
    else if (rows.count() == 0 && !m_files.empty())
        selectQuietly({ removed });
    tableViewSelectionDidChange();
}

void KQFileList::removeSelectedFiles()
{
    const Foundation::IndexSet selected = selectedRowIndexes();
    if (selected.count() == 0)
        return;
    const std::vector<std::uint32_t> rows(selected.begin(), selected.end());
    // Only the lowest row stays selected: its place goes to the entry after the removed ones.
    selectQuietly({ rows.front() });
    const std::shared_ptr<bool> alive = m_alive;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        removeFileAtIndex(*it, *it == rows.front());
    // The selection's files open before it is announced, and the window answers meanwhile.
    if (*alive)
        reloadKeepingSelection();
}

void KQFileList::selectPreviousFile()
{
    if (!m_tableView || m_files.empty())
        return;
    const int selected = m_tableView->selectedRow();
    const int count = static_cast<int>(m_files.size());
    const int row = selected <= 0 ? count - 1 : selected - 1;
    m_tableView->selectRow(row);
    m_tableView->scrollRowToVisible(row);
}

void KQFileList::selectNextFile()
{
    if (!m_tableView || m_files.empty())
        return;
    const int selected = m_tableView->selectedRow();
    const int count = static_cast<int>(m_files.size());
    const int row = selected < 0 || selected >= count - 1 ? 0 : selected + 1;
    m_tableView->selectRow(row);
    m_tableView->scrollRowToVisible(row);
}

void KQFileList::swapFile(const Foundation::Notification& notification)
{
    m_isLoadingFiles = true;
    QStringList added;
    bool swapped = false;
    for (const QVariant& item : notification.userInfo().value(QStringLiteral("Files")).toList()) {
        const QVariantMap swap = item.toMap();
        const std::size_t index = indexOfFileAtPath(swap.value(QStringLiteral("WAV")).toString());
        if (index != kNotFound) {
            removeFileAtIndex(index, true);
            swapped = true;
        }
        const QString aiff = swap.value(QStringLiteral("AIFF")).toString();
        if (aiff.isEmpty())
            continue;
        // Written over a listed file (Save As onto it): its tag set and its source hold what the file
        // had before.
        if (indexOfFileAtPath(aiff) != kNotFound) {
            forgetTagSet(aiff);
            rereadSource(aiff);
            swapped = true;
        }
        added.append(aiff);
    }
    // addFiles announces the selection only when it lists a new entry, and the removals above were
    // not announced while loading: a file written over a listed one would leave the window showing
    // the file it replaced.
    const std::shared_ptr<bool> alive = m_alive;
    if (!addFiles(added) && swapped && *alive)
        tableViewSelectionDidChange();
}

void KQFileList::fileStatusChanged()
{
    // Only the status column changes: the rows redraw, once the event loop turns, and ask again.
    // A reload would read and set the selection, in time of the selected rows, for each of
    // thousands of tag sets as they load, and a window drawn at once redraws the table with each.
    if (!m_tableView || m_statusRedrawQueued)
        return;
    m_statusRedrawQueued = true;
    QMetaObject::invokeMethod(
        m_tableView->viewport(),
        [this, alive = m_alive] {
            if (!*alive)
                return;
            m_statusRedrawQueued = false;
            m_tableView->viewport()->update();
        },
        Qt::QueuedConnection);
}

QLineEdit* KQFileList::openFilePathField() const
{
    return m_presentOpenSheet ? m_openFilePath : nullptr;
}

Foundation::IndexSet KQFileList::selectedRowIndexes() const
{
    return m_tableView ? m_tableView->selectedRowIndexes() : Foundation::IndexSet {};
}

void KQFileList::selectRowIndexes(const Foundation::IndexSet& rows)
{
    if (m_tableView)
        m_tableView->selectRowIndexes(rows);
}

void KQFileList::deselectAll()
{
    if (m_tableView)
        m_tableView->deselectAll();
}

QStringList KQFileList::selectedPaths() const
{
    QStringList paths;
    for (const std::uint32_t row : selectedRowIndexes())
        if (row < m_files.size())
            paths.append(m_files[row].value(kPath).toString());
    return paths;
}

void KQFileList::tableViewSelectionDidChange()
{
    announceSelection({});
}

bool KQFileList::announceSelection(const QStringList& fallback)
{
    if (m_isLoadingFiles || !m_tableView)
        return true;
    // Asked again while the selection is being opened (the event loop turns meanwhile): the
    // opening starts over with the new selection.
    if (m_announcing) {
        m_selectionChangedMeanwhile = true;
        return true;
    }
    const std::shared_ptr<bool> alive = m_alive;
    m_announcing = true;
    // The window binds what is announced: a file enters it only once it opens. The sources stay
    // open here until the window has taken them.
    std::vector<std::shared_ptr<MediaSource>> opened;
    QHash<QString, Opening> tried;
    do {
        m_selectionChangedMeanwhile = false;
        const QStringList paths = selectedPaths();
        QElapsedTimer sinceTurn;
        sinceTurn.start();
        for (const QString& path : paths) {
            if (tried.contains(path))
                continue;
            std::shared_ptr<MediaSource> source;
            const Opening opening = openSource(path, source);
            tried.insert(path, opening);
            if (source)
                opened.push_back(std::move(source));
            // Many files take a while: the window answers meanwhile, and shows which file opens.
            if (paths.size() > qsizetype(kProgressPanelThreshold) && sinceTurn.elapsed() >= kTurnIntervalMs) {
                if (QLineEdit* field = openFilePathField())
                    field->setText(Foundation::displayedPath(path));
                QCoreApplication::processEvents();
                if (!*alive)
                    return false;
                if (AppKit::isTerminating())
                    break;
                if (m_selectionChangedMeanwhile)
                    break;
                sinceTurn.restart();
            }
        }
    } while (m_selectionChangedMeanwhile && !AppKit::isTerminating());
    m_announcing = false;
    if (AppKit::isTerminating())
        return true;

    // In list order; only what is still listed: a file removed meanwhile is no failure to report.
    QStringList unreadable, noRoom;
    for (const QVariantMap& entry : m_files) {
        const QString path = entry.value(kPath).toString();
        const Opening opening = tried.value(path, Opening::opened);
        if (opening != Opening::opened)
            (opening == Opening::noRoom ? noRoom : unreadable).append(path);
    }
    if (!unreadable.isEmpty() || !noRoom.isEmpty()) {
        QSet<QString> failed(unreadable.begin(), unreadable.end());
        failed.unite(QSet<QString>(noRoom.begin(), noRoom.end()));
        dropEntries(failed);
        alertFilesCouldNotBeOpened(unreadable, noRoom);
        if (!*alive)
            return false;
        if (selectedRowIndexes().count() == 0 && !fallback.isEmpty()) {
            Foundation::IndexSet shown;
            for (const QString& path : fallback)
                if (const std::size_t row = indexOfFileAtPath(path); row != kNotFound)
                    shown.addIndex(static_cast<std::uint32_t>(row));
            selectQuietly(shown);
        }
    }

    const Foundation::IndexSet rows = selectedRowIndexes();
    if (rows.count() == 0 || m_files.empty()) {
        post(KQNoFilesSelectedNotification);
    } else if (rows.count() == 1) {
        const std::size_t row = std::min<std::size_t>(*rows.begin(), m_files.size() - 1);
        post(KQOneFileSelectedNotification, m_files[row]);
    } else {
        QVariantList entries;
        for (const std::uint32_t row : rows)
            if (row < m_files.size())
                entries.append(m_files[row]);
        post(KQMultipleFilesSelectedNotification, { { QStringLiteral("Selected Files"), entries } });
    }
    return *alive;
}

void KQFileList::forgetTagSet(const QString& path)
{
    if (m_controller)
        if (const auto document = std::dynamic_pointer_cast<KQDocument>(m_controller->document()))
            document->removeTaggerForFileAtPath(path);
}

void KQFileList::dropEntries(const QSet<QString>& paths)
{
    const Foundation::IndexSet selected = selectedRowIndexes();
    std::vector<bool> dropped(m_files.size(), false);
    for (std::size_t i = 0; i < m_files.size(); ++i)
        dropped[i] = paths.contains(m_files[i].value(kPath).toString());
    // Each kept row moves up by the dropped rows before it.
    std::vector<std::uint32_t> newRow(m_files.size(), 0);
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < m_files.size(); ++i)
        if (!dropped[i])
            newRow[i] = next++;
    Foundation::IndexSet kept;
    for (const std::uint32_t row : selected)
        if (row < m_files.size() && !dropped[row])
            kept.addIndex(newRow[row]);
    std::size_t i = 0;
    std::erase_if(m_files, [&](const QVariantMap&) { return dropped[i++]; });
    for (const QString& path : paths)
        m_paths.remove(path);
    m_quietSelection = true;
    if (m_tableView)
        m_tableView->reloadData();
    m_quietSelection = false;
    selectQuietly(kept);
}

QString KQFileList::namedInAlert(const QStringList& paths)
{
    // Thousands of names would make an alert taller than any screen: the first ones, and a count.
    QStringList lines = paths.mid(0, kNamedFilesInAlert);
    if (paths.size() > kNamedFilesInAlert)
        lines << KQLocalizedString(QStringLiteral("ERROR_OPEN_MORE_FILES"))
                     .replace(QStringLiteral("%@"), QString::number(paths.size() - kNamedFilesInAlert));
    return lines.join(QLatin1Char('\n'));
}

void KQFileList::alertFilesCouldNotBeOpened(const QStringList& unreadable, const QStringList& noRoom)
{
    const qsizetype count = unreadable.size() + noRoom.size();
    if (count == 0)
        return;
    // The display needs descriptors to draw the alert: the files nobody reads give theirs back.
    loop::COpenFilePool::shared().closeIdle();
    const auto named = namedInAlert;
    AppKit::Alert alert;
    alert.setAlertStyle(AppKit::AlertStyle::Critical);
    alert.setMessageText(
        KQLocalizedString(count == 1 ? QStringLiteral("ERROR_OPEN") : QStringLiteral("ERROR_OPEN_FILES")));
    // A file in a format the reader knows but does not read is named as such, in the reader's words.
    QStringList damaged, notRead;
    for (const QString& path : unreadable) {
        const std::string format
            = loop::formatNotReadAt(Foundation::fileSystemBytesOfPath(path).toStdString());
        if (format.empty())
            damaged << path;
        else
            notRead << QStringLiteral("%1 (%2)").arg(path, QString::fromStdString(format));
    }
    QStringList informative;
    if (damaged.size() == 1 && notRead.isEmpty() && noRoom.isEmpty())
        informative << KQLocalizedString(QStringLiteral("ERROR_OPEN_MESSAGE"))
                           .replace(QStringLiteral("%@"), damaged.front());
    else if (!damaged.isEmpty())
        informative << KQLocalizedString(QStringLiteral("ERROR_OPEN_FILES_MESSAGE"))
                           .replace(QStringLiteral("%@"), named(damaged));
    if (!notRead.isEmpty())
        informative << KQLocalizedString(QStringLiteral("ERROR_OPEN_FORMAT_NOT_READ_MESSAGE"))
                           .replace(QStringLiteral("%@"), named(notRead));
    if (!noRoom.isEmpty())
        informative << KQLocalizedString(QStringLiteral("ERROR_OPEN_FILES_NO_ROOM_MESSAGE"))
                           .replace(QStringLiteral("%@"), named(noRoom));
    alert.setInformativeText(informative.join(QStringLiteral("\n\n")));
    alert.addButtonWithTitle(KQLocalizedString(QStringLiteral("ERROR_OK")));
    alert.runModal();
}

int KQFileList::numberOfRowsInTableView(AppKit::TableView*)
{
    return static_cast<int>(m_files.size());
}

QVariant KQFileList::objectValueForTableColumn(AppKit::TableView*, AppKit::TableColumn* column, int row)
{
    if (!column || row < 0 || static_cast<std::size_t>(row) >= m_files.size())
        return {};
    const QVariantMap& entry = m_files[static_cast<std::size_t>(row)];
    if (column->identifier() == kNameColumn) {
        const AppKit::AttributedString name(entry.value(kName).toString(),
            AppKit::TextAttributes { AppKit::systemFontOfSize(kListFontSize), std::nullopt });
        const auto width = static_cast<float>(column->width - kNameCellImageWidth);
        return StringUtilities::truncateToWidth(name, width, StringUtilities::kTruncateMiddle).string();
    }
    if (column->identifier() == kStatusColumn) {
        const std::shared_ptr<KQDocument> document
            = m_controller ? std::dynamic_pointer_cast<KQDocument>(m_controller->document()) : nullptr;
        const auto tagger = document ? document->taggerForFileAtPath(entry.value(kPath).toString()) : nullptr;
        return tagger && tagger->isEdited() ? KQLocalizedString(QStringLiteral("BULLET")) : QString("");
    }
    return {};
}

bool KQFileList::shouldSelectRow(AppKit::TableView*, int row)
{
    if (row < 0 || static_cast<std::size_t>(row) >= m_files.size())
        return false;
    const QString path = m_files[static_cast<std::size_t>(row)].value(kPath).toString();
    std::shared_ptr<MediaSource> source;
    const Opening opening = openSource(path, source);
    if (opening == Opening::opened)
        return true;
    if (opening == Opening::noRoom)
        alertFilesCouldNotBeOpened({}, { path });
    else
        alertFilesCouldNotBeOpened({ path });
    dropEntries({ path });
    return false;
}

QString KQFileList::toolTipAtPoint(AppKit::TableView* table, const QPoint& point)
{
    const int row = table ? table->rowAtPoint(point) : -1;
    if (row < 0 || static_cast<std::size_t>(row) >= m_files.size())
        return {};
    return m_files[static_cast<std::size_t>(row)].value(kName).toString();
}

void KQFileList::selectionDidChange(AppKit::TableView*)
{
    if (!m_quietSelection)
        tableViewSelectionDidChange();
}

AppKit::DragOperation KQFileList::validateDrop(
    AppKit::TableView*, const QMimeData* data, int, AppKit::TableViewDropOperation operation)
{
    if (!data)
        return AppKit::DragOperationNone;
    const bool names = hasType(*data, AppKit::FilenamesPboardType);
    const bool nodes = hasType(*data, AppKit::FileNodesPboardType);
    const bool node = hasType(*data, AppKit::FileNodePboardType);
    if (!names && !nodes && !node)
        return AppKit::DragOperationNone;
    if (operation == AppKit::TableViewDropOn && !m_files.empty())
        return AppKit::DragOperationNone;
    if (names) {
        for (const QString& path : droppedFileNames(*data)) {
            struct stat info {
            };
            const bool folder = ::stat(Foundation::fileSystemBytesOfPath(path).constData(), &info) == 0
                && S_ISDIR(info.st_mode);
            if (folder)
                return isFilePackage(path) ? AppKit::DragOperationNone : AppKit::DragOperationCopy;
            if (isTaggableFile(path))
                return AppKit::DragOperationCopy;
        }
        return AppKit::DragOperationNone;
    }
    if (nodes) {
        const QStringList paths = droppedFileNodes(*data);
        return std::any_of(paths.begin(), paths.end(), isAIFFOrWAV) ? AppKit::DragOperationCopy
                                                                    : AppKit::DragOperationNone;
    }
    return isAIFFOrWAV(AppKit::fileNodePath(*data)) ? AppKit::DragOperationCopy : AppKit::DragOperationNone;
}

bool KQFileList::acceptDrop(AppKit::TableView*, const QMimeData* data, int, AppKit::TableViewDropOperation)
{
    if (!data)
        return false;
    if (hasType(*data, AppKit::FilenamesPboardType))
        return addFiles(droppedFileNames(*data));
    if (hasType(*data, AppKit::FileNodePboardType))
        return addFiles({ AppKit::fileNodePath(*data) });
    return addFiles(droppedFileNodes(*data));
}

void KQFileList::showOpenPanel()
{
    if (!m_openPanel) {
        m_openPanel = std::make_unique<QWidget>(nullptr, Qt::Sheet);
        auto* layout = new QVBoxLayout(m_openPanel.get());
        m_openFilePath = new QLineEdit(m_openPanel.get());
        m_openFilePath->setReadOnly(true);
        m_openProgress = new QProgressBar(m_openPanel.get());
        layout->addWidget(m_openFilePath);
        layout->addWidget(m_openProgress);
    }
    m_presentOpenSheet = true;
    m_openFilePath->clear();
    m_openProgress->setRange(0, 0); // indeterminate: animates while shown
    m_openPanel->show();
}

void KQFileList::closeOpenPanel()
{
    if (!m_presentOpenSheet || !m_openPanel)
        return;
    m_openPanel->hide();
    m_openProgress->setRange(0, 1);
}

void KQFileList::reloadKeepingSelection()
{
    if (!m_tableView)
        return;
    const Foundation::IndexSet rows = selectedRowIndexes();
    m_quietSelection = true;
    m_tableView->reloadData();
    m_quietSelection = false;
    selectQuietly(rows);
}

void KQFileList::selectQuietly(const Foundation::IndexSet& rows)
{
    if (!m_tableView)
        return;
    m_quietSelection = true;
    m_tableView->selectRowIndexes(rows);
    m_quietSelection = false;
}

void KQFileList::post(const QString& name, const QVariantMap& userInfo)
{
    Foundation::NotificationCenter::defaultCenter().postNotificationName(name, this, userInfo);
}
