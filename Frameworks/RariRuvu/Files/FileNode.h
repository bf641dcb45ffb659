#pragma once
// FileNode: one item on disk in a file-browsing tree. Children are read from the folder the
// first time they are asked for and kept until sync; hidden, invisible, unreadable and unshown
// items stay out, and the rest are sorted by display name regardless of case. Main thread only.

#include "IFile.h"
#include "NodeTypesHelper.h"

#include <CBuffer.h>
#include <Foundation/Object.h>

#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QIcon;

class FileNode : public Foundation::Object
{
public:
    using FileInfo = NodeTypesHelper::FileInfo;

    // False for the types the browser does not show (packages, unknown files, protected audio,
    // XML, MPEG video, PDF, MIDI, compositions).
    static bool isAcceptableType(NodeType type);

    // Null when the node type is shown and the item cannot be read.
    static std::shared_ptr<FileNode> initWithFullPath(
        const QString& path, FileNode* parent, const FileInfo* info, NodeType type, bool directory);
    // Reads the item's Finder information and kind; null when they cannot be read.
    static std::shared_ptr<FileNode> initWithFullPath(
        const QString& path, FileNode* parent, const QString& displayName);

    ~FileNode() override;

    QString fullPath() const;
    void setFullPath(const QString& path) { m_fullPath = path; }
    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    QString pathName() const;

    bool isSlash() const { return m_isSlash; }
    bool isDirectory() const { return m_isDirectory; }
    bool isContainer() const { return m_isContainer; }
    bool isAlias() const { return m_isAlias; }
    NodeType nodeType() const { return m_nodeType; }
    void setNodeType(NodeType type) { m_nodeType = type; }
    FileNode* parent() const { return m_parent; }

    // Throw Foundation::Exception "FileNode" when the folder cannot be opened.
    const std::vector<std::shared_ptr<FileNode>>& children();
    int childrenCount();
    std::shared_ptr<FileNode> childAtIndex(int index);
    // Forgets the children, so the next request reads the folder again.
    void sync();

    QIcon icon();
    bool hasAudio();
    bool hasVideo();

    const loop::IFileRef& iFile() const { return m_file; }
    void setIFile(loop::IFileRef file) { m_file = std::move(file); }

    int caseInsensitiveCompare(const FileNode& other) const;
    int caseInsensitiveLocalizedNameCompare(const FileNode& other) const;
    void sortChildrenByLocalizedNames();

    QString description() const override;

    // The target of a symbolic link (following a chain) in a 2048-byte buffer; empty on failure.
    static rurize::CBufferRef resolveAlias(const char* path);
    // The path to play: the item itself, or a link's target; empty for anything not audio or movie.
    QString resolveFilePath() const;

    // The largest hidden list read; a larger one hides nothing.
    static constexpr std::size_t kMaxHiddenListBytes = 1u << 20;
    // The hidden list and the folders under which nothing is hidden; changing the list's path
    // makes the next check read it again.
    static void setHiddenListPath(const QString& path);
    static void setMountRoots(const QStringList& roots);
    // The entries of a hidden list's text: each line, or each 764-byte piece of a longer one,
    // without leading blanks and cut at its first line end.
    static std::vector<std::string> hiddenListEntries(const char* data, size_t size);

private:
    FileNode() = default;

    void loadChildren();
    // The node for one entry of the folder open at directoryFd, or null when it stays out.
    std::shared_ptr<FileNode> shouldAddChild(
        int directoryFd, const std::string& childPath, std::string_view name, bool underMountRoot);
    static bool isUnderMountRoot(const std::string& path);
    static bool fileIsListedInHiddenFile(const std::string& name);
    static void loadHiddenFile();
    void doAudioVideoCheck();

    bool m_isDirectory = false;
    bool m_isSlash = false;
    bool m_isAlias = false;
    bool m_isContainer = false;
    bool m_hasAudio = false;
    bool m_hasVideo = false;
    bool m_finishedAudioVideoCheck = false;
    bool m_childrenLoaded = false;
    NodeType m_nodeType = kNodeTypeUnknown;
    std::vector<std::shared_ptr<FileNode>> m_children;
    FileNode* m_parent = nullptr;
    loop::IFileRef m_file;
    QString m_name;
    std::unique_ptr<QIcon> m_icon;
    QString m_fullPath;
};
