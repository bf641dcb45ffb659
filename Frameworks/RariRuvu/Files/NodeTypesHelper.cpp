/*
 * Classifies a path in stages, each tried only when the one before answers unknown: stat and the
 * extension, then the Finder file type, then whether QuickTime would open the file. The two tables
 * at the top hold the extension and Finder type rules, and both lookups are linear with the first
 * match winning. The entry points in loop build on this: they take a URL, sort types into audio or
 * not, and open a movie to see which tracks it has. Nothing is cached, so a call goes back to the
 * file system.
 */
#include "NodeTypesHelper.h"

#include "AudioFileUtilities.h"
#include "CException.h"
#include "CMovieInstance.h"
#include "CString.h"
#include "MovieSearchMask.h"

#include <CoreServices/FileRefs.h>
#include <QuickTime/Movies.h>

#include <cctype>
#include <cstring>
#include <sys/stat.h>

namespace
{

// The extension must be lowercase and without a dot, because the lookup compares it with
// lowercased text.
struct ExtensionRow {
    const char* extension;
    NodeType type;
};

// Searched in this order: the audio rows first.
constexpr ExtensionRow kExtensions[] = {
    { "wav", kNodeTypeWAVE },
    { "wave", kNodeTypeWAVE },
    { "bwf", kNodeTypeWAVE },
    { "aif", kNodeTypeAIFF },
    { "aiff", kNodeTypeAIFF },
    { "aifc", kNodeTypeAIFF },
    { "snd", kNodeTypeAU },
    { "au", kNodeTypeAU },
    { "sd2", kNodeTypeSD2 },
    { "caf", kNodeTypeCAF },
    { "mp3", kNodeTypeMP3 },
    { "m4a", kNodeTypeMPEG4Audio },
    { "m4p", kNodeTypeProtectedMPEG4Audio },
    { "m4b", kNodeTypeProtectedMPEG4Audio },
    { "pdf", kNodeTypePDF },
    { "mid", kNodeTypeMIDI },
    { "mov", kNodeTypeMovie },
    { "qzap", kNodeTypeAudioProject },
    { "qzmp", kNodeTypeMultitrackProject },
    { "loop", kNodeTypeLoop },
    { "xml", kNodeTypeXML },
    { "mpg", kNodeTypeMPEGVideo },
    { "mpeg", kNodeTypeMPEGVideo },
    { "qtz", kNodeTypeComposition },
};

// File types are compared as whole 32-bit codes, so case and padding count: 'PDF ' needs its
// trailing space.
struct FinderTypeRow {
    UInt32 fileType;
    NodeType type;
};

constexpr FinderTypeRow kFinderTypes[] = {
    { 'fdrp', kNodeTypeAlias },
    { 'trsh', kNodeTypeAlias },
    { 'hdsk', kNodeTypeAlias },
    { 'flpy', kNodeTypeAlias },
    { 'srvr', kNodeTypeAlias },
    { 'cddr', kNodeTypeAlias },
    { 'drop', kNodeTypeAlias },
    { 'dtpa', kNodeTypeAlias },
    { 'adrp', kNodeTypeAlias },
    { 'acdp', kNodeTypeAlias },
    { 'addp', kNodeTypeAlias },
    { 'fpka', kNodeTypeAlias },
    { 'fapa', kNodeTypeAlias },
    { 'fapn', kNodeTypeAlias },
    { 'fasy', kNodeTypeAlias },
    { 'faam', kNodeTypeAlias },
    { 'fast', kNodeTypeAlias },
    { 'fapf', kNodeTypeAlias },
    { 'fact', kNodeTypeAlias },
    { 'faex', kNodeTypeAlias },
    { 'faet', kNodeTypeAlias },
    { 'fadr', kNodeTypeAlias },
    { 'fash', kNodeTypeAlias },
    { 'famn', kNodeTypeAlias },
    { 'AIFF', kNodeTypeAIFF },
    { 'AIFC', kNodeTypeAIFF },
    { 'WAVE', kNodeTypeWAVE },
    { 'MooV', kNodeTypeMovie },
    { 'Sd2f', kNodeTypeSD2 },
    { 'MPEG', kNodeTypeMPEGVideo },
    { 'PDF ', kNodeTypePDF },
    { 'Midi', kNodeTypeMIDI },
    { 'caff', kNodeTypeCAF },
};

// Tested only for folders, to tell a package from a plain folder.
constexpr UInt16 kHasBundleFlag = 0x2000;

// The text after the last dot of the last path component; empty when there is none.
std::string extensionOf(const std::string& path)
{
    std::string name = path;
    // A folder path may end in slashes, which would leave an empty last component: "/a/song.qzap/"
    // has to give "qzap". A lone "/" is kept and ends up with no extension.
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension, so ".loop" gives nothing. A name ending
    // in a dot also gives an empty string, from the substr below.
    if (dot == std::string::npos || dot == 0)
        return {};
    return name.substr(dot + 1);
}

std::string lowercase(std::string text)
{
    // tolower is undefined for negative values, and the bytes of a UTF-8 name can be negative as
    // plain char, so each goes through unsigned char.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

NodeType NodeTypesHelper::nodeTypeFromExtension(const std::string& extension)
{
    if (extension.empty())
        return kNodeTypeUnknown;
    const std::string lower = lowercase(extension);
    for (const ExtensionRow& row : kExtensions)
        if (lower == row.extension)
            return row.type;
    return kNodeTypeUnknown;
}

NodeType NodeTypesHelper::nodeTypeFromPath(const std::string& path)
{
    struct stat info;
    // stat follows symbolic links, so a link is classified as its target, though the extension
    // still comes from the link's own name. A path that cannot be examined is unknown even when
    // its extension is in the table.
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return kNodeTypeUnknown;
    const std::string extension = lowercase(extensionOf(path));
    // A folder is settled in this branch and never comes out unknown, so the later stages see it
    // only when stat failed. Other extensions are ignored for folders: one named "x.wav" is a
    // folder, not a WAVE file.
    if (S_ISDIR(info.st_mode)) {
        // Folders are packages when the program's own document type names them, or when their
        // Finder flags say so.
        if (extension == "qzap")
            return kNodeTypeAudioProject;
        FileInfo finder;
        bool isDirectory = true;
        // Failing to read the Finder information is not an error here; the item then counts as a
        // plain folder.
        if (getItemAttributes(path.c_str(), &finder, &isDirectory) && (finder.finderFlags & kHasBundleFlag))
            return kNodeTypePackage;
        return kNodeTypeFolder;
    }
    return nodeTypeFromExtension(extension);
}

bool NodeTypesHelper::getItemAttributes(const char* path, FileInfo* info, bool* isDirectory)
{
    if (!path || !info || !isDirectory)
        return false;
    FSRef ref;
    Boolean directory = false;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path), &ref, &directory) != noErr)
        return false;
    // The folder answer is stored only after this succeeds, so on failure the caller's isDirectory
    // keeps its earlier value.
    if (!getFinderInfo(reinterpret_cast<const char*>(ref.path), info))
        return false;
    *isDirectory = directory;
    return true;
}

