// The C interface of the AudioFile service over AudioFileObject; CF values are made and read here.

#include <AudioToolbox/AudioFile.h>
#include <AudioToolbox/AudioFileByteAccount.h>
#include <AudioToolbox/AudioFileCompressionName.h>
#include <AudioToolbox/AudioFileIdentity.h>
#include <AudioToolbox/AudioFileSaveStatus.h>
#include <AudioToolbox/AudioFileUserData.h>

#include "AudioFileObject.h"
#include "AudioFilePath.h"
#include "GuardedStatus.h"

#include <CoreAudio/PropertyCopy.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/TextUtilities.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

// Turns the C calls on an audio file handle into calls on the AudioFileObject the handle owns,
// converting CF strings, dictionaries and marker lists on the way in and out. Opening, creating
// and initializing meet in three path functions, whose new object makeID wraps in a handle; later
// calls get the object back through object(). Property calls choose a getter or setter by ID, and
// the size query, the getter and the setter have to agree on each property's size and writability.
// A handle lives until it is closed or discarded and must not be used after either.
struct OpaqueAudioFileID {
    // Sole owner of the object: deleting the handle destroys it. Closing is a separate step that
    // has to come before the delete when its result matters.
    std::unique_ptr<audiotoolbox::AudioFileObject> file;
};

