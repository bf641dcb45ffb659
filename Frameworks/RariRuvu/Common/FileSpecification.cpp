/*
 * Turns paths and URLs into FSSpecs, makes unique and temporary files, finds standard folders and
 * asks for a file to open. The getFSSpecFor functions form a chain from path to CURL to CFURL to
 * FSRef, and the last step fills the spec. createTemporaryFile takes its candidate names from
 * createUniqueFileURL and then claims one on disk. Most failures are raised as core exceptions,
 * while getFile reports status codes and getFSSpecForCFURL answers false for a URL it cannot
 * resolve. The only shared state is the replaceable file chooser, guarded by a mutex.
 */
#include "FileSpecification.h"

#include "CException.h"

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/UniqueName.h>

#include <CoreFoundation/XDGFolders.h>

#include <AppKit/OpenPanel.h>
#include <AppKit/PanelFactory.h>

#include <QApplication>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace rurize
{

namespace
{

// A path of up to 1023 bytes fits; getFSSpecForCFURL answers false for a longer one on its
// fallback route.
constexpr CFIndex kPathCapacity = 1024; // bytes of a path, terminator included

CStringRef text(const std::string& s)
{
    return CStringRef::fromCString(s.c_str(), kCFStringEncodingUTF8);
}

std::string posixPath(const CURLRef& url)
{
    char path[kFSRefPathCapacity];
    // The true argument resolves a relative URL against its base. A URL without a file path, or
    // one too long for the buffer, is raised rather than returned as an empty path.
    if (!CFURLGetFileSystemRepresentation(url->getCFURL(), true, reinterpret_cast<UInt8*>(path), sizeof path))
        raiseNullPointer("pathRef");
    return path;
}

std::string environmentOr(const char* name, const std::string& fallback)
{
    // Only an absolute path counts: an unset, empty or relative value such as "tmp" gives the
    // fallback.
    const char* value = std::getenv(name);
    return value && *value == '/' ? std::string(value) : fallback;
}

std::string home()
{
    return xdg::homeFolder();
}

std::string temporaryFolder()
{
    return environmentOr("TMPDIR", "/tmp");
}

// Names tried before giving up; with 62^12 names a collision streak this long means something
// else is wrong.
constexpr int kNameAttempts = 100;

[[noreturn]] void raiseCouldNotCreate(const std::string& path)
{
    CParamException("could not create temporary file '%s'", path.c_str()).raise();
}

// A random file name of the temporary-name kind in directory.
std::string randomPathIn(const std::string& directory)
{
    return directory + "/tmp." + uniquename::randomLetters(12);
}

std::mutex chooserMutex;
FileChooser chooserForGetFile; // guarded by chooserMutex; empty: the dialog

// The program's open panel, made by the panel factory like every other: one existing file.
std::string chooseWithDialog()
{
    auto panel = AppKit::PanelFactory::makeOpenPanel();
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(false);
    panel->setAllowsMultipleSelection(false);
    // A cancelled panel answers an empty path, which getFile turns into userCanceledErr.
    if (panel->runModalForDirectory(QString(), QString()) != AppKit::OKButton)
        return {};
    return QFile::encodeName(panel->filename()).toStdString();
}

} // namespace

bool getFSSpecForPath(const char* utf8Path, FSSpec* spec)
{
    return getFSSpecForStringPath(CStringRef::fromCString(utf8Path, kCFStringEncodingUTF8), spec);
}

bool getFSSpecForStringPath(const CStringRef& path, FSSpec* spec)
{
    CURLRef url(new CURL(path, CURL::kPOSIXPathStyle, false));
    return getFSSpecForURL(url, spec);
}

bool getFSSpecForURL(const CURLRef& url, FSSpec* spec)
{
    return getFSSpecForCFURL(url->getCFURL(), spec);
}

bool getFSSpecForCFURL(CFURLRef url, FSSpec* spec)
{
    FSRef ref;
    // The direct conversion comes first; the longer route through an absolute URL and its POSIX
    // path serves only URLs it rejects.
    if (CFURLGetFSRef(url, &ref))
        return getFSSpecForFSRef(ref, spec);
    CFScoped<CFURLRef> absolute(CFURLCopyAbsoluteURL(url));
    CFScoped<CFStringRef> path(
        absolute ? CFURLCopyFileSystemPath(absolute.get(), kCFURLPOSIXPathStyle) : nullptr);
    char bytes[kPathCapacity];
    const bool fits = path && CFStringGetCString(path.get(), bytes, sizeof bytes, kCFStringEncodingUTF8);
    // The order matters: bytes holds a path only when fits is true, so it is not read otherwise.
    if (!fits || FSPathMakeRef(reinterpret_cast<const UInt8*>(bytes), &ref, nullptr) != noErr)
        return false;
    return getFSSpecForFSRef(ref, spec);
}

bool getFSSpecForFSRef(const FSRef& ref, FSSpec* spec)
{
    // With kFSCatInfoNone no catalogue fields are asked for; the call serves only to fill spec.
    const OSErr status = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, spec, nullptr);
    if (status != noErr) {
        CUtilityException e(1, 0);
        e.appendMessage("FSGetCatalogInfo failed with error = %d", int(status));
        e.raise();
    }
    return true;
}