bool NodeTypesHelper::getFinderInfo(const char* path, FileInfo* info)
{
    if (!path || !info)
        return false;
    attrlist request {};
    request.bitmapcount = ATTR_BIT_MAP_COUNT;
    request.commonattr = ATTR_CMN_FNDRINFO;
    // The reply is a 4-byte length followed by the 32 bytes of Finder information, 36 in all. Only
    // the first 16 of those 32 are decoded. The options argument of 0 makes the call follow links.
    UInt8 reply[36];
    if (getattrlist(path, &request, reply, sizeof reply, 0) != 0)
        return false;
    const UInt8* b = reply + 4; // stored big-endian, as the Finder keeps it
    // Assembling the bytes by hand gives the same number on either byte order: 'A','I','F','F'
    // becomes 0x41494646, which equals the constant 'AIFF' in the table. For a folder the first 8
    // bytes hold its window bounds instead of a type and creator, but the flags sit at the same
    // offset.
    info->fileType = (UInt32(b[0]) << 24) | (UInt32(b[1]) << 16) | (UInt32(b[2]) << 8) | b[3];
    info->fileCreator = (UInt32(b[4]) << 24) | (UInt32(b[5]) << 16) | (UInt32(b[6]) << 8) | b[7];
    info->finderFlags = UInt16((b[8] << 8) | b[9]);
    info->locationV = SInt16((b[10] << 8) | b[11]);
    info->locationH = SInt16((b[12] << 8) | b[13]);
    info->reserved = UInt16((b[14] << 8) | b[15]);
    return true;
}

NodeType NodeTypesHelper::nodeTypeFromFileInfo(const FileInfo* info, bool isDirectory)
{
    // Folders are answered before the type is looked at, since their Finder information has no
    // file type in that place. This also lets a caller pass a null info for a folder.
    if (isDirectory)
        return kNodeTypeFolder;
    if (!info)
        return kNodeTypeUnknown;
    for (const FinderTypeRow& row : kFinderTypes)
        if (row.fileType == info->fileType)
            return row.type;
    return kNodeTypeUnknown;
}