namespace audiotoolbox
{

// Accepts any CF value, so callers can pass dictionary contents without checking their type first.
// Null, a value that is not a string and a failed conversion all return false and leave out as it
// was.
bool utf8FromString(CFTypeRef value, std::string& out)
{
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return false;
    auto string = static_cast<CFStringRef>(value);
    // The length counts UTF-16 units, not bytes, so the buffer is sized for the worst case in
    // UTF-8. The extra byte holds the terminator that CFStringGetCString writes and that the
    // maximum size leaves out.
    const CFIndex capacity
        = CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
    std::vector<char> buffer(static_cast<std::size_t>(capacity));
    if (!CFStringGetCString(string, buffer.data(), capacity, kCFStringEncodingUTF8))
        return false;
    // Assigning from the C string stops at the terminator, so the unused tail of the worst-case
    // buffer does not become part of the text.
    out = buffer.data();
    return true;
}

namespace
{

using audiotoolbox::guarded;

// Gives null both for a null handle and for a handle without an object, so one test in each caller
// covers the two cases and becomes paramErr.
AudioFileObject* object(AudioFileID id)
{
    return id ? id->file.get() : nullptr;
}

// Texts stored by other programs may be in any 8-bit encoding: valid UTF-8 is read as UTF-8,
// anything else as MacRoman.
CFStringRef createStringFromStoredBytes(const std::string& bytes)
{
    const auto* p = reinterpret_cast<const UInt8*>(bytes.data());
    // The bytes C3 A9 are valid UTF-8 and give one é; a lone 8E is not, and gives é as MacRoman.
    // MacRoman assigns a character to each byte value, so the fallback has no invalid input.
    const CFStringEncoding encoding
        = textutil::isValidUTF8(bytes) ? kCFStringEncodingUTF8 : kCFStringEncodingMacRoman;
    return CFStringCreateWithBytes(
        kCFAllocatorDefault, p, static_cast<CFIndex>(bytes.size()), encoding, false);
}

// For values whose size is that of their type. Properties of variable length call the pointer and
// length form of copyPropertyOut themselves, with the same error code, so a wrong size is reported
// alike for both.
template <class T> OSStatus copyOut(const T& value, UInt32* ioDataSize, void* out)
{
    return copyPropertyOut(value, ioDataSize, out, kAudioFileBadPropertySizeError);
}

// The info dictionary as a new CF dictionary, which the caller releases.
OSStatus copyInfoDictionary(const AudioFileObject& file, UInt32* ioDataSize, void* out)
{
    // Tested before the file is asked for its texts, so a buffer too small for the reference costs
    // no reading and creates nothing that needs releasing.
    if (*ioDataSize < sizeof(CFDictionaryRef))
        return kAudioFileBadPropertySizeError;
    AudioFileInfoList info;
    if (const OSStatus status = file.info(info); status != noErr)
        return status;
    // The CFType callbacks make the dictionary retain its keys and values. That is why the scoped
    // strings of the loop below can be released at the end of each pass.
    CFScoped<CFMutableDictionaryRef> dictionary(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    if (!dictionary)
        return memFullErr;
    for (const auto& [key, value] : info) {
        CFScoped<CFStringRef> k(createStringFromStoredBytes(key));
        CFScoped<CFStringRef> v(createStringFromStoredBytes(value));
        // A pair whose key or value could not be made into a string is left out, since null may
        // not be stored; the other pairs are still delivered. If a key occurs twice, the later
        // value replaces the earlier one.
        if (k && v)
            CFDictionarySetValue(dictionary.get(), k.get(), v.get());
    }
    const OSStatus status = copyOut(CFDictionaryRef(dictionary.get()), ioDataSize, out);
    // Ownership moves only once the reference has reached the caller's buffer. After a failed copy
    // the scoped holder still owns the dictionary and releases it on return.
    if (status == noErr)
        (void)dictionary.release(); // the caller's now
    return status;
}

// The marker list; the caller releases the names.
OSStatus copyMarkerList(const AudioFileObject& file, UInt32* ioDataSize, void* out)
{
    std::vector<AudioFileMarkerData> markers;
    if (const OSStatus status = file.markers(markers); status != noErr)
        return status;
    // The same macro gives the size of the whole list here and, below, the offset of entry i. With
    // no markers it is the size of the header alone, which the caller's buffer must still hold.
    const auto size = static_cast<UInt32>(NumAudioFileMarkersToNumBytes(markers.size()));
    // This has to come before the loop: no name string exists yet, so an early return leaves
    // nothing for anyone to release.
    if (*ioDataSize < size)
        return kAudioFileBadPropertySizeError;
    auto* list = static_cast<AudioFileMarkerList*>(out);
    list->mSMPTE_TimeType = 0;
    list->mNumberMarkers = static_cast<UInt32>(markers.size());
    for (std::size_t i = 0; i < markers.size(); ++i) {
        // Zeroed first, so the fields that AudioFileMarkerData does not supply reach the caller as
        // zero and not as stack contents.
        AudioFileMarker m {};
        m.mFramePosition = markers[i].framePosition;
        // Each name is a new string that passes to the caller with the list. It is null for an
        // unnamed marker, and also when the string could not be created, so readers of the list
        // must allow for null.
        m.mName = markers[i].hasName ? createStringFromStoredBytes(markers[i].name) : nullptr;
        m.mMarkerID = markers[i].markerID;
        m.mType = markers[i].type;
        m.mChannel = markers[i].channel;
        // Entries are copied as bytes to a computed offset, which works for list entries past the
        // array bound the struct declares and does not depend on the alignment of the buffer.
        std::memcpy(static_cast<std::uint8_t*>(out) + NumAudioFileMarkersToNumBytes(i), &m, sizeof m);
    }
    *ioDataSize = size;
    return noErr;
}

// Texts are stored as UTF-8, whatever their characters.
OSStatus setInfoDictionary(AudioFileObject& file, UInt32 size, const void* data)
{
    if (size != sizeof(CFDictionaryRef))
        return kAudioFileBadPropertySizeError;
    CFDictionaryRef dictionary;
    // The property data is the dictionary reference itself, not the dictionary's contents. Copying
    // its bytes out avoids asking for an aligned buffer; the caller keeps its reference, and
    // nothing here releases it.
    std::memcpy(&dictionary, data, sizeof dictionary);
    if (!dictionary || CFGetTypeID(dictionary) != CFDictionaryGetTypeID())
        return paramErr;
    const auto count = static_cast<std::size_t>(CFDictionaryGetCount(dictionary));
    // The arrays receive borrowed pointers in matching order, so keys[i] belongs to values[i]. An
    // empty dictionary gives empty arrays and passes an empty list to setInfo.
    std::vector<const void*> keys(count), values(count);
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    AudioFileInfoList entries;
    for (std::size_t i = 0; i < count; ++i) {
        std::string key, value;
        // Both halves must be strings; a pair with a number, say, as its value is skipped without
        // an error, and the rest of the dictionary is still set.
        if (utf8FromString(keys[i], key) && utf8FromString(values[i], value))
            entries.emplace_back(std::move(key), std::move(value));
    }
    return file.setInfo(entries);
}

// The reverse of copyMarkerList: it reads the count from the list header, then copies the entries
// one by one at the macro's offsets. Names are converted to UTF-8 copies, so the caller's strings
// are neither kept nor released.
OSStatus setMarkerList(AudioFileObject& file, UInt32 size, const void* data)
{
    // The header has to be complete before mNumberMarkers is read from it.
    if (size < NumAudioFileMarkersToNumBytes(0))
        return kAudioFileBadPropertySizeError;
    const std::size_t count = static_cast<const AudioFileMarkerList*>(data)->mNumberMarkers;
    // The count comes from the caller and is held against the bytes that were really passed.
    // Without this the loop would read past the buffer, and a huge count would also size the
    // vector below. A buffer larger than the count needs is accepted.
    if (count > NumBytesToNumAudioFileMarkers(size))
        return kAudioFileBadPropertySizeError;
    std::vector<AudioFileMarkerData> markers(count);
    for (std::size_t i = 0; i < count; ++i) {
        AudioFileMarker m;
        std::memcpy(&m, static_cast<const std::uint8_t*>(data) + NumAudioFileMarkersToNumBytes(i), sizeof m);
        markers[i].framePosition = m.mFramePosition;
        // A marker counts as named only if its name is a string that converts. A null name, or a
        // value of another type, gives an unnamed marker and not a failed call.
        markers[i].hasName = m.mName && utf8FromString(m.mName, markers[i].name);
        markers[i].markerID = m.mMarkerID;
        markers[i].type = m.mType;
        markers[i].channel = m.mChannel;
    }
    return file.setMarkers(markers);
}

// Takes over the file and hands it out inside a new handle. The out pointer is written only on
// success, so after a failure the caller's variable keeps its old value.
OSStatus makeID(std::unique_ptr<AudioFileObject> file, AudioFileID* out)
{
    // The nothrow form reports lack of memory as null, which is what the test below relies on;
    // plain new would throw instead.
    auto* id = new (std::nothrow) OpaqueAudioFileID;
    if (!id) {
        file->close();
        return memFullErr;
    }
    id->file = std::move(file);
    *out = id;
    return noErr;
}

// Has to count exactly as copyMarkerList does, since callers allocate the buffer from this answer.
// The markers are read in full to be counted, so the call costs as much as fetching them.
OSStatus markerListSize(const AudioFileObject& file, UInt32& size)
{
    std::vector<AudioFileMarkerData> markers;
    if (const OSStatus status = file.markers(markers); status != noErr)
        return status;
    size = static_cast<UInt32>(NumAudioFileMarkersToNumBytes(markers.size()));
    return noErr;
}

} // namespace

// Checks the arguments, opens the object and wraps it. The URL and FSRef forms of opening both end
// here, so a null handle pointer is refused here for both.
OSStatus audioFileOpenPath(
    const char* path, AudioFilePermissions permissions, AudioFileTypeID typeHint, AudioFileID* outAudioFile)
{
    return guarded([&]() -> OSStatus {
        if (!path || !outAudioFile)
            return paramErr;
        // At least one of the two access bits has to be set; other bits are ignored.
        if (!(permissions & kAudioFileReadPermission) && !(permissions & kAudioFileWritePermission))
            return paramErr;
        std::unique_ptr<AudioFileObject> file;
        // The object is told just whether writing is wanted, so a request for writing alone opens
        // the file in the same way as one for reading and writing.
        const OSStatus status
            = AudioFileObject::open(path, (permissions & kAudioFileWritePermission) != 0, typeHint, file);
        if (status != noErr)
            return status;
        return makeID(std::move(file), outAudioFile);
    });
}

// Makes a new file. If one already exists at the path, eraseExisting decides between erasing it
// and refusing the call. The flags still go to the object whole, including the erase bit that
// callers derive eraseExisting from.
OSStatus audioFileCreatePath(const char* path, AudioFileTypeID fileType,
    const AudioStreamBasicDescription* format, UInt32 flags, bool eraseExisting, AudioFileID* outAudioFile)
{
    return guarded([&]() -> OSStatus {
        if (!path || !format || !outAudioFile)
            return paramErr;
        std::unique_ptr<AudioFileObject> file;
        const OSStatus status = AudioFileObject::create(path, fileType, *format, flags,
            eraseExisting ? AudioFileObject::Existing::kErase : AudioFileObject::Existing::kRefuse, file);
        if (status != noErr)
            return status;
        return makeID(std::move(file), outAudioFile);
    });
}

// Unlike audioFileCreatePath, it takes no erase choice: an existing file is to be replaced when
// the new one is closed. Until then the replacement is pending, and AudioFileDiscard can still
// drop it.
OSStatus audioFileInitializePath(const char* path, AudioFileTypeID fileType,
    const AudioStreamBasicDescription* format, UInt32 flags, AudioFileID* outAudioFile)
{
    return guarded([&]() -> OSStatus {
        if (!path || !format || !outAudioFile)
            return paramErr;
        std::unique_ptr<AudioFileObject> file;
        const OSStatus status = AudioFileObject::create(
            path, fileType, *format, flags, AudioFileObject::Existing::kReplaceOnClose, file);
        if (status != noErr)
            return status;
        return makeID(std::move(file), outAudioFile);
    });
}

} // namespace audiotoolbox

using namespace audiotoolbox;

#if __has_include(<CoreFoundation/CFURL.h>)
namespace
{
// Fills path with a terminated file system path of at most 4096 bytes, terminator included. A null
// URL, one without such a path and one too long for the buffer all give false, which the callers
// turn into paramErr.
bool pathOfURL(CFURLRef url, std::vector<UInt8>& path)
{
    if (!url)
        return false;
    path.assign(4096, 0);
    // Passing true resolves a relative URL against its base, so the result does not depend on the
    // current directory.
    return CFURLGetFileSystemRepresentation(url, true, path.data(), static_cast<CFIndex>(path.size()));
}
} // namespace

OSStatus AudioFileOpenURL(CFURLRef inFileRef, AudioFilePermissions inPermissions,
    AudioFileTypeID inFileTypeHint, AudioFileID* outAudioFile)
{
    std::vector<UInt8> path;
    if (!pathOfURL(inFileRef, path))
        return paramErr;
    return audioFileOpenPath(
        reinterpret_cast<const char*>(path.data()), inPermissions, inFileTypeHint, outAudioFile);
}

// The erase bit of the flags is picked out here because the path function takes that choice as an
// argument of its own.
OSStatus AudioFileCreateWithURL(CFURLRef inFileRef, AudioFileTypeID inFileType,
    const AudioStreamBasicDescription* inFormat, UInt32 inFlags, AudioFileID* outAudioFile)
{
    std::vector<UInt8> path;
    if (!pathOfURL(inFileRef, path))
        return paramErr;
    return audioFileCreatePath(reinterpret_cast<const char*>(path.data()), inFileType, inFormat, inFlags,
        (inFlags & kAudioFileFlags_EraseFile) != 0, outAudioFile);
}

OSStatus AudioFileInitializeWithURL(CFURLRef inFileRef, AudioFileTypeID inFileType,
    const AudioStreamBasicDescription* inFormat, UInt32 inFlags, AudioFileID* outAudioFile)
{
    std::vector<UInt8> path;
    if (!pathOfURL(inFileRef, path))
        return paramErr;
    return audioFileInitializePath(
        reinterpret_cast<const char*>(path.data()), inFileType, inFormat, inFlags, outAudioFile);
}
#endif

#if __has_include(<CoreServices/FileRefs.h>)
// The reference carries its path as text, so no lookup is needed and the call can go straight to
// the path function.
OSStatus AudioFileOpen(
    const FSRef* inFileRef, SInt8 inPermissions, AudioFileTypeID inFileTypeHint, AudioFileID* outAudioFile)
{
    if (!inFileRef)
        return paramErr;
    return audioFileOpenPath(
        reinterpret_cast<const char*>(inFileRef->path), inPermissions, inFileTypeHint, outAudioFile);
}

// Builds the new file's path from a parent directory and a bare name. With the parent /Music and
// the name a.aiff the file becomes /Music/a.aiff. The other arguments are checked further down, by
// audioFileCreatePath.
OSStatus AudioFileCreate(const FSRef* inParentRef, CFStringRef inFileName, AudioFileTypeID inFileType,
    const AudioStreamBasicDescription* inFormat, UInt32 inFlags, FSRef* outNewFileRef,
    AudioFileID* outAudioFile)
{
    std::string name;
    // A null name needs no test of its own, because utf8FromString returns false for it.
    if (!inParentRef || !utf8FromString(inFileName, name))
        return paramErr;
    // The name is a name, never a path.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return paramErr;
    const std::string path = std::string(reinterpret_cast<const char*>(inParentRef->path)) + "/" + name;
    const OSStatus status = audioFileCreatePath(path.c_str(), inFileType, inFormat, inFlags,
        (inFlags & kAudioFileFlags_EraseFile) != 0, outAudioFile);
    // The reference is made after the file, since FSPathMakeRef looks up an item that exists.
    // Callers that do not want it may pass null, and the returned status is that of the creation.
    if (status == noErr && outNewFileRef)
        FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), outNewFileRef, nullptr);
    return status;
}

