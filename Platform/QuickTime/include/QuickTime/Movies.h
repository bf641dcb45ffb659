#pragma once
// Movies, and which files are movies, judged from their names: the file types movies may have are the
// extensions of the installed demuxers; a file can be opened as a movie when a container with
// a video stream is known for its name.

#include <CoreFoundation/MacTypes.h>
#include <CoreServices/FileRefs.h>

#include <string>
#include <vector>

enum { kQTDontUseDataToFindImporter = 1L << 0 };

// A movie, opaque: its body comes with the movie edit model. Owned by whoever made it.
struct MovieType;
typedef MovieType** Movie;

// The extensions (lower case, without the dot, each once) of every demuxer, plus "dv".
std::vector<std::string> QTMovieUnfilteredFileTypes();

// noErr and the answers for the file that fileSpec names; paramErr without a spec. The file's
// data is never read: the container is guessed from the name alone (with or without
// kQTDontUseDataToFindImporter). fileType and fileNameExtension are ignored. Any out-pointer may
// be null; outCanOpenWithGraphicsImporter and outPreferGraphicsImporter are answered NO.
OSErr CanQuickTimeOpenFile(const FSSpec* fileSpec, OSType fileType, OSType fileNameExtension,
    Boolean* outCanOpenWithGraphicsImporter, Boolean* outCanOpenAsMovie, Boolean* outPreferGraphicsImporter,
    UInt32 inFlags);

// Entering and leaving the movie toolbox: the first EnterMovies of a process sets up the media
// libraries quietly (no log output) and for local files only (the protocol whitelist that every
// movie open passes is "file") and registers the image codec components; calls nest, each
// EnterMovies is matched by an ExitMovies. An EnterMovies that runs out of memory answers
// memFullErr, enters nothing and needs no ExitMovies; a later one sets up what it could not.
// Entering again after leaving is allowed. Main thread.
extern "C" {
OSErr EnterMovies(void);
void ExitMovies(void);
}
// Our own: how many EnterMovies are not yet matched by an ExitMovies.
long QTMoviesEnterDepth();
// Our own: the protocols a movie open may use, as the media libraries' whitelist.
const char* QTMovieProtocolWhitelist();
// Our own: whether the file's content (its first 64 KiB, the name aside) probes as a raw DV
// stream; false for a file that cannot be read.
bool QTFileIsRawDVStream(const char* path);
// Our own: every item of type in the movie file's moov/udta becomes a 'free' box, in place: no
// other byte of the file changes. noErr also when there is none; ioErr when the file cannot be
// read or written; paramErr when a box on the way does not fit in the file.
OSErr QTFreeMovieFileUserDataItems(const char* path, OSType type);
