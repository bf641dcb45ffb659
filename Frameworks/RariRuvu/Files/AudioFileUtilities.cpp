/*
 * Builds unused file paths, moves and copies files together with their Finder type and creator,
 * and maps channel labels to short names. Each URL-returning name request ends in
 * createUniqueFileURL: callers settle on a folder, pass it on percent-escaped, and get back a URL
 * made from the plain path. A folder that can't be made falls back first to the render preference
 * and then to the temporary folder. Copying writes the data before the Finder bytes, because
 * replacing the destination comes first. Most failures are raised as exceptions, but renameFile,
 * deleteFile and setFileTypeAndCreatorFromBundle leave a failed system call unraised. Only the
 * copy buffer size is remembered between calls.
 */
#include "AudioFileUtilities.h"

#include "CException.h"
#include "CString.h"
#include "CUUID.h"

#include <AudioToolbox/AudioFile.h>
#include <AudioToolbox/AudioFileFormatNotRead.h>
#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFPreferences.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CFStringUTF8.h>
#include <CoreFoundation/FileReplacement.h>
#include <CoreFoundation/PathBytes.h>
#include <CoreFoundation/RegularFile.h>
#include <CoreFoundation/UniqueName.h>
#include <CoreFoundation/XDGFolders.h>
#include <CoreServices/FileRefs.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace loop
{

namespace
{

rurize::CStringRef utf8String(const std::string& text)
{
    return rurize::CStringRef(new rurize::CString(text.c_str(), kCFStringEncodingUTF8));
}

// UUIDs tried before a taken name is answered anyway.
constexpr long kNameAttempts = 8;

std::string temporaryFolder()
{
    // The error_code overload keeps a bad TMPDIR from throwing; on error the path comes back empty
    // and "/tmp" is used.
    std::error_code ignored;
    std::string folder = std::filesystem::temp_directory_path(ignored).string();
    return folder.empty() ? std::string("/tmp") : folder;
}

// The path as the escaped folder text createUniqueFileURL takes: ";", "?" and "#" escaped too,
// since that text is read as a URL.
rurize::CStringRef escaped(const std::string& path)
{
    return utf8String(pathbytes::escapedPath(path));
}

// The name format with its first "%s" replaced by the UUID text and "%%" by "%". The format is
// never handed to printf: a prefix may come from a file or a preference.
std::string expandNameFormat(const std::string& format, const std::string& uuid)
{
    // Scanning left to right and skipping both characters of a pair makes "%%s" come out as the
    // text "%s", not as a UUID. A second "%s", a lone "%" at the end and a "%" before any other
    // letter are copied unchanged.
    std::string name;
    bool substituted = false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 's' && !substituted) {
                name += uuid;
                substituted = true;
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                name += '%';
                ++i;
                continue;
            }
        }
        name += format[i];
    }
    return name;
}

// Unlike fileSystemPathOf, a null reference raises here, with name telling the caller's argument.
// A URL without a local path still gives an empty string, which rename and remove then refuse.
std::string posixPath(const CURLRef& url, const char* name)
{
    if (url.isNull())
        rurize::raiseNullPointer(name);
    return fileSystemPathOf(url);
}

// On false, errno still holds the reason from getattrlist, and copyFileTypeAndCreator reports it.
// The array reference parameter fixes the size at 32, so sizeof info is the full block and not a
// pointer's size.
bool readFinderInfo(const std::string& path, UInt8 (&info)[32])
{
    attrlist request {};
    request.bitmapcount = ATTR_BIT_MAP_COUNT;
    request.commonattr = ATTR_CMN_FNDRINFO;
    // getattrlist puts a 4-byte length before the attributes, so 32 bytes of Finder info need 36,
    // and the copy below starts at offset 4.
    UInt8 reply[36];
    if (getattrlist(path.c_str(), &request, reply, sizeof reply, 0) != 0)
        return false;
    std::memcpy(info, reply + 4, sizeof info);
    return true;
}