OSStatus AudioFileInitialize(const FSRef* inFileRef, AudioFileTypeID inFileType,
    const AudioStreamBasicDescription* inFormat, UInt32 inFlags, AudioFileID* outAudioFile)
{
    if (!inFileRef)
        return paramErr;
    return audioFileInitializePath(
        reinterpret_cast<const char*>(inFileRef->path), inFileType, inFormat, inFlags, outAudioFile);
}
#endif

// Closes the file and frees the handle. The handle is gone even if closing failed, so the status
// is the caller's only news of the failure and the call cannot be repeated.
OSStatus AudioFileClose(AudioFileID inAudioFile)
{
    if (!inAudioFile)
        return paramErr;
    // The status is stored before the delete because the object that produces it goes away with
    // the handle.
    const OSStatus status = guarded([&] { return inAudioFile->file->close(); });
    delete inAudioFile;
    return status;
}

// The alternative to AudioFileClose for giving up a file. No close is attempted, so for a handle
// that is not null the answer is noErr.
OSStatus AudioFileDiscard(AudioFileID inAudioFile)
{
    if (!inAudioFile)
        return paramErr;
    // Destroyed unclosed: nothing is finalized, a pending replacement is dropped.
    delete inAudioFile;
    return noErr;
}

// Installs a callback that takes a path and returns a result, or removes it when inCheck is null.
// The client data is captured as a bare pointer, so it has to stay valid for as long as the check
// is installed.
OSStatus AudioFileSetSaveCheck(AudioFileID inAudioFile, AudioFileSaveCheckProc inCheck, void* inClientData)
{
    return guarded([&]() -> OSStatus {
        AudioFileObject* file = object(inAudioFile);
        if (!file)
            return paramErr;
        if (!inCheck)
            file->setSaveCheck({});
        else
            file->setSaveCheck([inCheck, inClientData](
                                   const std::string& path) { return inCheck(inClientData, path.c_str()); });
        return noErr;
    });
}

