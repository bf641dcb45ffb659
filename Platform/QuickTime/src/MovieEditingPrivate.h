#pragma once
// What the edit model, the flattening writer and the readers share.

#include "MoviePrivate.h"

#include <string>
#include <vector>

// A stored description (big-endian fixed fields, as a movie file holds it) of a native one, and
// back. The size field always says the whole length.
std::vector<UInt8> storedDescription(Handle native, OSType mediaType);
Handle nativeDescription(const std::vector<UInt8>& stored, OSType mediaType);
// The path a file URL names (no host, or localhost); empty for anything else, and for an escape
// that decodes to a slash or NUL.
std::string localPathOfFileURL(const std::string& url);
// The length of an edited track's edit list, in the movie's scale.
SInt64 editedDuration(const MovieTrack& track);
// The empty segments an edited track's edit list starts with, in the movie's scale.
SInt64 editedOffset(const MovieTrack& track);
// Rescales the edit lists of the movie's edited tracks from its time scale to toScale; the caller
// then sets the movie's scale.
void rescaleEditLists(MovieBody& movie, TimeScale toScale);
// The stored offset of a file's track, in the movie's scale.
SInt64 trackOffset(const MovieTrack& track);
// Writes the movie into the file a data reference names (FlattenMovieDataToDataRef's work), and
// sets the movies error. keepReferences: a media whose samples all lie in one other file refers
// to them there instead of holding copies, unless that file is replacedPath.
OSErr writeMovieFile(Movie theMovie, Handle dataRef, OSType dataRefType, OSType creator,
    long createMovieFileFlags, bool keepReferences, const std::string& replacedPath);