struct LabelName {
    const char* name;
    AudioChannelLabel label;
};

// Row order matters where a name occurs twice, because both lookups stop at the first match. "L"
// reads back as 1 and "R" as 2, while labels 301 and 302 can only be turned into names: 301 gives
// "L", and "L" gives 1.
constexpr LabelName kLabelNames[] = {
    { "L", 1 },
    { "L", 301 },
    { "R", 2 },
    { "R", 302 },
    { "C", 3 },
    { "LFE", 4 },
    { "Ls", 5 },
    { "Rs", 6 },
    { "Lc", 7 },
    { "Rc", 8 },
    { "Cs", 9 },
    { "Csd", 44 },
    { "Lsd", 10 },
    { "Rsd", 11 },
    { "Ts", 12 },
    { "Rls", 33 },
    { "Rrs", 34 },
    { "Lw", 35 },
    { "Rw", 36 },
    { "Lt", 38 },
    { "Rt", 39 },
    { "Vhl", 13 },
    { "Vhc", 14 },
    { "Vhr", 15 },
    { "Tbl", 16 },
    { "Tbc", 17 },
    { "Tbr", 18 },
};

} // namespace

// Text longer than the buffer is cut by vsnprintf, not overrun. The argument list is closed before
// raise, since control doesn't come back from there.
void raiseStatus(OSStatus status, const char* format, ...)
{
    char text[rurize::CException::kMessageCapacity];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    rurize::CParamException(status, (std::string("error: ") + text).c_str()).raise();
}

// The URL is resolved against its base first. A path too long for the buffer gives an empty string
// too, just like a URL that can't be turned into a path.
std::string fileSystemPathOf(const CURLRef& url)
{
    if (!url)
        return {};
    UInt8 path[kFSRefPathCapacity];
    if (!CFURLGetFileSystemRepresentation(url->getCFURL(), true, path, sizeof path))
        return {};
    return reinterpret_cast<const char*>(path);
}

CURLRef fileURLOfFileSystemPath(const std::string& path, bool isDirectory)
{
    if (path.empty())
        return {};
    const CFScoped<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.data()), CFIndex(path.size()), isDirectory));
    return url ? CURLRef(url.get()) : CURLRef();
}

std::string urlTextOf(const CURLRef& url)
{
    return url ? rurize::utf8Of(CFURLGetString(url->getCFURL())) : std::string();
}

// The answer comes from trying to open the file: only the service's own RF64 status yields words.
// A file that opens is closed again at once, and an empty path, which has no URL, takes the
// unspecified error and so gives an empty string.
std::string formatNotReadAt(const std::string& path)
{
    const CURLRef url = fileURLOfFileSystemPath(path, false);
    AudioFileID file = nullptr;
    const OSStatus status = url ? AudioFileOpenURL(url->getCFURL(), kAudioFileReadPermission, 0, &file)
                                : OSStatus(kAudioFileUnspecifiedError);
    if (status == noErr)
        AudioFileClose(file);
    return status == kAudioFileRF64NotReadError ? "an RF64 WAV file" : "";
}