// The unnamed Boolean is accepted for the interface and has no effect. The count is passed on by
// dereferencing the pointer, which is why null has to be refused first; the offset and buffer go
// on as given.
OSStatus AudioFileReadBytes(
    AudioFileID inAudioFile, Boolean, SInt64 inStartingByte, UInt32* ioNumBytes, void* outBuffer)
{
    AudioFileObject* file = object(inAudioFile);
    if (!file || !ioNumBytes)
        return paramErr;
    return file->readBytes(inStartingByte, *ioNumBytes, outBuffer);
}

// The byte count and description pointers are handed on unexamined, null included; just the handle
// and the packet count are required here.
OSStatus AudioFileReadPackets(AudioFileID inAudioFile, Boolean, UInt32* outNumBytes,
    AudioStreamPacketDescription* outPacketDescriptions, SInt64 inStartingPacket, UInt32* ioNumPackets,
    void* outBuffer)
{
    AudioFileObject* file = object(inAudioFile);
    if (!file || !ioNumPackets)
        return paramErr;
    return file->readPackets(inStartingPacket, *ioNumPackets, outNumBytes, outPacketDescriptions, outBuffer);
}

OSStatus AudioFileWritePackets(AudioFileID inAudioFile, Boolean, UInt32 inNumBytes,
    const AudioStreamPacketDescription* inPacketDescriptions, SInt64 inStartingPacket, UInt32* ioNumPackets,
    const void* inBuffer)
{
    return guarded([&]() -> OSStatus {
        AudioFileObject* file = object(inAudioFile);
        if (!file || !ioNumPackets)
            return paramErr;
        return file->writePackets(
            inStartingPacket, *ioNumPackets, inNumBytes, inPacketDescriptions, inBuffer);
    });
}

