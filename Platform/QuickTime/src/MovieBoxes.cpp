/*
 * Parses the movie box of a QuickTime file into plain structures and turns a track's data
 * reference into a local path. A movie comes either from bytes in memory or from a file, where box
 * headers are stepped through until 'moov' and that box alone is loaded; both routes end in
 * readMovie. From there each reader walks the children of its box with forEachBox and hands the
 * ones it knows to narrower readers, which fill the StoredMovie or StoredTrack passed down by
 * reference. Unknown boxes are skipped, and a malformed one ends the walk at its own level while
 * what was already gathered stays. Path resolution is a separate step on the references collected.
 */
#include "MovieBoxes.h"

#include "BigEndian.h"

#include <CoreFoundation/RegularFile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using qtbytes::readBig32;
using qtbytes::readBig64;

// A view into the buffer being parsed: it owns nothing, so the buffer must outlive it. head points
// at the size field, payload just past the 8- or 16-byte header.
struct Box {
    const UInt8* head;
    OSType type;
    const UInt8* payload;
    std::size_t size; // of the payload
};

// Calls visit for each child box of [begin, begin + size); stops at the first box whose size
// does not fit what holds it.
template <typename Visit> void forEachBox(const UInt8* begin, std::size_t size, Visit visit)
{
    std::size_t at = 0;
    // at never exceeds size, since every step was checked against the bytes left, so this unsigned
    // subtraction cannot wrap. A tail shorter than a header, such as the 4-byte zero that may end
    // user data, is ignored.
    while (size - at >= 8) {
        const UInt8* head = begin + at;
        std::uint64_t boxSize = readBig32(head);
        std::size_t headSize = 8;
        if (boxSize == 1) {
            if (size - at < 16)
                return;
            boxSize = readBig64(head + 8);
            headSize = 16;
        } else if (boxSize == 0) {
            boxSize = size - at; // to the end of its parent
        }
        // The lower bound guarantees progress: a 64-bit size of 0 would otherwise loop forever on
        // the same box. Both tests run on the 64-bit value before it is narrowed to size_t.
        if (boxSize < headSize || boxSize > size - at)
            return;
        // A 24-byte box gives a 16-byte payload with the short header and an 8-byte one with the
        // long header.
        visit(Box { head, readBig32(head + 4), head + headSize, std::size_t(boxSize) - headSize });
        at += std::size_t(boxSize);
    }
}

void readTrackHeader(const Box& box, StoredTrack& track)
{
    if (box.size < 4)
        return;
    const UInt8 version = box.payload[0];
    // Version 1 stores the two times before the ID in 8 bytes each instead of 4, hence 4 + 16 = 20
    // against 4 + 8 = 12. The duration widens too, which puts the dimensions 12 bytes later rather
    // than 8.
    const std::size_t idAt = version == 1 ? 20 : 12;
    const std::size_t sizeAt = version == 1 ? 88 : 76;
    track.enabled = (box.payload[3] & 1) != 0;
    // Each field has its own length check, so a truncated header still yields the fields that fit.
    if (box.size >= idAt + 4)
        track.trackID = readBig32(box.payload + idAt);
    if (box.size >= sizeAt + 8) {
        // The stored bits are already 16.16 fixed point and are only reinterpreted: 0x01400000 is
        // 320.0.
        track.width = Fixed(readBig32(box.payload + sizeAt));
        track.height = Fixed(readBig32(box.payload + sizeAt + 4));
    }
}

// A full box whose payload is a count and then entries that are boxes themselves.
template <typename Visit> void forEachEntry(const Box& box, Visit visit)
{
    if (box.size < 8)
        return;
    // The stored count is only an upper limit. Boxes beyond it are walked but not visited, and a
    // count larger than the boxes present does no harm, as the walk ends with the payload.
    std::uint64_t left = readBig32(box.payload + 4);
    forEachBox(box.payload + 8, box.size - 8, [&](const Box& entry) {
        if (left == 0)
            return;
        --left;
        visit(entry);
    });
}