namespace
{

// The answer of createUniqueFileURL for one new UUID.
rurize::CStringRef uuidNamedPath(const rurize::CStringRef& folder, const rurize::CStringRef& nameFormat)
{
    // Each call draws a new UUID, so calling again is what gives createUniqueFileURL a different
    // candidate. The same text serves both the placeholder name and the "%s" of the format.
    const std::string uuid = rurize::cStringOf(rurize::CStringRef(new rurize::CUUIDString())->getCFString());
    const bool hasFolder = !folder.isNull() && folder->getLength() > 0;
    const std::string step1
        = (hasFolder ? rurize::cStringOf(folder->getCFString()) : temporaryFolder()) + "/tmp." + uuid;
    if (nameFormat.isNull())
        return utf8String(step1);

    const std::string name = expandNameFormat(rurize::cStringOf(nameFormat->getCFString()), uuid);
    // The check runs on the expanded name, since that is what reaches the disk. Refusing a slash,
    // "." and ".." keeps the result a direct child of the folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        rurize::CParamException("unusable file name \"%s\"", name.c_str()).raise();

    // The step-1 path is a URL string here: the folder arrives percent-escaped.
    const std::string urlText = hasFolder ? step1 : rurize::cStringOf(escaped(step1)->getCFString());
    // The "tmp." component is a placeholder that is cut off again to get the parent. With folder
    // "/a%20b" and name "x.aif", "/a%20b/tmp.<uuid>" becomes the parent "/a%20b/", and the path
    // returned is "/a b/x.aif".
    CURLRef pathURL(new CURL(utf8String(urlText)));
    CURLRef parent(pathURL->createByDeletingLastPathComponent());
    if (parent.isNull())
        rurize::raiseNullPointer("pathRef");
    CURLRef unique(parent->createByAppendingPathComponent(utf8String(name), false));
    if (unique.isNull())
        rurize::raiseNullPointer("uniqueURL");
    rurize::CStringRef fullName = unique->getPath(CURL::kPOSIXPathStyle);
    if (fullName.isNull() || fullName->getLength() == 0)
        rurize::raiseNullPointer("fullName");
    return fullName;
}

} // namespace

rurize::CStringRef createUniqueFileURL(const rurize::CStringRef& folder, const rurize::CStringRef& nameFormat)
{
    // A random UUID makes the name; nothing is created, so no name is handed out twice by a
    // race between choosing and using it as with mktemp. A name a file already has is passed
    // over; a format without "%s" has only the one.
    rurize::CStringRef last;
    // The first callback also stores its candidate in last, so there is still a path to return
    // when no attempt finds a free name.
    const std::optional<rurize::CStringRef> free = uniquename::firstFree(
        [&](long) { return last = uuidNamedPath(folder, nameFormat); },
        [](const rurize::CStringRef& path) {
            struct stat info {
            };
            // lstat doesn't follow links, so a symbolic link whose target is gone still counts as
            // taken. Any lstat failure counts as free, not just a missing file, so the caller must
            // still handle an error when it creates the file.
            return lstat(rurize::cStringOf(path->getCFString()).c_str(), &info) == 0 ? uniquename::Look::taken
                                                                                     : uniquename::Look::free;
        },
        kNameAttempts);
    return free ? *free : last;
}

// Prefix and extension have each "%" doubled so that expandNameFormat turns it back into one.
// Prefix "50%" without an extension gives the format "50%%%s.aif", which expands to
// "50%<uuid>.aif". Only a null extension becomes "aif"; an empty one leaves a name ending in a
// dot. A slash in either raises CParamException further down.
CURLRef uniqueFileURLInFolder(
    const rurize::CStringRef& folder, const rurize::CStringRef& prefix, const rurize::CStringRef& extension)
{
    if (folder.isNull())
        rurize::raiseNullPointer("rootDirectory");
    std::string format = prefix.isNull() ? std::string() : rurize::cStringOf(prefix->getCFString());
    // A '%' of the prefix is text, not a directive.
    std::string literal;
    for (char c : format)
        literal += (c == '%') ? std::string("%%") : std::string(1, c);
    std::string ext = extension.isNull() ? std::string("aif") : rurize::cStringOf(extension->getCFString());
    std::string extLiteral;
    for (char c : ext)
        extLiteral += (c == '%') ? std::string("%%") : std::string(1, c);
    const rurize::CStringRef path = createUniqueFileURL(folder, utf8String(literal + "%s." + extLiteral));
    return CURLRef(new CURL(path, CURL::kPOSIXPathStyle, false));
}

CURLRef uniqueFileURLInFolderURL(
    const CURLRef& folder, const rurize::CStringRef& prefix, const rurize::CStringRef& extension)
{
    if (folder.isNull())
        rurize::raiseNullPointer("rootDirectory");
    // The folder's path is plain text; the step above wants it escaped.
    return uniqueFileURLInFolder(escaped(posixPath(folder, "rootDirectory")), prefix, extension);
}

