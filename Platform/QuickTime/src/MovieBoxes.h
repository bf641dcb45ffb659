#pragma once
// The box tree of a MOV or MP4 file, read for what the demuxer does not expose: each
// track's stored enabled flag and header dimensions, its edit list, its data references, its references to
// other tracks, its user data items and its stored sample descriptions; and the movie's user data. Every size
// is checked against the box that holds it, so a box never reaches past its parent or the file; each box is
// visited once (time linear in the movie box) and what is kept is copied from the input (memory bounded by
// it).

#include <CoreFoundation/MacTypes.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct StoredDataReference {
    OSType type = 0; // 'alis', 'url ', ...
    bool self = false; // the media is in the movie's own file
    std::string location; // 'url ': the URL or relative path as stored; empty otherwise
};

struct StoredUserDataItem {
    OSType type = 0;
    std::vector<UInt8> bytes; // the item's payload as stored
};

// The tracks one track refers to with one kind of reference ('tmcd', 'chap', ...), by track ID.
struct StoredTrackReference {
    OSType type = 0;
    std::vector<UInt32> trackIDs;
};

// One entry of a track's edit list: a span of the movie (duration in the movie header's scale)
// that plays the media from mediaTime (media units), or nothing when mediaTime is -1.
struct StoredEdit {
    std::uint64_t duration = 0;
    std::int64_t mediaTime = 0;
};

struct StoredTrack {
    UInt32 trackID = 0;
    bool enabled = false;
    Fixed width = 0; // track header dimensions, 16.16
    Fixed height = 0;
    OSType handlerType = 0; // the media handler's type: 'soun', 'vide', ...
    std::vector<StoredDataReference> dataReferences;
    std::vector<StoredTrackReference> references;
    std::vector<StoredUserDataItem> userData;
    std::vector<std::vector<UInt8>> sampleDescriptions; // each entry whole, big-endian as stored
    std::vector<StoredEdit> edits; // the edit list, in order; empty without one
};

struct StoredMovie {
    UInt32 timeScale = 0; // of the movie header; 0 without one
    UInt32 posterTime = 0; // in timeScale
    std::vector<StoredTrack> tracks; // in file order
    std::vector<StoredUserDataItem> userData;
};

// The first movie box in these bytes. False when no movie box is there whole; a malformed box
// inside it ends the walk of its parent and keeps what came before.
bool readStoredMovie(const UInt8* bytes, std::size_t size, StoredMovie& movie);
// The largest movie box read; a movie of hours of many tracks keeps its tables well within it.
constexpr std::size_t kMaxMovieBoxBytes = 64u << 20;

enum class StoredMovieRead {
    kRead,
    kNone, // no movie box there whole, or not a regular file
    kRefused, // a movie box larger than kMaxMovieBoxBytes, or no memory for it
};
// The same over a regular file, reading only the top-level box headers and the movie box.
StoredMovieRead readStoredMovieOfFile(const std::string& path, StoredMovie& movie);

// The local path an external data reference names: a file URL (no host or localhost), or a path
// relative to the movie's folder without ".." parts. Empty when it names no local file.
std::string localPathOfDataReference(const StoredDataReference& reference, const std::string& moviePath);
