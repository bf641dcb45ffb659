// Movie storage: a new movie that is written whole, through the one save helper, when it is added
// to its storage; the file takes its name only when the storage closes after a good write. Also
// the caller's own user data and the source reference of timecode media.

#include "BigEndian.h"
#include "MovieEditingPrivate.h"

#include <CoreFoundation/FileReplacement.h>
#include <QuickTime/MovieEditing.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <sys/stat.h>

namespace
{

// One movie file being made. Its address, cast to DataHandler, is the handle callers hold, and
// from CreateMovieStorage() to CloseMovieStorage() that handle is the only owner.
struct MovieStorage {
    std::string path;
    OSType creator = 0;
    // Holds the new file's descriptor; only commit() in CloseMovieStorage() gives the file its
    // name.
    std::unique_ptr<filereplace::Replacement> replacement;
    bool written = false; // a movie was added without error
};

// Live storages: a handle that is not one of them is refused rather than followed.
std::mutex g_storagesLock;
// Holds the pointers without owning them. Every access is made under the lock above.
std::set<MovieStorage*> g_storages;

OSErr errnoStatus(int error)
{
    return error == ENOENT                  ? OSErr(fnfErr)
        : error == EACCES || error == EPERM ? OSErr(permErr)
        : error == ENOSPC                   ? OSErr(dskFulErr)
                                            : OSErr(ioErr);
}

std::string pathOfDataRef(Handle dataRef, OSType type)
{
    if (!dataRef || !*dataRef)
        return {};
    // The handle's text need not end in a zero byte, so the search for one stops at the handle's
    // size.
    const std::string text(*dataRef, strnlen(*dataRef, std::size_t(GetHandleSize(dataRef))));
    if (type == kDataRefFileType)
        return text;
    if (type == kDataRefURLType)
        return localPathOfFileURL(text);
    // Any other reference type gives an empty path, which CreateMovieStorage() reports as
    // couldNotResolveDataRef.
    return {};
}

// Records the status as the current Movies error and passes it on, so a function can return and
// record in one statement.
OSErr report(OSErr status)
{
    setMoviesError(status);
    return status;
}

// Takes a storage out of the live set; null for a handle that is none.
std::unique_ptr<MovieStorage> takeStorage(DataHandler dh)
{
    // The pointer is only compared with the set here and not followed, so a stale handle does no
    // harm. The set gives up the entry as the unique_ptr takes ownership, which makes a second
    // close of the same handle fail.
    auto* storage = reinterpret_cast<MovieStorage*>(dh);
    const std::lock_guard<std::mutex> hold(g_storagesLock);
    if (g_storages.erase(storage) == 0)
        return nullptr;
    return std::unique_ptr<MovieStorage>(storage);
}

bool isStorage(DataHandler dh)
{
    const std::lock_guard<std::mutex> hold(g_storagesLock);
    return g_storages.count(reinterpret_cast<MovieStorage*>(dh)) != 0;
}

} // namespace