// Answers how large a buffer AudioFileGetProperty needs and whether AudioFileSetProperty would
// take the property. Either out pointer may be null, and neither is written unless the property is
// available.
OSStatus AudioFileGetPropertyInfo(
    AudioFileID inAudioFile, AudioFilePropertyID inPropertyID, UInt32* outDataSize, UInt32* isWritable)
{
    return guarded([&]() -> OSStatus {
        AudioFileObject* file = object(inAudioFile);
        if (!file)
            return paramErr;
        UInt32 size = 0;
        bool writable = false;
        // A property added here needs its case in the getter, and in the setter if it is marked
        // writable. The seven marked writable here are the seven the setter stores.
        switch (inPropertyID) {
        case kAudioFilePropertyFileFormat:
            size = sizeof(UInt32);
            break;
        case kAudioFilePropertyDataFormat:
            size = sizeof(AudioStreamBasicDescription);
            break;
        case kAudioFilePropertyAudioDataPacketCount:
            size = sizeof(UInt64);
            writable = true;
            break;
        case kAudioFilePropertyAudioDataByteCount:
            size = sizeof(UInt64);
            break;
        case kAudioFilePropertyDataOffset:
            size = sizeof(SInt64);
            break;
        case kAudioFilePropertyMaximumPacketSize:
            size = sizeof(UInt32);
            break;
        case kAudioFilePropertyByteAccount:
            size = sizeof(AudioFileByteAccount);
            break;
        case kAudioFilePropertyFileIdentity:
            size = sizeof(AudioFileIdentity);
            break;
        case kAudioFilePropertyPacketTableInfo:
            if (!file->hasPacketTable())
                return kAudioFileUnsupportedPropertyError;
            size = sizeof(AudioFilePacketTableInfo);
            writable = true;
            break;
        case kAudioFilePropertyChannelLayout: {
            std::vector<std::uint8_t> layout;
            // Sizes of variable data are found by fetching the data. When the file has none, the
            // object's own status is returned, so this query fails in the same way as the getter
            // would.
            if (const OSStatus status = file->channelLayout(layout); status != noErr)
                return status;
            size = static_cast<UInt32>(layout.size());
            writable = true;
            break;
        }
        case kAudioFilePropertyInfoDictionary: {
            AudioFileInfoList info;
            // The texts are read just to learn whether the file can deliver them. The size
            // reported is that of one reference, however many entries there are.
            if (const OSStatus status = file->info(info); status != noErr)
                return status;
            size = sizeof(CFDictionaryRef);
            writable = true;
            break;
        }
        case kAudioFilePropertyMarkerList:
            if (const OSStatus status = markerListSize(*file, size); status != noErr)
                return status;
            writable = true;
            break;
        case kAudioFilePropertyChunkIDs:
            if (!file->hasChunks())
                return kAudioFileUnsupportedPropertyError;
            // Four bytes for each ID: a file of five chunks reports 20.
            size = static_cast<UInt32>(file->chunkIDs().size() * sizeof(UInt32));
            break;
        case kAudioFilePropertyMagicCookieData: {
            std::vector<std::uint8_t> cookie;
            if (const OSStatus status = file->magicCookie(cookie); status != noErr)
                return status;
            size = static_cast<UInt32>(cookie.size());
            writable = true;
            break;
        }
        case kAudioFilePropertyCompressionName: {
            std::string name;
            if (const OSStatus status = file->compressionName(name); status != noErr)
                return status;
            // No terminator is counted, and the getter copies none. A name of 14 bytes reports 14,
            // so a caller that wants a C string has to add its own zero.
            size = static_cast<UInt32>(name.size());
            writable = true;
            break;
        }
        default:
            return kAudioFileUnsupportedPropertyError;
        }
        if (outDataSize)
            *outDataSize = size;
        if (isWritable)
            *isWritable = writable && file->isWritable();
        return noErr;
    });
}