// Finds a name that was free when looked at, but creates nothing, so another process may still
// take it; createTemporaryFile closes that gap.
CURLRef createUniqueFileURL(const CURLRef& folder)
{
    const std::string directory = folder ? posixPath(folder) : temporaryFolder();
    std::string path;
    // Each candidate is also stored in path, so the exception can name the last one tried.
    const std::optional<std::string> free
        = uniquename::firstFree([&](long) { return path = randomPathIn(directory); },
            [](const std::string& candidate) {
                struct stat info {
                };
                // lstat does not follow links, so a dangling symbolic link counts as taken too.
                if (lstat(candidate.c_str(), &info) == 0)
                    return uniquename::Look::taken;
                // Only a free name is an answer: a folder we cannot search (ENOTDIR, EACCES, ELOOP ...)
                // fails the same way for every name.
                return errno == ENOENT ? uniquename::Look::free : uniquename::Look::failed;
            },
            kNameAttempts);
    if (!free)
        raiseCouldNotCreate(path);
    return CURLRef(new CURL(text(*free), CURL::kPOSIXPathStyle, false));
}

CURLRef createTemporaryFile(const CURLRef& folder)
{
    std::string path;
    const std::optional<CURLRef> made = uniquename::firstFree(
        [&](long) {
            // An exception from here, such as for a folder that cannot be searched, leaves
            // createTemporaryFile directly and is not retried.
            CURLRef url = createUniqueFileURL(folder);
            if (!url)
                raiseNullPointer("tempFile");
            // Must be set before the second function runs, which opens path and ignores its URL
            // argument.
            path = posixPath(url);
            return url;
        },
        [&](const CURLRef&) {
            // O_EXCL makes the check and the creation one step: if the name appeared since the
            // lstat, open fails with EEXIST and another name is tried. Mode 0600 keeps the file to
            // its owner.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0)
                return errno == EEXIST ? uniquename::Look::taken : uniquename::Look::failed;
            ::close(fd);
            // Here "free" means that the file now exists, empty and closed, and its URL is the
            // result.
            return uniquename::Look::free;
        },
        kNameAttempts);
    if (!made)
        raiseCouldNotCreate(path);
    return *made;
}

// Maps a four-character folder code to a path and then to a URL. The folder must already exist,
// since nothing here creates it and an FSRef cannot be made for a missing one.
CURLRef createFolderURL(OSType folderType)
{
    std::string folder;
    switch (folderType) {
    case 0x6D646F63: // 'mdoc'
        folder = environmentOr("XDG_DOCUMENTS_DIR", home() + "/Documents");
        break;
    case 0x74656D70: // 'temp'
        folder = temporaryFolder();
        break;
    case 0x61737570: // 'asup'
        folder = xdg::dataHome() + "/loopwright";
        break;
    case 0x70726566: // 'pref'
        folder = xdg::configHome() + "/loopwright";
        break;
    default:
        break;
    }
    FSRef ref;
    // An unknown code leaves folder empty and takes the same error route as a missing folder.
    const OSStatus status = folder.empty()
        ? OSStatus(fnfErr)
        : FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &ref, nullptr);
    // The code is printed as hex and as its four characters, highest byte first: 0x74656D70 shows
    // as 74656d70 (temp).
    if (status != noErr)
        CParamException("failed to create FSRef for directory = %x (%c%c%c%c), error = %d",
            unsigned(folderType), char(folderType >> 24), char(folderType >> 16), char(folderType >> 8),
            char(folderType), int(status))
            .raise();
    return CURLRef(new CURL(ref));
}

CURLRef createFileURLInFolder(const CURLRef& folder, const CStringRef& fileName)
{
    if (!fileName)
        raiseNullPointer("fileName");
    if (!folder)
        raiseNullPointer("outputURLRef");
    // The name is one component, appended by the URL itself: a "/" in it stays escaped, never a
    // separator. "." and ".." would name the folder or its parent, not a file in it.
    const std::string name = fileName->getUTF8String();
    if (name.empty() || name == "." || name == "..")
        CParamException("not a file name: '%s'", name.c_str()).raise();
    return CURLRef(folder->createByAppendingPathComponent(fileName, false));
}

void deleteFile(const CURLRef& url)
{
    const std::string path = posixPath(url);
    // unlink removes a symbolic link itself, not the file it points to.
    if (::unlink(path.c_str()) != 0)
        CParamException("failed to delete file %s, error = %d", path.c_str(), errno).raise();
}

void setFileChooserForGetFile(FileChooser chooser)
{
    // An empty chooser brings the dialog back.
    std::lock_guard lock(chooserMutex);
    chooserForGetFile = std::move(chooser);
}

OSStatus getFile(FSSpec* spec)
{
    if (!spec)
        return paramErr;
    FileChooser chooser;
    {
        // Copied under the lock but called after it is released: a dialog may stay open for long,
        // and a chooser that calls setFileChooserForGetFile would otherwise deadlock.
        std::lock_guard lock(chooserMutex);
        chooser = chooserForGetFile;
    }
    if (!chooser) {
        // A dialog needs a widget application; without one Qt would abort the process.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            return unimpErr;
        chooser = chooseWithDialog;
    }
    const std::string path = chooser();
    if (path.empty())
        return userCanceledErr;
    FSRef ref;
    // A chosen path that does not exist ends here with an error status, and spec stays untouched.
    const OSStatus status = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr);
    if (status != noErr)
        return status;
    // The status is returned as it is, whereas getFSSpecForFSRef raises when the same call fails.
    return FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, spec, nullptr);
}

} // namespace rurize