void readDataReferences(const Box& box, StoredTrack& track)
{
    forEachEntry(box, [&](const Box& entry) {
        StoredDataReference reference;
        reference.type = entry.type;
        if (entry.size >= 4) {
            // Bit 0 of the flags says the media is in the movie's own file, in which case no
            // location is read.
            reference.self = (entry.payload[3] & 1) != 0;
            if (!reference.self && entry.type == 'url ') {
                const char* text = reinterpret_cast<const char*>(entry.payload + 4);
                std::size_t length = 0;
                // Bounded by the entry's end, so a location without a terminating zero is cut
                // there.
                while (length < entry.size - 4 && text[length] != '\0')
                    ++length;
                reference.location.assign(text, length);
            }
        }
        // Pushed even when the entry is too short or of another type, so that a reference's
        // position in the vector matches its position in the box.
        track.dataReferences.push_back(std::move(reference));
    });
}

void readSampleDescriptions(const Box& box, StoredTrack& track)
{
    forEachEntry(box, [&](const Box& entry) {
        // Kept with their size and format, as the description's first fields.
        track.sampleDescriptions.emplace_back(entry.head, entry.payload + entry.size);
    });
}

void readMediaInformation(const Box& box, StoredTrack& track)
{
    forEachBox(box.payload, box.size, [&](const Box& child) {
        if (child.type == 'dinf')
            forEachBox(child.payload, child.size, [&](const Box& dinf) {
                if (dinf.type == 'dref')
                    readDataReferences(dinf, track);
            });
        else if (child.type == 'stbl')
            forEachBox(child.payload, child.size, [&](const Box& stbl) {
                if (stbl.type == 'stsd')
                    readSampleDescriptions(stbl, track);
            });
    });
}

void readMedia(const Box& box, StoredTrack& track)
{
    forEachBox(box.payload, box.size, [&](const Box& child) {
        // Only a direct child of the media box counts; a 'hdlr' inside 'minf' is passed over by
        // readMediaInformation and cannot replace this value.
        if (child.type == 'hdlr' && child.size >= 12)
            track.handlerType = readBig32(child.payload + 8);
        else if (child.type == 'minf')
            readMediaInformation(child, track);
    });
}

void readUserData(const Box& box, std::vector<StoredUserDataItem>& items)
{
    forEachBox(box.payload, box.size, [&](const Box& item) {
        items.push_back(
            StoredUserDataItem { item.type, std::vector<UInt8>(item.payload, item.payload + item.size) });
    });
}

// Each child of 'tref' is one kind of reference: a list of 32-bit track IDs.
void readTrackReferences(const Box& box, StoredTrack& track)
{
    forEachBox(box.payload, box.size, [&](const Box& kind) {
        StoredTrackReference reference;
        reference.type = kind.type;
        // One to three leftover bytes are dropped: a 10-byte payload gives two IDs.
        for (std::size_t at = 0; at + 4 <= kind.size; at += 4)
            reference.trackIDs.push_back(readBig32(kind.payload + at));
        track.references.push_back(std::move(reference));
    });
}

