/*
 * Builds a tree of disk items on demand: the first request for a container's children opens its
 * folder, passes each entry through a series of filters and keeps the survivors sorted. A parent
 * owns its children while a child points back with a plain pointer, so a parent must outlive any
 * child still in use. Paths are composed by walking those pointers up to the top node, unless a
 * node on which the path is asked stores a full one. The hidden list and the mount roots are
 * shared by all nodes and consulted while a folder loads.
 */
#include "FileNode.h"

#include "CallCore.h"

#include <AppKit/Workspace.h>
#include <CoreFoundation/RegularFile.h>
#include <CoreServices/FileRefs.h>
#include <Foundation/Exception.h>
#include <Foundation/FileManager.h>

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr UInt16 kInvisibleFinderFlag = 0x4000;
constexpr size_t kHiddenLineBuffer = 765; // a longer line arrives in pieces of 764 bytes
constexpr UInt32 kResolvedPathSize = 2048;

// One instance serves all nodes. The list file is read at the first name check, and loaded records
// that a read was tried, not that it succeeded.
struct HiddenList {
    QString path = QStringLiteral("/.hidden");
    QStringList mountRoots
        = { QStringLiteral("/media"), QStringLiteral("/run/media"), QStringLiteral("/mnt") };
    std::vector<std::string> entries;
    bool loaded = false;
};

HiddenList& hiddenList()
{
    static HiddenList list;
    return list;
}

// A prefix test on whole path components: the root gets a closing slash, so /media matches
// /media/usb/ but not /mediafiles/. The path must end in a slash too if the root folder itself is
// to match. An empty folder matches nothing; turned into a bare slash it would match every
// absolute path.
bool isUnderFolder(const std::string& path, const QString& folder)
{
    std::string root = QFile::encodeName(QDir::cleanPath(folder)).toStdString();
    if (root.empty())
        return false;
    if (root.back() != '/')
        root += '/';
    return path.compare(0, root.size(), root) == 0;
}

// Names compare as the user's language orders them, ignoring case; names it calls equal fall
// back to their code points, so the order never depends on the folder's.
const QCollator& nameCollator()
{
    static const QCollator collator = [] {
        // The C locale would order by code point; its users get the neutral language order.
        const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
        QCollator c { locale };
        c.setCaseSensitivity(Qt::CaseInsensitive);
        // Digits compare one by one, so track10 sorts before track2.
        c.setNumericMode(false);
        return c;
    }();
    return collator;
}

// The text after the last dot of a file name; empty when there is none or the name starts with it.
std::string extensionOfName(std::string_view name)
{
    // a.tar.gz gives gz, while .profile gives nothing because its only dot is at position 0.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return std::string(name.substr(dot + 1));
}

int compareNames(const QString& a, const QString& b)
{
    const int order = nameCollator().compare(a, b);
    // The second comparison is case sensitive, so Song and song still get a fixed order.
    return order != 0 ? order : a.compare(b);
}

} // namespace

bool FileNode::isAcceptableType(NodeType type)
{
    switch (type) {
    case kNodeTypePackage:
    case kNodeTypeProtectedMPEG4Audio:
    case kNodeTypeXML:
    case kNodeTypeMPEGVideo:
    case kNodeTypePDF:
    case kNodeTypeMIDI:
    case kNodeTypeComposition:
        return false;
    default:
        return true;
    }
}

