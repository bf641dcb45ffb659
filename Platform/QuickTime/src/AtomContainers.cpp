// Atom containers in their stored layout. Every walk checks each size against the handle, so a
// damaged container answers errors rather than reading outside it.

#include "BigEndian.h"

#include <CoreServices/MacMemory.h>
#include <QuickTime/AtomContainers.h>

#include <algorithm>
#include <cstring>
#include <vector>

using qtbytes::readBig32;
using qtbytes::writeBig32;

namespace
{

// The root atom starts right after these 10 bytes, so no atom has an offset below 10 and 0 can
// stand for "no atom".
constexpr long kContainerHeader = 10;
// Within an atom header the size is at byte 0, the type at 4, the ID at 8 and the 16-bit child
// count at 14. The size counts the header itself. With a child count above 0 the bytes after the
// header are whole child atoms laid end to end; with 0 they are data.
constexpr long kAtomHeader = 20;
constexpr std::uint32_t kRootType = 'sean';

// The pointer holds only until the handle is resized, since its block may move then; fetch it
// again afterwards.
std::uint8_t* bytesOf(QTAtomContainer c)
{
    return reinterpret_cast<std::uint8_t*>(*c);
}

long sizeOf(QTAtomContainer c)
{
    // A null or emptied handle counts as 0 bytes, so readAtom refuses every offset in it and the
    // callers need no null check of their own.
    return c && *c ? long(GetHandleSize(c)) : 0;
}

struct AtomHeader {
    long size = 0;
    std::uint32_t type = 0;
    std::uint32_t id = 0;
    std::uint16_t children = 0;
};

// The header of the atom at offset, when it lies whole inside the handle.
bool readAtom(QTAtomContainer c, long offset, AtomHeader& out)
{
    const long total = sizeOf(c);
    // In a new container of 30 bytes only offset 10 passes: there must be room for a whole header
    // before it is read.
    if (offset < kContainerHeader || offset > total - kAtomHeader)
        return false;
    const std::uint8_t* p = bytesOf(c) + offset;
    out.size = long(readBig32(p));
    out.type = readBig32(p + 4);
    out.id = readBig32(p + 8);
    out.children = std::uint16_t(p[14] << 8 | p[15]);
    // A size below 20 is refused, so a walk that steps by size moves on at least 20 bytes each
    // time and cannot stick on a zero size.
    return out.size >= kAtomHeader && out.size <= total - offset;
}

// Rewrites only the size and the child count; the type, the ID and the remaining header bytes keep
// their values.
void writeCounts(std::uint8_t* p, long size, std::uint16_t children)
{
    writeBig32(p, std::uint32_t(size));
    p[14] = std::uint8_t(children >> 8);
    p[15] = std::uint8_t(children);
}

// The atom for a caller's name of it: the root for kParentAtomIsContainer.
long atomOffset(QTAtom atom)
{
    return atom == kParentAtomIsContainer ? kContainerHeader : long(atom);
}

// The chain of atoms from the root down to target (inclusive); empty when target is not an atom
// of the container. Linear in the container's size.
std::vector<long> pathTo(QTAtomContainer c, long target)
{
    std::vector<long> path;
    long at = kContainerHeader;
    AtomHeader h;
    while (readAtom(c, at, h)) {
        path.push_back(at);
        if (at == target)
            return path;
        if (h.children == 0)
            break;
        // Into the child that holds target.
        long child = at + kAtomHeader, found = -1;
        AtomHeader ch;
        for (unsigned i = 0; i < h.children && readAtom(c, child, ch) && child + ch.size <= at + h.size;
             ++i) {
            // The range is half open: an offset equal to the child's end belongs to the next
            // sibling.
            if (target >= child && target < child + ch.size) {
                found = child;
                break;
            }
            child += ch.size;
        }
        if (found < 0)
            break;
        at = found;
    }
    return {};
}

// Calls visit(offset, header, ordinal among its type) for each child of parent until it answers true.
template <class Visit> bool eachChild(QTAtomContainer c, long parent, Visit visit)
{
    AtomHeader h;
    if (!readAtom(c, parent, h))
        return false;
    long child = parent + kAtomHeader;
    AtomHeader ch;
    for (unsigned i = 0; i < h.children; ++i) {
        if (!readAtom(c, child, ch) || child + ch.size > parent + h.size)
            return false;
        if (visit(child, ch))
            return true;
        child += ch.size;
    }
    return false;
}

// Replaces `remove` bytes at offset with `insert` bytes, growing every atom on path by the difference.
OSErr splice(QTAtomContainer c, const std::vector<long>& path, long offset, long remove, const void* insert,
    long insertSize, bool addsChild)
{
    const long total = sizeOf(c);
    const long delta = insertSize - remove;
    // Growing comes before the move, to have room for the tail, and shrinking after it, so that
    // the tail is not cut off. A failed growth returns before any byte has changed.
    if (delta > 0) {
        SetHandleSize(c, total + delta);
        if (sizeOf(c) != total + delta)
            return memFullErr;
    }
    std::uint8_t* bytes = bytesOf(c);
    // The tail may overlap its new place, hence memmove.
    std::memmove(bytes + offset + insertSize, bytes + offset + remove, size_t(total - offset - remove));
    if (insertSize)
        std::memcpy(bytes + offset, insert, size_t(insertSize));
    if (delta < 0)
        SetHandleSize(c, total + delta);
    // Fetched again because shrinking may have moved the block.
    bytes = bytesOf(c);
    for (size_t i = 0; i < path.size(); ++i) {
        std::uint8_t* p = bytes + path[i];
        const std::uint16_t children = std::uint16_t(p[14] << 8 | p[15]);
        const bool parent = addsChild && i + 1 == path.size();
        writeCounts(p, long(readBig32(p)) + delta, std::uint16_t(children + (parent ? 1 : 0)));
    }
    return noErr;
}

struct Found {
    QTAtom atom = 0;
    QTAtomID id = 0;
    short ordinal = 0; // among the children of the type
};

// The first child of the type (0: any) that matches.
template <class Match> Found findChild(QTAtomContainer c, QTAtom parentAtom, QTAtomType atomType, Match match)
{
    Found found;
    short ordinal = 0;
    eachChild(c, atomOffset(parentAtom), [&](long at, const AtomHeader& ch) {
        if (atomType != 0 && ch.type != std::uint32_t(atomType))
            return false;
        ++ordinal;
        if (!match(ch))
            return false;
        found = { at, QTAtomID(ch.id), ordinal };
        return true;
    });
    return found;
}

// The call returns nothing, so a null container is the only failure this reports.
OSErr onHandle(QTAtomContainer c, void (*call)(Handle))
{
    if (!c)
        return nilHandleErr;
    call(c);
    return noErr;
}

} // namespace