NodeType NodeTypesHelper::nodeTypeFromQuickTimeForPath(const std::string& path)
{
    FSRef ref;
    FSSpec spec;
    // QuickTime's test takes an FSSpec, so the path goes through an FSRef first. The catalog call
    // asks for no other information, hence the 0.
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr
        || FSGetCatalogInfo(&ref, 0, nullptr, nullptr, &spec, nullptr) != noErr)
        return kNodeTypeUnknown;
    Boolean graphics = false;
    Boolean movie = false;
    Boolean preferGraphics = false;
    if (CanQuickTimeOpenFile(&spec, 0, 0, &graphics, &movie, &preferGraphics, kQTDontUseDataToFindImporter)
        != noErr)
        return kNodeTypeUnknown;
    // Still images that QuickTime can open also answer as movies, so this type alone does not
    // promise any track; nodeTypeHasAudioAtPath and nodeTypeHasVideo open the file to find out.
    return movie || graphics ? NodeType(kNodeTypeMovie) : NodeType(kNodeTypeUnknown);
}

NodeType NodeTypesHelper::getNodeType(const std::string& path)
{
    NodeType type = nodeTypeFromPath(path);
    if (type != kNodeTypeUnknown)
        return type;
    FileInfo info;
    bool isDirectory = false;
    // Reached when stat failed or the extension is not in the table, such as an old file named
    // "Theme" whose only clue is its type 'MooV'.
    if (getItemAttributes(path.c_str(), &info, &isDirectory)) {
        type = nodeTypeFromFileInfo(&info, isDirectory);
        if (type != kNodeTypeUnknown)
            return type;
    }
    return nodeTypeFromQuickTimeForPath(path);
}

NodeType NodeTypesHelper::getNodeTypeForPath(const std::string& path, const FileInfo* info, bool isDirectory)
{
    NodeType type = nodeTypeFromPath(path);
    if (type != kNodeTypeUnknown)
        return type;
    // A null info is accepted here and counts as unknown, which moves on to the QuickTime test.
    type = nodeTypeFromFileInfo(info, isDirectory);
    if (type != kNodeTypeUnknown)
        return type;
    type = nodeTypeFromQuickTimeForPath(path);
    return type != kNodeTypeUnknown ? type : NodeType(kNodeTypePackage);
}

namespace loop
{

NodeType nodeTypeOfURL(const CURLRef& url)
{
    if (!url)
        rurize::raiseNullPointer("url");
    // By the bytes of the path, whatever their encoding.
    return NodeTypesHelper::getNodeType(fileSystemPathOf(url));
}

bool nodeTypeIsAudio(NodeType type)
{
    // Protected MPEG-4 is left out, so "m4p" and "m4b" files are not audio here although they have
    // their own type. An audio project counts as audio.
    switch (type) {
    case kNodeTypeAIFF:
    case kNodeTypeWAVE:
    case kNodeTypeAU:
    case kNodeTypeSD2:
    case kNodeTypeMP3:
    case kNodeTypeMPEG4Audio:
    case kNodeTypeAudioProject:
    case kNodeTypeCAF:
        return true;
    default:
        return false;
    }
}

namespace
{

// Whether the movie at path opens and has an enabled track of that kind; false on any failure.
bool movieHasTrack(const std::string& path, bool video)
{
    // A file that will not open is an ordinary answer of "no such track", so the library's
    // exceptions end here. Exceptions of other kinds still reach the caller.
    try {
        const CURLRef url(
            new CURL(rurize::CStringRef(new rurize::CString(path.c_str(), kCFStringEncodingUTF8)), false));
        const rurize::CMovieInstanceRef movie(
            new rurize::CMovieInstance(url, false, LoopSearchFileTypeMask(), false));
        return video ? movie->hasVideo() : movie->hasAudio();
    } catch (const rurize::CException&) {
        return false;
    }
}

} // namespace

bool nodeTypeHasAudioAtPath(NodeType type, const std::string& path)
{
    // A movie without a path cannot be opened and falls through to nodeTypeIsAudio, which answers
    // false for movies.
    if (type == kNodeTypeMovie && !path.empty())
        return movieHasTrack(path, false);
    return nodeTypeIsAudio(type);
}

bool nodeTypeHasVideo(NodeType type, const std::string& path)
{
    return type == kNodeTypeMovie && movieHasTrack(path, true);
}

} // namespace loop