// Builds a node from facts the caller already has. The name depends on the place in the tree: a
// child gets its display name, the root its volume's name, and any other top node its whole path,
// to which pathName() adds a slash that fullPath() cleans away again (//music to /music).
std::shared_ptr<FileNode> FileNode::initWithFullPath(
    const QString& path, FileNode* parent, const FileInfo* info, NodeType type, bool directory)
{
    std::shared_ptr<FileNode> node(new FileNode);
    node->m_isDirectory = directory;
    node->m_nodeType = type;
    // Finder aliases, and the symbolic links that stand for them here.
    node->m_isAlias = (info && SInt16(info->finderFlags) < 0);
    struct stat linkInfo;
    // lstat looks at the link itself; stat would follow it and report the target's mode, never a
    // link.
    if (::lstat(QFile::encodeName(path).constData(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode))
        node->m_isAlias = true;
    node->m_parent = parent;
    node->m_isContainer = UInt16(type) < 3;

    Foundation::FileManager& files = Foundation::FileManager::defaultManager();
    if (parent) {
        node->m_name = files.displayNameAtPath(path);
    } else if (path == QStringLiteral("/")) {
        node->m_name = files.rootVolumeName();
        if (node->m_name.isEmpty())
            node->m_name = QStringLiteral("<error: couldn't get volume name>");
        node->m_isSlash = true;
    } else {
        node->m_name = path;
    }

    // Readability is tested only for types the browser shows; a node of another type is returned
    // even when the item cannot be read.
    if (isAcceptableType(type) && !files.isReadableFileAtPath(path))
        return nullptr;
    return node;
}

std::shared_ptr<FileNode> FileNode::initWithFullPath(
    const QString& path, FileNode* parent, const QString& displayName)
{
    FileInfo info {};
    bool directory = false;
    const QByteArray encoded = QFile::encodeName(path);
    if (!NodeTypesHelper::getItemAttributes(encoded.constData(), &info, &directory))
        return nullptr;
    const NodeType type = NodeTypesHelper::getNodeTypeForPath(encoded.toStdString(), &info, directory);
    std::shared_ptr<FileNode> node = initWithFullPath(path, parent, &info, type, directory);
    if (node) {
        // With a stored path fullPath() no longer joins names, so the display name set next may
        // differ from the name on disk.
        node->setFullPath(path);
        node->setName(displayName);
    }
    return node;
}

FileNode::~FileNode() = default;

// One component for fullPath(). A node without a parent has to supply the start of the path, so
// its stored path comes first and, failing that, a slash goes before its name.
QString FileNode::pathName() const
{
    if (m_isSlash)
        return QStringLiteral("/");
    if (m_parent)
        return m_name;
    if (!m_fullPath.isEmpty())
        return m_fullPath;
    return QStringLiteral("/") + m_name;
}

QString FileNode::fullPath() const
{
    if (!m_fullPath.isEmpty())
        return m_fullPath;
    QStringList components;
    for (const FileNode* node = this; node; node = node->m_parent)
        components.prepend(node->pathName());
    // The root brings a slash of its own: /, Music and a.wav join to //Music/a.wav, which cleaning
    // turns into /Music/a.wav.
    return QDir::cleanPath(components.join(QLatin1Char('/')));
}

const std::vector<std::shared_ptr<FileNode>>& FileNode::children()
{
    // The flag is set only once the folder has been read, so after an exception or an unresolved
    // alias the next request tries again. The returned reference is to the node's own list, which
    // sync() empties.
    if (m_isContainer && !m_childrenLoaded)
        loadChildren();
    return m_children;
}

int FileNode::childrenCount()
{
    return int(children().size());
}

std::shared_ptr<FileNode> FileNode::childAtIndex(int index)
{
    const auto& list = children();
    if (index < 0 || size_t(index) >= list.size())
        return nullptr;
    return list[size_t(index)];
}

void FileNode::sync()
{
    // Only the list is forgotten; the icon and the audio and video answers stay as they were first
    // found.
    m_children.clear();
    m_childrenLoaded = false;
}

QIcon FileNode::icon()
{
    if (!m_icon)
        m_icon = std::make_unique<QIcon>(AppKit::Workspace::sharedWorkspace().iconForFile(fullPath()));
    return *m_icon;
}

void FileNode::doAudioVideoCheck()
{
    if (m_finishedAudioVideoCheck)
        return;
    const std::string path = QFile::encodeName(fullPath()).toStdString();
    m_hasAudio = loop::nodeTypeHasAudioAtPath(m_nodeType, path);
    m_hasVideo = loop::nodeTypeHasVideo(m_nodeType, path);
    // Set last, so a check cut short by an exception is repeated at the next question.
    m_finishedAudioVideoCheck = true;
}

bool FileNode::hasAudio()
{
    doAudioVideoCheck();
    return m_hasAudio;
}

bool FileNode::hasVideo()
{
    doAudioVideoCheck();
    return m_hasVideo;
}

int FileNode::caseInsensitiveCompare(const FileNode& other) const
{
    return m_name.compare(other.m_name, Qt::CaseInsensitive);
}

int FileNode::caseInsensitiveLocalizedNameCompare(const FileNode& other) const
{
    const Foundation::FileManager& files = Foundation::FileManager::defaultManager();
    // Compares names taken from the paths, not m_name, so a name given through setName() has no
    // effect here, unlike in caseInsensitiveCompare().
    return compareNames(files.displayNameAtPath(fullPath()), files.displayNameAtPath(other.fullPath()));
}

void FileNode::sortChildrenByLocalizedNames()
{
    // Each name's collation key is made once, not once per comparison; a child's name is the
    // display name of its path.
    struct Keyed {
        QCollatorSortKey key;
        QString name;
        std::shared_ptr<FileNode> node;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(m_children.size());
    for (auto& child : m_children) {
        QString name = child->m_name;
        QCollatorSortKey key = nameCollator().sortKey(name);
        // Moving the child out leaves an empty pointer in m_children until the last loop refills
        // the same slots, so nothing may read the list in between.
        keyed.push_back({ std::move(key), std::move(name), std::move(child) });
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        const int order = a.key.compare(b.key);
        // Equal keys fall back to the plain string order, which keeps the result independent of
        // the order readdir delivered.
        return order != 0 ? order < 0 : a.name < b.name;
    });
    for (size_t i = 0; i < keyed.size(); ++i)
        m_children[i] = std::move(keyed[i].node);
}

QString FileNode::description() const
{
    auto address = [](const void* p) { return QStringLiteral("0x") + QString::number(quintptr(p), 16); };
    QString text = QStringLiteral(
        "name = %1, full path = %2, parent = %3, self = %4, isDirectory = %5, nodeType = %6, icon = %7")
                       .arg(m_name, fullPath(), address(m_parent), address(this))
                       .arg(int(m_isDirectory))
                       .arg(int(m_nodeType))
                       .arg(address(m_icon.get()));
    // Reads m_children directly instead of calling children(), so describing a node opens no
    // folder and shows only the levels already loaded.
    for (const auto& child : m_children)
        text += QStringLiteral("\n") + child->description();
    return text;
}

void FileNode::loadChildren()
{
    std::string directory = QFile::encodeName(fullPath()).toStdString();
    // An alias lists the contents of its target, so the resolved path is the one to open.
    if (m_nodeType == kNodeTypeAlias) {
        rurize::CBufferRef target = resolveAlias(directory.c_str());
        if (target.isNull())
            return;
        directory = reinterpret_cast<const char*>(target->getConstData());
    }
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) {
        // Saved at once, because building the message may change errno.
        const int error = errno;
        throw Foundation::Exception(QStringLiteral("FileNode"),
            QStringLiteral("loadChildren got error = %1 (%2) from opendir()")
                .arg(error)
                .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    // The slash must be there before the mount root test: /mnt/ lies under the root /mnt/, but
    // /mnt would not. It also lets names be appended directly.
    if (directory.empty() || directory.back() != '/')
        directory += '/';
    // A name holds no slash, so a child lies under a mount root exactly when its folder does.
    const bool underMountRoot = isUnderMountRoot(directory);
    std::vector<std::shared_ptr<FileNode>> found;
    std::string childPath = directory;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name, ::strnlen(entry->d_name, sizeof entry->d_name));
        if (name.empty() || name[0] == '.')
            continue;
        // Cuts the buffer back to the folder and its slash, so the new name replaces the previous
        // one.
        childPath.resize(directory.size());
        childPath += name;
        // The descriptor belongs to dir, so it is valid only until closedir.
        if (std::shared_ptr<FileNode> child = shouldAddChild(::dirfd(dir), childPath, name, underMountRoot))
            found.push_back(std::move(child));
    }
    ::closedir(dir);
    // The old list is replaced only after the whole folder has been read.
    m_children = std::move(found);
    m_childrenLoaded = true;
    sortChildrenByLocalizedNames();
}