extern "C" {

Movie NewMovie(long flags)
{
    // The property list refers to this variable by address, so it has to last until the call below
    // returns.
    Boolean active = (flags & newMovieActive) != 0;
    QTNewMoviePropertyElement property { 'mprp', 'actv', sizeof active, &active, noErr };
    Movie movie = nullptr;
    const OSStatus status = NewMovieFromProperties(1, &property, 0, nullptr, &movie);
    report(OSErr(status));
    return status == noErr ? movie : nullptr;
}

OSErr CreateMovieStorage(Handle dataRef, OSType dataRefType, OSType creator, ScriptCode,
    long createMovieFileFlags, DataHandler* outDataHandler, Movie* newmovie)
{
    // Both results are cleared before anything can fail, so a caller never finds an old handle in
    // them after an error.
    if (outDataHandler)
        *outDataHandler = nullptr;
    if (newmovie)
        *newmovie = nullptr;
    if (!outDataHandler)
        return report(qtParamErr);
    const std::string path = pathOfDataRef(dataRef, dataRefType);
    if (path.empty())
        return report(couldNotResolveDataRef);
    struct stat existing {
    };
    // lstat() doesn't follow links, so even a link whose target is gone counts as an existing file
    // and gives dupFNErr.
    if (!(createMovieFileFlags & createMovieFileDeleteCurFile) && ::lstat(path.c_str(), &existing) == 0)
        return report(dupFNErr);
    auto storage = std::make_unique<MovieStorage>();
    storage->path = path;
    storage->creator = creator;
    storage->replacement = std::make_unique<filereplace::Replacement>(path);
    if (storage->replacement->error() != 0)
        return report(errnoStatus(storage->replacement->error()));
    Movie movie = nullptr;
    // The movie is made before the storage is registered. If it fails, the unique_ptr still owns
    // the storage and no handle has been given out.
    if (newmovie && !(createMovieFileFlags & createMovieFileDontCreateMovie)) {
        movie = NewMovie(newMovieActive);
        if (!movie)
            return report(GetMoviesError() != noErr ? GetMoviesError() : OSErr(memFullErr));
    }
    {
        // The storage enters the set while the unique_ptr still owns it, so an exception from the
        // insertion leaks nothing. Ownership passes to the handle afterwards.
        const std::lock_guard<std::mutex> hold(g_storagesLock);
        g_storages.insert(storage.get());
    }
    *outDataHandler = reinterpret_cast<DataHandler>(storage.release());
    if (newmovie)
        *newmovie = movie;
    return report(noErr);
}

namespace
{

OSErr writeIntoStorage(Movie theMovie, DataHandler dh, bool keepReferences)
{
    if (!movieBody(theMovie))
        return report(invalidMovie);
    // The handle has to be found in the live set before the cast pointer is followed.
    if (!isStorage(dh))
        return report(qtParamErr);
    auto* storage = reinterpret_cast<MovieStorage*>(dh);
    // Cleared before the attempt, so a failed second write also cancels an earlier good one and
    // the close then leaves the old file in place.
    storage->written = false;
    // The helper's new file may have no name: the file handler reaches it through its descriptor.
    const std::string descriptorPath = "/proc/self/fd/" + std::to_string(storage->replacement->fd());
    // The extra byte is already zero and ends the path, which is why the copy below leaves it out.
    Handle reference = NewHandleClear(Size(descriptorPath.size() + 1));
    if (!reference)
        return report(memFullErr);
    std::memcpy(*reference, descriptorPath.data(), descriptorPath.size());
    // The data goes to the descriptor's path, while the last argument passes on the name the file
    // will get at the close.
    const OSErr status = writeMovieFile(theMovie, reference, kDataRefFileType, storage->creator,
        long(createMovieFileDeleteCurFile) | long(createMovieFileDontCreateMovie), keepReferences,
        storage->path);
    DisposeHandle(reference);
    storage->written = status == noErr;
    return report(status);
}

} // namespace

OSErr AddMovieToStorage(Movie theMovie, DataHandler dh)
{
    // Samples that lie in another file stay there: the movie refers to them.
    return writeIntoStorage(theMovie, dh, true);
}

OSErr QTFlattenMovieIntoStorage(Movie theMovie, DataHandler dh)
{
    // The false asks the writer not to keep references to other files, the one difference from
    // AddMovieToStorage().
    return writeIntoStorage(theMovie, dh, false);
}

OSErr CloseMovieStorage(DataHandler dh)
{
    // Taking the storage out first means that every path from here on frees it. The handle is
    // spent even when the commit fails, so a close can't be tried again.
    std::unique_ptr<MovieStorage> storage = takeStorage(dh);
    if (!storage)
        return report(qtParamErr);
    if (!storage->written)
        return report(noErr); // nothing was added: the old file, or none, stays
    const filereplace::Outcome outcome = storage->replacement->commit();
    return report(outcome.saved() ? OSErr(noErr) : errnoStatus(outcome.error));
}

OSErr NewUserData(UserData* theUserData)
{
    if (!theUserData)
        return qtParamErr;
    // The nothrow form lets a shortage of memory come back as memFullErr instead of an exception
    // crossing the C interface.
    auto* data = new (std::nothrow) MovieUserData();
    if (!data) {
        *theUserData = nullptr;
        return memFullErr;
    }
    *theUserData = reinterpret_cast<UserData>(&data->self);
    return noErr;
}

OSErr DisposeUserData(UserData theUserData)
{
    if (!theUserData)
        return qtParamErr;
    // The handle is the address of the object's `self` field, and one dereference gives the
    // object. After this the handle points into freed memory.
    delete *reinterpret_cast<MovieUserData**>(theUserData);
    return noErr;
}

OSErr AddUserDataText(UserData theUserData, Handle data, OSType udType, long index, short)
{
    if (!theUserData || !data || index < 1)
        return qtParamErr;
    MovieUserData* userData = *reinterpret_cast<MovieUserData**>(theUserData);
    const auto* bytes = reinterpret_cast<const UInt8*>(*data);
    StoredUserDataItem item { udType, std::vector<UInt8>(bytes, bytes + GetHandleSize(data)) };
    // The index-th item of the type is replaced; one past the last is appended.
    long seen = 0;
    // `seen` counts the items of this type only. With two of them, index 2 replaces the second,
    // index 3 appends and index 4 gives userDataItemMissing, so numbering within a type has no
    // gaps.
    for (StoredUserDataItem& existing : userData->items)
        if (existing.type == udType && ++seen == index) {
            existing = std::move(item);
            return noErr;
        }
    if (index != seen + 1)
        return userDataItemMissing;
    userData->items.push_back(std::move(item));
    return noErr;
}

ComponentResult TCSetSourceRef(MediaHandler mh, TimeCodeDescriptionHandle tcdH, UserData srefH)
{
    auto* track = reinterpret_cast<MovieTrack*>(mh);
    if (!track || track->mediaType != 'tmcd')
        return noMediaHandler;
    if (!tcdH || !*tcdH || GetHandleSize(reinterpret_cast<Handle>(tcdH)) < Size(sizeof(TimeCodeDescription)))
        return qtParamErr;
    std::vector<UInt8> name;
    // Kept apart from the text because an empty name still gets a box, while no name at all gets
    // none.
    bool named = false;
    if (srefH)
        for (const StoredUserDataItem& item : (*reinterpret_cast<MovieUserData**>(srefH))->items)
            if (item.type == 'name') {
                name = item.bytes;
                named = true;
                break;
            }
    // The length is stored in two bytes, so this is the longest text that fits. It is checked
    // before the description is touched.
    if (name.size() > 0xFFFF)
        return qtParamErr;
    // The name as a box: size, 'name', the text's length and language, the text.
    constexpr Size kFixed = Size(offsetof(TimeCodeDescription, srcRef));
    // A six-letter name needs a box of 18 bytes after the fixed part. Without a name the
    // description goes back to its plain size, dropping a box from an earlier call.
    const Size size = named ? kFixed + 12 + Size(name.size()) : Size(sizeof(TimeCodeDescription));
    SetHandleSize(reinterpret_cast<Handle>(tcdH), size);
    if (MemError() != noErr)
        return MemError();
    // Resizing may move the handle's block, so the pointer is taken only now.
    auto* bytes = reinterpret_cast<UInt8*>(*tcdH);
    // Clears whatever an earlier call left after the fixed part, and leaves the two language bytes
    // at offset 10 of the box as 0.
    std::memset(bytes + kFixed, 0, std::size_t(size - kFixed));
    if (named) {
        qtbytes::writeBig32(bytes + kFixed, UInt32(12 + name.size()));
        std::memcpy(bytes + kFixed + 4, "name", 4);
        // The length goes in with the high byte first: 300 is stored as 1 and 44.
        bytes[kFixed + 8] = UInt8(name.size() >> 8);
        bytes[kFixed + 9] = UInt8(name.size());
        if (!name.empty())
            std::memcpy(bytes + kFixed + 12, name.data(), name.size());
    }
    (*tcdH)->descSize = SInt32(size);
    // The track's own copy changes only after the resize has succeeded, so an error leaves it as
    // it was. A call without a name clears it.
    track->sourceReference.items.clear();
    if (named)
        track->sourceReference.items.push_back({ 'name', name });
    return noErr;
}

} // extern "C"
