#pragma once
// NodeTypesHelper: what kind of item a path names (folder, audio file of a format, movie,
// project document ...), by extension, then by file-system kind and Finder file type. There are
// no Finder aliases here, so node type 2 never answers. The loop:: functions are the entry
// points of core code.

#include "CURL.h"

#include <CoreFoundation/MacTypes.h>

#include <string>

using NodeType = SInt16;

enum : NodeType {
    kNodeTypeUnknown = -1,
    kNodeTypeFolder = 1,
    kNodeTypeAlias = 2,
    kNodeTypePackage = 3,
    kNodeTypeAIFF = 4,
    kNodeTypeWAVE = 5,
    kNodeTypeMovie = 6,
    kNodeTypeAU = 7,
    kNodeTypeSD2 = 8,
    kNodeTypeMP3 = 9,
    kNodeTypeMPEG4Audio = 10,
    kNodeTypeAudioProject = 11,
    kNodeTypeProtectedMPEG4Audio = 12,
    kNodeTypeXML = 13,
    kNodeTypeMPEGVideo = 14,
    kNodeTypePDF = 15,
    kNodeTypeMIDI = 16,
    kNodeTypeCAF = 17,
    kNodeTypeLoop = 18,
    kNodeTypeMultitrackProject = 19,
    kNodeTypeComposition = 20
};

class NodeTypesHelper
{
public:
    // The Finder's 16-byte file information.
    struct FileInfo {
        UInt32 fileType;
        UInt32 fileCreator;
        UInt16 finderFlags; // bit 15: the item is an alias
        SInt16 locationV;
        SInt16 locationH;
        UInt16 reserved;
    };

    // Paths and extensions are UTF-8; an extension is given without its dot, in any case.
    static NodeType nodeTypeFromExtension(const std::string& extension);
    // -1 when the path cannot be examined; a qzap folder or one marked as a bundle is a package.
    static NodeType nodeTypeFromPath(const std::string& path);
    // The item's Finder information and whether it is a folder; false when either cannot be read.
    static bool getItemAttributes(const char* path, FileInfo* info, bool* isDirectory);
    // The Finder information alone, links followed, for a caller that knows the item's kind.
    static bool getFinderInfo(const char* path, FileInfo* info);
    static NodeType nodeTypeFromFileInfo(const FileInfo* info, bool isDirectory);
    // 6 when the movie layer can open the file as a movie (judged by its name), else -1.
    static NodeType nodeTypeFromQuickTimeForPath(const std::string& path);
    // Extension and kind, then Finder type.
    static NodeType getNodeType(const std::string& path);
    // For the file browser, which holds the Finder information already: as getNodeType, but an
    // item that nothing classifies is a package (3).
    static NodeType getNodeTypeForPath(const std::string& path, const FileInfo* info, bool isDirectory);

    NodeTypesHelper() = delete;
};

static_assert(sizeof(NodeTypesHelper::FileInfo) == 16, "FileInfo is 16 bytes");

namespace loop
{

// Throws the null-reference error for an empty URL.
NodeType nodeTypeOfURL(const CURLRef& url);
// AIFF, WAV, AU, SD2, MP3, MPEG-4 audio, audio projects and CAF; never movies.
bool nodeTypeIsAudio(NodeType type);
// The audio types; a movie (with a path) when it opens and has an enabled sound track.
bool nodeTypeHasAudioAtPath(NodeType type, const std::string& path);
// Movies only, when the movie opens and has an enabled video track.
bool nodeTypeHasVideo(NodeType type, const std::string& path);

} // namespace loop