CURLRef temporaryFileURL(const rurize::CStringRef& prefix, const rurize::CStringRef& extension)
{
    return uniqueFileURLInFolder(escaped(temporaryFolder()), prefix, extension);
}

namespace
{

// The folder, made when missing, standardized; empty when it cannot be made.
std::string ensureDirectoryExists(std::string folder)
{
    if (folder.empty())
        return {};
    std::filesystem::path path = std::filesystem::path(xdg::expandTilde(folder)).lexically_normal();
    std::error_code error;
    // The result of creating is not read, because the is_directory test that follows decides: a
    // folder that was already there passes, while a plain file at that path does not.
    std::filesystem::create_directories(path, error);
    if (!std::filesystem::is_directory(path, error))
        return {};
    std::string text = path.string();
    // Callers append "/" and a name, so trailing slashes go: "/a/b/../c/" is normalized to "/a/c/"
    // and returned as "/a/c". The size test keeps the root "/" intact.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

CURLRef getRenderFileLocationURL(const rurize::CStringRef& prefix, const rurize::CStringRef& extension)
{
    std::string folder;
    const CFScoped<CFPropertyListRef> value(
        CFPreferencesCopyAppValue(CFSTR("Render File Location"), kCFPreferencesCurrentApplication));
    // A preference can hold any property list type, so the type is checked before the cast.
    // Anything but a string leaves folder empty, which ends in the temporary folder.
    if (value && CFGetTypeID(value.get()) == CFStringGetTypeID())
        folder = rurize::cStringOf(static_cast<CFStringRef>(value.get()));
    folder = ensureDirectoryExists(folder);
    if (folder.empty())
        return temporaryFileURL(prefix, extension);
    return uniqueFileURLInFolder(escaped(folder), prefix, extension);
}

CURLRef getFileLocationURL(
    const rurize::CStringRef& folder, const rurize::CStringRef& prefix, const rurize::CStringRef& extension)
{
    if (!folder.isNull() && folder->getLength() > 0) {
        // Folders are created from plain text but passed on escaped. "/Loops/My%20Takes" is
        // unescaped to make "/Loops/My Takes", then escaped again for the name step; without this
        // a folder with a literal "%20" in its name would be made.
        const rurize::CStringRef unescaped = folder->createByReplacingPercentEscapes();
        const std::string made
            = ensureDirectoryExists(rurize::cStringOf(unescaped ? unescaped->getCFString() : nullptr));
        if (!made.empty())
            return uniqueFileURLInFolder(escaped(made), prefix, extension);
    }
    return getRenderFileLocationURL(prefix, extension);
}

// An existing destination file is replaced. Failure is only returned, but a null URL raises before
// anything is renamed.
int renameFile(const CURLRef& source, const CURLRef& destination)
{
    return std::rename(
        posixPath(source, "sourceURL").c_str(), posixPath(destination, "destinationURL").c_str());
}

void moveFile(const CURLRef& source, const CURLRef& destination)
{
    if (renameFile(source, destination) == 0)
        return;
    // Any rename failure leads here, not only a move to another file system. The source is removed
    // only once copyFile has returned, so a copy that raises leaves it in place. The result of the
    // removal isn't checked: a source that can't be removed stays beside its copy.
    copyFile(source, destination, true);
    std::remove(posixPath(source, "sourceURL").c_str());
}

// The result is dropped, so deleting a file that doesn't exist is not an error; a null URL still
// raises.
void deleteFile(const CURLRef& url)
{
    std::remove(posixPath(url, "url").c_str());
}

void copyFile(const CURLRef& source, const CURLRef& destination, bool)
{
    if (source.isNull())
        rurize::raiseNullPointer("sourceURL");
    if (destination.isNull())
        rurize::raiseNullPointer("destinationURL");
    // Data goes first: the next step needs an existing destination, and Finder bytes set earlier
    // would belong to the file being replaced. If that second step raises, the new data is already
    // in place.
    copyFileData(source, destination);
    copyFileTypeAndCreator(source, destination);
}

namespace
{

// Sole owner of a descriptor, closing it also when an exception leaves copyFileData. Copying is
// deleted because two owners would close the same number twice. A negative value marks a failed
// open and is not closed.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) noexcept
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const noexcept { return m_fd; }

private:
    int m_fd;
};

// The error number is a parameter so that errno is read at the call, before building the exception
// can change it.
[[noreturn]] void raiseFile(std::uint8_t operation, int systemError)
{
    rurize::CFileException error(operation);
    error.appendMessage("System Error = %d {%s}", systemError, std::strerror(systemError));
    error.raise();
}

} // namespace

void copyFileData(const CURLRef& source, const CURLRef& destination)
{
    const std::string from = posixPath(source, "sourceURL");
    const std::string to = posixPath(destination, "destinationURL");
    FileDescriptor in(regularfile::open(from.c_str(), O_RDONLY));
    if (in.get() < 0)
        raiseFile(rurize::CFileException::kOpen, errno);
    // The destination is saved like any file: whole or not at all, through a symbolic link to
    // the file it names, never with the stale tail of a longer old file.
    filereplace::Replacement out(to);
    if (out.error() != 0)
        raiseFile(rurize::CFileException::kOpen, out.error());

    std::vector<char> block(static_cast<size_t>(copyFileBufferSize()));
    for (;;) {
        // A read interrupted by a signal is retried, and zero bytes means the end of the file. A
        // short read is fine, because only the bytes received are written.
        const ssize_t got = ::read(in.get(), block.data(), block.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            raiseFile(rurize::CFileException::kRead, errno);
        }
        if (got == 0)
            break;
        // write may take fewer bytes than offered, so the rest is sent from where it stopped: of
        // 262144 bytes with 100000 accepted, the next call offers 162144 starting at offset
        // 100000.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.fd(), block.data() + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                raiseFile(
                    errno == ENOSPC ? rurize::CFileException::kWriteDiskFull : rurize::CFileException::kWrite,
                    errno);
            }
            done += put;
        }
    }
    // The destination takes its new content only at this point, so the outcome must be checked: a
    // full set of successful writes doesn't yet mean a saved file.
    if (const filereplace::Outcome outcome = out.commit(); !outcome.saved())
        raiseFile(rurize::CFileException::kWrite, outcome.error);
}