// Entries are looked up relative to the open folder, while childPath serves the helpers that need
// a full path. An entry failing one test returns at once, so the later ones cost nothing.
std::shared_ptr<FileNode> FileNode::shouldAddChild(
    int directoryFd, const std::string& childPath, std::string_view name, bool underMountRoot)
{
    // One look at the entry itself, and a second at the target only for a link; a link whose
    // target is gone is left out.
    const std::string nameText(name);
    struct stat facts;
    if (::fstatat(directoryFd, nameText.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0)
        return nullptr;
    const bool isLink = S_ISLNK(facts.st_mode);
    // Overwrites facts with those of the target, so from here on a link to a folder counts as a
    // folder; isLink keeps what the entry itself is.
    if (isLink && ::fstatat(directoryFd, nameText.c_str(), &facts, 0) != 0)
        return nullptr;
    bool isDirectory = S_ISDIR(facts.st_mode);
    FileInfo info {};
    if (!NodeTypesHelper::getFinderInfo(childPath.c_str(), &info))
        return nullptr;
    if (info.finderFlags & kInvisibleFinderFlag)
        return nullptr;
    // The mount root test comes first, so browsing only such folders never reads the list file.
    if (!underMountRoot && fileIsListedInHiddenFile(nameText))
        return nullptr;
    // The extension decides most files without another look at the disk; folders and whatever
    // it leaves unknown go through the whole classification.
    NodeType type = isDirectory ? NodeType(kNodeTypeUnknown)
                                : NodeTypesHelper::nodeTypeFromExtension(extensionOfName(name));
    if (type == kNodeTypeUnknown)
        type = NodeTypesHelper::getNodeTypeForPath(childPath, &info, isDirectory);
    // A package (a project folder, or a folder carrying the bundle flag) is one item, not a
    // folder to open; the classification has already looked at both.
    if (isDirectory && (type == kNodeTypePackage || type == kNodeTypeAudioProject))
        isDirectory = false;
    // A package is dropped here, while an audio project goes on with isDirectory false.
    if (!isAcceptableType(type))
        return nullptr;
    const QString displayName = QFile::decodeName(QByteArray(name.data(), qsizetype(name.size())));
    // The entries of an alias lie in its target's folder, so each child stores its real path and
    // has no parent; joined through the alias, its path would name the link instead.
    if (m_nodeType == kNodeTypeAlias)
        return initWithFullPath(
            QFile::decodeName(QByteArray::fromStdString(childPath)), nullptr, displayName);
    if (::faccessat(directoryFd, nameText.c_str(), R_OK, 0) != 0)
        return nullptr;

    // The facts are already in hand, so the node is filled directly instead of having
    // initWithFullPath look at the item again.
    std::shared_ptr<FileNode> node(new FileNode);
    node->m_isDirectory = isDirectory;
    node->m_nodeType = type;
    // Finder aliases, and the symbolic links that stand for them here.
    node->m_isAlias = isLink || SInt16(info.finderFlags) < 0;
    node->m_parent = this;
    node->m_isContainer = UInt16(type) < 3;
    // Display names are the file names here.
    node->m_name = displayName;
    return node;
}

bool FileNode::isUnderMountRoot(const std::string& path)
{
    for (const QString& root : hiddenList().mountRoots)
        if (isUnderFolder(path, root))
            return true;
    return false;
}

// Matches the bare name exactly, case included, in whatever folder it occurs. A line containing a
// slash hides nothing, since no entry name holds one.
bool FileNode::fileIsListedInHiddenFile(const std::string& name)
{
    loadHiddenFile();
    const auto& entries = hiddenList().entries;
    return std::find(entries.begin(), entries.end(), name) != entries.end();
}

void FileNode::loadHiddenFile()
{
    HiddenList& list = hiddenList();
    if (list.loaded)
        return;
    // Set before reading, so a missing or refused list is not tried again for every name;
    // setHiddenListPath() clears it.
    list.loaded = true;
    // Only a regular file: a named pipe in its place would block the read for ever.
    std::string data;
    if (!regularfile::readAll(QFile::encodeName(list.path).constData(), data, kMaxHiddenListBytes))
        return;
    list.entries = hiddenListEntries(data.data(), data.size());
}

std::vector<std::string> FileNode::hiddenListEntries(const char* data, size_t size)
{
    std::vector<std::string> entries;
    size_t pos = 0;
    while (data && pos < size) {
        // One read of a line: up to and with its line feed, at most one byte less than the buffer.
        size_t end = pos;
        // A line of 1000 bytes ending in a line feed gives pieces of 764 and 236 bytes, each
        // becoming an entry of its own. The limit always lies beyond pos, so every round advances
        // by at least one byte.
        const size_t limit = std::min(size, pos + (kHiddenLineBuffer - 1));
        while (end < limit && data[end] != '\n')
            ++end;
        if (end < limit)
            ++end; // the line feed belongs to this piece
        size_t begin = pos;
        while (begin < end && (data[begin] == ' ' || data[begin] == '\t'))
            ++begin;
        size_t stop = begin;
        while (stop < end && data[stop] != '\n' && data[stop] != '\r' && data[stop] != '\f'
            && data[stop] != '\0')
            ++stop;
        // A blank line gives an empty entry, which hides nothing because loadChildren skips empty
        // names. Blanks at the end of a line stay part of the name.
        entries.emplace_back(data + begin, stop - begin);
        pos = end;
    }
    return entries;
}

void FileNode::setHiddenListPath(const QString& path)
{
    HiddenList& list = hiddenList();
    // Folders already loaded keep their children until sync(); the new list counts from the next
    // load.
    list.path = path;
    list.entries.clear();
    list.loaded = false;
}

void FileNode::setMountRoots(const QStringList& roots)
{
    hiddenList().mountRoots = roots;
}

// Goes from the path to a file reference and back to a path. Any result but noErr gives an empty
// reference, which callers must test before reading the bytes as a C string.
rurize::CBufferRef FileNode::resolveAlias(const char* path)
{
    FSRef ref;
    if (!path || FSPathMakeRef(reinterpret_cast<const UInt8*>(path), &ref, nullptr) != noErr)
        return {};
    rurize::CBufferRef buffer = new rurize::CBuffer(SInt32(kResolvedPathSize), true);
    if (FSRefMakePath(&ref, buffer->getData(), kResolvedPathSize) != noErr)
        return {};
    return buffer;
}

QString FileNode::resolveFilePath() const
{
    // An alias passes whatever it points to; the type of its target is not examined here.
    if (!loop::nodeTypeIsAudio(m_nodeType) && m_nodeType != kNodeTypeMovie && m_nodeType != kNodeTypeAlias)
        return {};
    return CallCore(
        [this]() -> QString {
            const QString path = fullPath();
            // Only an alias is resolved; another item's path is returned as it stands. A link that
            // cannot be resolved gives an empty path.
            if (!m_isAlias)
                return path;
            rurize::CBufferRef target = resolveAlias(QFile::encodeName(path).constData());
            if (target.isNull())
                return QString();
            return QFile::decodeName(reinterpret_cast<const char*>(target->getConstData()));
        },
        QString());
}