extern "C" {

// Makes a container of 30 bytes: the 10-byte header and a childless root. The cleared memory
// already gives the root its child count of 0.
OSErr QTNewAtomContainer(QTAtomContainer* atomData)
{
    if (!atomData)
        return paramErr;
    *atomData = NewHandleClear(kContainerHeader + kAtomHeader);
    if (!*atomData)
        return memFullErr;
    std::uint8_t* root = bytesOf(*atomData) + kContainerHeader;
    writeBig32(root, kAtomHeader);
    writeBig32(root + 4, kRootType);
    writeBig32(root + 8, 1);
    return noErr;
}

OSErr QTDisposeAtomContainer(QTAtomContainer atomData)
{
    return onHandle(atomData, DisposeHandle);
}

// A QTAtom is a byte offset, so inserting shifts the atoms behind the new one and makes offsets
// held for them stale. For example, a child with 4 bytes of data put into a new container lands at
// offset 30, takes 24 bytes and raises the root's size from 20 to 44.
OSErr QTInsertChild(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, QTAtomID id,
    short index, long dataSize, void* data, QTAtom* newAtom)
{
    if (newAtom)
        *newAtom = 0;
    const long parent = atomOffset(parentAtom);
    const std::vector<long> path = pathTo(container, parent);
    AtomHeader h;
    if (path.empty() || !readAtom(container, parent, h) || dataSize < 0 || (dataSize > 0 && !data))
        return paramErr;
    if (h.children == 0 && h.size > kAtomHeader)
        return paramErr; // the parent holds data
    const auto type = std::uint32_t(atomType);
    // IDs are compared within the type only: two children of different types may share one. An id
    // of 0 asks for the highest of the type plus one, so 1 and 5 give 6, and the first child of a
    // type gets 1.
    std::uint32_t highest = 0;
    bool taken = false;
    long insertAt = parent + h.size;
    short ordinal = 0;
    eachChild(container, parent, [&](long at, const AtomHeader& ch) {
        if (ch.type != type)
            return false;
        ++ordinal;
        highest = std::max(highest, ch.id);
        taken = taken || ch.id == std::uint32_t(id);
        // With three children of the type, index 2 puts the new atom before the second; index 0 or
        // 4 puts it at the parent's end, behind children of other types too.
        if (index > 0 && ordinal == index)
            insertAt = at;
        return false;
    });
    if (id != 0 && taken)
        return paramErr;
    if (index <= 0 || index > ordinal)
        insertAt = parent + h.size; // appended; otherwise before the index-th child of the type
    // The atom is built outside the handle and complete before the container changes, so data may
    // itself point into the container.
    std::vector<std::uint8_t> atom(size_t(kAtomHeader + dataSize), 0);
    writeBig32(atom.data(), std::uint32_t(kAtomHeader + dataSize));
    writeBig32(atom.data() + 4, type);
    writeBig32(atom.data() + 8, id != 0 ? std::uint32_t(id) : highest + 1);
    if (dataSize)
        std::memcpy(atom.data() + kAtomHeader, data, size_t(dataSize));
    const OSErr status = splice(container, path, insertAt, 0, atom.data(), long(atom.size()), true);
    if (status == noErr && newAtom)
        *newAtom = insertAt;
    return status;
}

// Only an atom without children can take data. The path includes the atom itself, so its size
// changes along with its ancestors'. Going from 4 to 10 bytes adds 6 to each of them and moves
// later atoms by 6.
OSErr QTSetAtomData(QTAtomContainer container, QTAtom atom, long dataSize, void* atomData)
{
    const long at = atomOffset(atom);
    std::vector<long> path = pathTo(container, at);
    AtomHeader h;
    if (path.empty() || !readAtom(container, at, h) || h.children > 0 || dataSize < 0
        || (dataSize > 0 && !atomData))
        return paramErr;
    return splice(container, path, at + kAtomHeader, h.size - kAtomHeader, atomData, dataSize, false);
}

short QTCountChildrenOfType(QTAtomContainer container, QTAtom parentAtom, QTAtomType childType)
{
    short count = 0;
    eachChild(container, atomOffset(parentAtom), [&](long, const AtomHeader& ch) {
        if (childType == 0 || ch.type == std::uint32_t(childType))
            ++count;
        // Answering false keeps the walk going through all the children.
        return false;
    });
    return count;
}

// The index starts at 1 and counts children of the type, or of any type when atomType is 0. An
// index of 0 or less finds nothing, and id is then left as it was.
QTAtom QTFindChildByIndex(
    QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, short index, QTAtomID* id)
{
    short ordinal = 0;
    const Found found
        = findChild(container, parentAtom, atomType, [&](const AtomHeader&) { return ++ordinal == index; });
    if (found.atom && id)
        *id = found.id;
    return found.atom;
}

// The index handed back counts within the same type filter, so QTFindChildByIndex with that filter
// finds the same atom.
QTAtom QTFindChildByID(
    QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, QTAtomID id, short* index)
{
    const Found found = findChild(
        container, parentAtom, atomType, [&](const AtomHeader& ch) { return ch.id == std::uint32_t(id); });
    if (found.atom && index)
        *index = found.ordinal;
    return found.atom;
}

// The pointer leads into the handle itself, so a later insert or data change may leave it stale.
// An atom with no data gives size 0; one with children is refused.
OSErr QTGetAtomDataPtr(QTAtomContainer container, QTAtom atom, long* dataSize, Ptr* atomData)
{
    AtomHeader h;
    const long at = atomOffset(atom);
    if (!readAtom(container, at, h) || h.children > 0)
        return paramErr;
    if (dataSize)
        *dataSize = h.size - kAtomHeader;
    if (atomData)
        *atomData = reinterpret_cast<Ptr>(bytesOf(container) + at + kAtomHeader);
    return noErr;
}

// Size is the room at returnedPointer. With 10 bytes of data and room for 4, sizeOrLessOK copies
// the first 4 and without it the call fails; with 4 bytes of data and room for 10, 4 are copied
// either way.
OSErr QTCopyAtomDataToPtr(QTAtomContainer container, QTAtom atom, Boolean sizeOrLessOK, long size,
    void* returnedPointer, long* sizeCopied)
{
    long dataSize = 0;
    Ptr data = nullptr;
    const OSErr status = QTGetAtomDataPtr(container, atom, &dataSize, &data);
    if (status != noErr)
        return status;
    if (size < 0 || (dataSize > size && !sizeOrLessOK) || (!returnedPointer && size > 0))
        return paramErr;
    const long copied = dataSize < size ? dataSize : size;
    if (copied)
        std::memcpy(returnedPointer, data, size_t(copied));
    if (sizeCopied)
        *sizeCopied = copied;
    return noErr;
}

OSErr QTLockContainer(QTAtomContainer container)
{
    return onHandle(container, HLock);
}

OSErr QTUnlockContainer(QTAtomContainer container)
{
    return onHandle(container, HUnlock);
}

} // extern "C"