// Fetches one property into the caller's buffer. Unlike the size query it needs all of its
// pointers, since the size is read and the data written.
OSStatus AudioFileGetProperty(
    AudioFileID inAudioFile, AudioFilePropertyID inPropertyID, UInt32* ioDataSize, void* outPropertyData)
{
    return guarded([&]() -> OSStatus {
        AudioFileObject* file = object(inAudioFile);
        if (!file || !ioDataSize || !outPropertyData)
            return paramErr;
        switch (inPropertyID) {
        case kAudioFilePropertyFileFormat:
            // The conversions in these cases fix the type copyOut sees, and with it the number of
            // bytes copied. They have to match the sizes AudioFileGetPropertyInfo reports,
            // whatever types the object's methods return.
            return copyOut(UInt32(file->fileType()), ioDataSize, outPropertyData);
        case kAudioFilePropertyDataFormat:
            return copyOut(file->dataFormat(), ioDataSize, outPropertyData);
        case kAudioFilePropertyAudioDataPacketCount:
            return copyOut(UInt64(file->packetCount()), ioDataSize, outPropertyData);
        case kAudioFilePropertyAudioDataByteCount:
            return copyOut(UInt64(file->dataByteCount()), ioDataSize, outPropertyData);
        case kAudioFilePropertyDataOffset:
            return copyOut(static_cast<SInt64>(file->dataOffset()), ioDataSize, outPropertyData);
        case kAudioFilePropertyMaximumPacketSize:
            return copyOut(UInt32(file->maximumPacketSize()), ioDataSize, outPropertyData);
        case kAudioFilePropertyByteAccount: {
            AudioFileByteAccount account {};
            if (const OSStatus status = file->byteAccount(account); status != noErr)
                return status;
            return copyOut(account, ioDataSize, outPropertyData);
        }
        case kAudioFilePropertyFileIdentity: {
            AudioFileIdentity identity {};
            if (const OSStatus status = file->identity(identity); status != noErr)
                return status;
            return copyOut(identity, ioDataSize, outPropertyData);
        }
        case kAudioFilePropertyPacketTableInfo: {
            if (!file->hasPacketTable())
                return kAudioFileUnsupportedPropertyError;
            const AudioFilePacketTable& t = file->packetTable();
            // Rebuilt field by field, so the public structure does not depend on how
            // AudioFilePacketTable is laid out.
            return copyOut(
                AudioFilePacketTableInfo { t.numberValidFrames, t.primingFrames, t.remainderFrames },
                ioDataSize, outPropertyData);
        }
        case kAudioFilePropertyChannelLayout: {
            std::vector<std::uint8_t> layout;
            if (const OSStatus status = file->channelLayout(layout); status != noErr)
                return status;
            return copyPropertyOut(layout.data(), static_cast<UInt32>(layout.size()), ioDataSize,
                outPropertyData, kAudioFileBadPropertySizeError);
        }
        case kAudioFilePropertyChunkIDs: {
            if (!file->hasChunks())
                return kAudioFileUnsupportedPropertyError;
            const std::vector<std::uint32_t>& ids = file->chunkIDs();
            return copyPropertyOut(ids.data(), static_cast<UInt32>(ids.size() * sizeof(UInt32)), ioDataSize,
                outPropertyData, kAudioFileBadPropertySizeError);
        }
        case kAudioFilePropertyInfoDictionary:
            return copyInfoDictionary(*file, ioDataSize, outPropertyData);
        case kAudioFilePropertyMarkerList:
            return copyMarkerList(*file, ioDataSize, outPropertyData);
        case kAudioFilePropertyMagicCookieData: {
            std::vector<std::uint8_t> cookie;
            if (const OSStatus status = file->magicCookie(cookie); status != noErr)
                return status;
            return copyPropertyOut(cookie.data(), static_cast<UInt32>(cookie.size()), ioDataSize,
                outPropertyData, kAudioFileBadPropertySizeError);
        }
        case kAudioFilePropertyCompressionName: {
            std::string name;
            if (const OSStatus status = file->compressionName(name); status != noErr)
                return status;
            return copyPropertyOut(name.data(), static_cast<UInt32>(name.size()), ioDataSize, outPropertyData,
                kAudioFileBadPropertySizeError);
        }
        default:
            return kAudioFileUnsupportedPropertyError;
        }
    });
}