void copyFileTypeAndCreator(const CURLRef& source, const CURLRef& destination)
{
    FSRef sourceRef;
    FSRef destRef;
    if (source.isNull() || !source->getFSRef(&sourceRef))
        rurize::CParamException("couldn't make source fsRef").raise();
    if (destination.isNull() || !destination->getFSRef(&destRef))
        rurize::CParamException("couldn't make dest fsRef").raise();
    const std::string from = reinterpret_cast<const char*>(sourceRef.path);
    const std::string to = reinterpret_cast<const char*>(destRef.path);
    UInt8 sourceInfo[32];
    UInt8 destInfo[32];
    if (!readFinderInfo(from, sourceInfo))
        raiseStatus(errno, "couldn't get source cat info, error = %d", errno);
    if (!readFinderInfo(to, destInfo))
        raiseStatus(errno, "couldn't get dest cat info, error = %d", errno);
    // Nothing to carry: leave the copy alone (and work where there are no extended attributes).
    if (std::memcmp(sourceInfo, destInfo, 8) == 0)
        return;
    // Type and creator are the first 8 of the 32 bytes. Only these are overwritten in the block
    // read from the destination, so its other 24 bytes are written back as they were. setattrlist
    // takes the block without the length word that getattrlist puts in front.
    std::memcpy(destInfo, sourceInfo, 8);
    attrlist request {};
    request.bitmapcount = ATTR_BIT_MAP_COUNT;
    request.commonattr = ATTR_CMN_FNDRINFO;
    if (setattrlist(to.c_str(), &request, destInfo, sizeof destInfo, 0) != 0)
        raiseStatus(errno, "couldn't SET cat info, error = %d", errno);
}