// 'elst': a count, then entries of 12 bytes (version 0) or 20 (version 1); a count past the box's
// end keeps the entries that are there.
void readEditList(const Box& box, StoredTrack& track)
{
    if (box.size < 8)
        return;
    const bool version1 = box.payload[0] == 1;
    const std::size_t entrySize = version1 ? 20 : 12;
    // Clamped before the reserve, so a false count cannot cause a huge allocation. A version 0
    // payload of 44 bytes claiming 1000 entries gives (44 - 8) / 12 = 3.
    const std::uint64_t count
        = std::min<std::uint64_t>(readBig32(box.payload + 4), (box.size - 8) / entrySize);
    track.edits.reserve(std::size_t(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const UInt8* entry = box.payload + 8 + std::size_t(i) * entrySize;
        StoredEdit edit;
        if (version1) {
            edit.duration = readBig64(entry);
            edit.mediaTime = std::int64_t(readBig64(entry + 8));
        } else {
            edit.duration = readBig32(entry);
            // Goes through a signed 32-bit type so that 0xFFFFFFFF becomes -1, the mark of an
            // empty edit, just as all ones do in version 1, and not 4294967295.
            edit.mediaTime = std::int32_t(readBig32(entry + 4));
        }
        track.edits.push_back(edit);
    }
}

void readTrack(const Box& box, std::vector<StoredTrack>& tracks)
{
    StoredTrack track;
    forEachBox(box.payload, box.size, [&](const Box& child) {
        switch (child.type) {
        case 'tkhd':
            readTrackHeader(child, track);
            break;
        case 'mdia':
            readMedia(child, track);
            break;
        case 'tref':
            readTrackReferences(child, track);
            break;
        case 'edts':
            forEachBox(child.payload, child.size, [&](const Box& edits) {
                // The first edit list that yields entries wins; a later one would otherwise be
                // appended to it.
                if (edits.type == 'elst' && track.edits.empty())
                    readEditList(edits, track);
            });
            break;
        case 'udta':
            readUserData(child, track.userData);
            break;
        default:
            break;
        }
    });
    tracks.push_back(std::move(track));
}

void readMovieHeader(const Box& box, StoredMovie& movie)
{
    if (box.size < 4)
        return;
    const bool version1 = box.payload[0] == 1;
    const std::size_t scaleAt = version1 ? 20 : 12;
    const std::size_t posterAt = version1 ? 92 : 80;
    // Both fields are set or neither: a header too short for the poster time leaves the time scale
    // untouched as well.
    if (box.size < posterAt + 4)
        return;
    movie.timeScale = readBig32(box.payload + scaleAt);
    movie.posterTime = readBig32(box.payload + posterAt);
}

void readMovie(const UInt8* payload, std::size_t size, StoredMovie& movie)
{
    forEachBox(payload, size, [&](const Box& child) {
        if (child.type == 'mvhd')
            readMovieHeader(child, movie);
        else if (child.type == 'trak')
            readTrack(child, movie.tracks);
        else if (child.type == 'udta')
            readUserData(child, movie.userData);
    });
}

// Loops because pread may return fewer bytes than asked. Reaching the end of the file early counts
// as failure, and a size of 0 succeeds without reading.
bool readAll(int fd, std::uint64_t offset, UInt8* into, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = ::pread(fd, into, size, off_t(offset));
        if (got <= 0)
            return false;
        into += got;
        offset += std::uint64_t(got);
        size -= std::size_t(got);
    }
    return true;
}