// Stores one property. Scalar and structure sizes must match exactly, and the bytes are copied
// into a local first, so the caller's data needs no particular alignment.
OSStatus AudioFileSetProperty(
    AudioFileID inAudioFile, AudioFilePropertyID inPropertyID, UInt32 inDataSize, const void* inPropertyData)
{
    return guarded([&]() -> OSStatus {
        AudioFileObject* file = object(inAudioFile);
        if (!file || !inPropertyData)
            return paramErr;
        // Comes before the switch, so on a file opened for reading even an unknown property is
        // answered with the permissions error.
        if (!file->isWritable())
            return kAudioFilePermissionsError;
        switch (inPropertyID) {
        case kAudioFilePropertyAudioDataPacketCount: {
            if (inDataSize != sizeof(UInt64))
                return kAudioFileBadPropertySizeError;
            UInt64 count;
            std::memcpy(&count, inPropertyData, sizeof count);
            return file->setPacketCount(count);
        }
        case kAudioFilePropertyPacketTableInfo: {
            if (inDataSize != sizeof(AudioFilePacketTableInfo))
                return kAudioFileBadPropertySizeError;
            AudioFilePacketTableInfo info;
            std::memcpy(&info, inPropertyData, sizeof info);
            return file->setPacketTable(
                { info.mNumberValidFrames, info.mPrimingFrames, info.mRemainderFrames });
        }
        case kAudioFilePropertyChannelLayout:
            return file->setChannelLayout(inPropertyData, inDataSize);
        case kAudioFilePropertyInfoDictionary:
            return setInfoDictionary(*file, inDataSize, inPropertyData);
        case kAudioFilePropertyMarkerList:
            return setMarkerList(*file, inDataSize, inPropertyData);
        case kAudioFilePropertyMagicCookieData:
            return file->setMagicCookie(inPropertyData, inDataSize);
        case kAudioFilePropertyCompressionName:
            // Takes exactly inDataSize bytes and looks for no terminator; a zero included in the
            // size becomes part of the name.
            return file->setCompressionName(
                std::string(static_cast<const char*>(inPropertyData), inDataSize));
        // Properties that can be read but not set are listed to tell them apart from unknown ones:
        // the caller learns that the operation is refused, not that the property does not exist.
        case kAudioFilePropertyFileFormat:
        case kAudioFilePropertyDataFormat:
        case kAudioFilePropertyAudioDataByteCount:
        case kAudioFilePropertyDataOffset:
        case kAudioFilePropertyMaximumPacketSize:
        case kAudioFilePropertyChunkIDs:
        case kAudioFilePropertyByteAccount:
        case kAudioFilePropertyFileIdentity:
            return kAudioFileOperationNotSupportedError;
        default:
            return kAudioFileUnsupportedPropertyError;
        }
    });
}