int copyFileBufferSize()
{
    // The static initializer runs once, even with several threads calling, so a later change of
    // the preference has no effect until the next launch. 10239 is refused and gives 262144;
    // 67108864 is the largest value accepted, and it fits an int.
    static const int size = [] {
        Boolean valid = false;
        const CFIndex stored = CFPreferencesGetAppIntegerValue(
            CFSTR("Copy File Buffer Size"), kCFPreferencesCurrentApplication, &valid);
        // An upper bound too: the block is allocated at once.
        return (valid && stored >= 10240 && stored <= (64 << 20)) ? int(stored) : 262144;
    }();
    return size;
}

// The result is true whenever the call returns; failures arrive as exceptions from copyFile.
bool copyFileAtPath(const rurize::CStringRef& sourcePath, const rurize::CStringRef& destinationPath)
{
    CURLRef source(new CURL(sourcePath, CURL::kPOSIXPathStyle, false));
    CURLRef destination(new CURL(destinationPath, CURL::kPOSIXPathStyle, false));
    copyFile(source, destination, true);
    return true;
}

bool setFileTypeAndCreatorFromBundle(const CURLRef& file, OSType fileType)
{
    if (file.isNull())
        rurize::raiseNullPointer("url");
    // The creator stays 0, and is stored as such, when there is no bundle, no string signature or
    // one that isn't exactly four bytes long.
    OSType creator = 0;
    CFBundleRef bundle = CFBundleGetMainBundle();
    CFTypeRef signature
        = bundle ? CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleSignature")) : nullptr;
    if (signature && CFGetTypeID(signature) == CFStringGetTypeID()) {
        const std::string text = rurize::cStringOf(static_cast<CFStringRef>(signature));
        // The first character lands in the highest byte: "ABCD" gives 0x41424344. The UInt8 casts
        // stop a character above 127 from being sign-extended into the bytes above it.
        if (text.size() == 4)
            creator = (OSType(UInt8(text[0])) << 24) | (OSType(UInt8(text[1])) << 16)
                | (OSType(UInt8(text[2])) << 8) | OSType(UInt8(text[3]));
    }
    const std::string path = posixPath(file, "url");
    UInt8 info[32];
    if (!readFinderInfo(path, info))
        return false;
    // Shifting writes both codes highest byte first on any processor: type into bytes 0 to 3,
    // creator into bytes 4 to 7. The remaining 24 bytes keep what was read, which is why the block
    // is read before it is written.
    for (int i = 0; i < 4; ++i) {
        info[i] = UInt8(fileType >> (24 - 8 * i));
        info[4 + i] = UInt8(creator >> (24 - 8 * i));
    }
    attrlist request {};
    request.bitmapcount = ATTR_BIT_MAP_COUNT;
    request.commonattr = ATTR_CMN_FNDRINFO;
    return setattrlist(path.c_str(), &request, info, sizeof info, 0) == 0;
}

rurize::CStringRef hfsNameFromPOSIXName(const rurize::CStringRef& name)
{
    return name.copy();
}

rurize::CStringRef channelLabelName(AudioChannelLabel label)
{
    for (const LabelName& row : kLabelNames)
        if (row.label == label)
            return rurize::CStringRef(new rurize::CString(row.name, kCFStringEncodingASCII));
    return rurize::CStringRef();
}

// The comparison is exact, so "lfe" is unknown while "LFE" gives 4. Unknown is also the answer for
// a null name.
AudioChannelLabel channelLabelFromName(const rurize::CStringRef& name)
{
    if (name.isNull())
        return kAudioChannelLabel_Unknown;
    const std::string text = rurize::cStringOf(name->getCFString());
    for (const LabelName& row : kLabelNames)
        if (text == row.name)
            return row.label;
    return kAudioChannelLabel_Unknown;
}

} // namespace loop