// Closes the descriptor on each return path of readStoredMovieOfFile; a negative one from a failed
// open is left alone.
struct FileCloser {
    int fd;
    ~FileCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool readStoredMovie(const UInt8* bytes, std::size_t size, StoredMovie& movie)
{
    movie = {};
    bool found = false;
    forEachBox(bytes, size, [&](const Box& box) {
        // The walk cannot be stopped from inside the visitor, so the flag makes later 'moov' boxes
        // be ignored instead of adding their tracks to the first one's.
        if (found || box.type != 'moov')
            return;
        found = true;
        readMovie(box.payload, box.size, movie);
    });
    return found;
}

// Returns kRead once a movie box was loaded and parsed, and kRefused when one was found but is
// over the cap or cannot be allocated. Everything else, from a failed open to a malformed box or a
// short read, is kNone. Except on kRead, movie is left reset.
StoredMovieRead readStoredMovieOfFile(const std::string& path, StoredMovie& movie)
{
    movie = {};
    const FileCloser file { regularfile::open(path.c_str(), O_RDONLY) };
    struct stat info {
    };
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || info.st_size <= 0)
        return StoredMovieRead::kNone;
    const std::uint64_t fileSize = std::uint64_t(info.st_size);
    std::uint64_t at = 0;
    // Top-level boxes by their headers alone, up to the movie box, which is read whole.
    while (fileSize - at >= 8) {
        UInt8 head[16];
        // A last box may have only 8 to 15 bytes left in the file; asking for 16 there would make
        // readAll fail on a valid short header.
        const std::size_t headWant = fileSize - at >= 16 ? 16 : 8;
        if (!readAll(file.fd, at, head, headWant))
            return StoredMovieRead::kNone;
        std::uint64_t boxSize = readBig32(head);
        std::uint64_t headSize = 8;
        if (boxSize == 1) {
            if (headWant < 16)
                return StoredMovieRead::kNone;
            boxSize = readBig64(head + 8);
            headSize = 16;
        } else if (boxSize == 0) {
            boxSize = fileSize - at;
        }
        if (boxSize < headSize || boxSize > fileSize - at)
            return StoredMovieRead::kNone;
        if (readBig32(head + 4) == 'moov') {
            // A sparse file holds any size it claims: the cap, not the file's size, bounds this.
            if (boxSize - headSize > kMaxMovieBoxBytes)
                return StoredMovieRead::kRefused;
            std::vector<UInt8> box;
            try {
                box.resize(std::size_t(boxSize - headSize));
            } catch (const std::bad_alloc&) {
                return StoredMovieRead::kRefused;
            }
            if (!readAll(file.fd, at + headSize, box.data(), box.size()))
                return StoredMovieRead::kNone;
            readMovie(box.data(), box.size(), movie);
            return StoredMovieRead::kRead;
        }
        // Steps over the box without reading its payload, so large media data ahead of the movie
        // box costs one header read.
        at += boxSize;
    }
    return StoredMovieRead::kNone;
}

// Gives an empty string when the reference names no acceptable local file. It works on the text
// alone and does not check that the file exists.
std::string localPathOfDataReference(const StoredDataReference& reference, const std::string& moviePath)
{
    if (reference.self || reference.type != 'url ' || reference.location.empty())
        return {};
    std::string location = reference.location;
    std::string path;
    if (location.rfind("file://", 0) == 0) {
        location.erase(0, 7);
        if (location.rfind("localhost/", 0) == 0)
            location.erase(0, 9);
        if (location.empty() || location[0] != '/')
            return {}; // another host
        for (std::size_t i = 0; i < location.size(); ++i) {
            if (location[i] == '%') {
                // Both digits must lie inside the string, so a trailing "%2" is rejected. "%20"
                // gives 2 << 4 | 0 = 32, a space.
                const int high = i + 2 < location.size() ? hexValue(location[i + 1]) : -1;
                const int low = high >= 0 ? hexValue(location[i + 2]) : -1;
                if (low < 0)
                    return {};
                const char decoded = char(high << 4 | low);
                if (decoded == '/' || decoded == '\0')
                    return {}; // an escaped separator never becomes one
                path += decoded;
                i += 2;
            } else {
                path += location[i];
            }
        }
    } else {
        if (location.find(':') != std::string::npos || location[0] == '/')
            return {}; // another scheme, or an absolute path not written as a URL
        const std::size_t slash = moviePath.rfind('/');
        // Relative to the movie's folder: "b.mov" beside "/m/a.mov" becomes "/m/b.mov", and beside
        // a bare "a.mov" it becomes "./b.mov".
        path = (slash == std::string::npos ? std::string(".") : moviePath.substr(0, slash)) + "/" + location;
        // With slashes on both ends, one search finds ".." as the first, middle or last component,
        // while a name like "a..b" still passes. path is already built, so the added slashes do
        // not reach the result.
        location = "/" + location + "/";
        if (location.find("/../") != std::string::npos)
            return {};
    }
    return path;
}