OSStatus AudioFileCountUserData(AudioFileID inAudioFile, UInt32 inUserDataID, UInt32* outNumberItems)
{
    AudioFileObject* file = object(inAudioFile);
    if (!file || !outNumberItems)
        return paramErr;
    *outNumberItems = file->countUserData(inUserDataID);
    return noErr;
}

OSStatus AudioFileGetUserDataSize(
    AudioFileID inAudioFile, UInt32 inUserDataID, UInt32 inIndex, UInt32* outUserDataSize)
{
    AudioFileObject* file = object(inAudioFile);
    if (!file || !outUserDataSize)
        return paramErr;
    std::uint64_t size = 0;
    if (const OSStatus status = file->userDataSize(inUserDataID, inIndex, size); status != noErr)
        return status;
    // The object measures in 64 bits, but the interface returns 32. A size of 4294967295 still
    // fits; one byte more is refused and not cut to zero.
    if (size > 0xFFFFFFFFull)
        return kAudioFileDoesNotAllow64BitDataSizeError;
    *outUserDataSize = static_cast<UInt32>(size);
    return noErr;
}

OSStatus AudioFileGetUserData(
    AudioFileID inAudioFile, UInt32 inUserDataID, UInt32 inIndex, UInt32* ioUserDataSize, void* outUserData)
{
    AudioFileObject* file = object(inAudioFile);
    // A null buffer is accepted when the size is zero, as nothing then has to be stored in it.
    if (!file || !ioUserDataSize || (*ioUserDataSize > 0 && !outUserData))
        return paramErr;
    return file->readUserData(inUserDataID, inIndex, *ioUserDataSize, outUserData);
}

// The data pointer and size are passed on without a test here; the handle is the one argument
// checked.
OSStatus AudioFileSetUserData(AudioFileID inAudioFile, UInt32 inUserDataID, UInt32 inIndex,
    UInt32 inUserDataSize, const void* inUserData)
{
    return guarded([&]() -> OSStatus {
        AudioFileObject* file = object(inAudioFile);
        if (!file)
            return paramErr;
        return file->setUserData(inUserDataID, inIndex, inUserData, inUserDataSize);
    });
}

OSStatus AudioFileRemoveUserData(AudioFileID inAudioFile, UInt32 inUserDataID, UInt32 inIndex)
{
    return guarded([&]() -> OSStatus {
        AudioFileObject* file = object(inAudioFile);
        if (!file)
            return paramErr;
        return file->removeUserData(inUserDataID, inIndex);
    });
}

OSStatus AudioFileRemoveAllUserData(AudioFileID inAudioFile, UInt32 inUserDataID)
{
    return guarded([&]() -> OSStatus {
        AudioFileObject* file = object(inAudioFile);
        if (!file)
            return paramErr;
        return file->removeAllUserData(inUserDataID);
    });
}
