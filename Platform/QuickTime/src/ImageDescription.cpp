// Image descriptions: the fixed header, the extension atoms behind it, and the properties kept in
// extensions.

#include "BigEndian.h"

#include <CoreServices/MacMemory.h>
#include <QuickTime/ImageCompression.h>

#include <cstddef>
#include <cstring>

// Creates image descriptions and edits the extension atoms stored behind their 86-byte header.
// Each atom is a big-endian size that counts its own 8 bytes, a type, and the payload; idSize says
// where the last one ends. Reading goes through extensionsOf, which bounds the area, and walk,
// which steps over the atoms; adding and removing resize the handle and update idSize together.
// The property calls sit on top, converting between native values and the big-endian payloads of
// extensions.
static_assert(sizeof(ImageDescription) == 86);
// The fields are read and written straight through the struct, so its packing must match the
// stored layout. The extensions start right at the end of it.
static_assert(offsetof(ImageDescription, cType) == 4 && offsetof(ImageDescription, vendor) == 20
    && offsetof(ImageDescription, temporalQuality) == 24 && offsetof(ImageDescription, spatialQuality) == 28);
static_assert(sizeof(ICMPixelFormatInfo) == 100);

namespace
{

using qtbytes::readBig32;
using qtbytes::writeBig32;

// The extension bytes: from the header's end to idSize, bounded by the handle.
struct Extensions {
    // Points into the handle's block, so it must be fetched again after anything that can resize
    // the handle. Null when idSize is smaller than the header.
    unsigned char* begin;
    long length;
};

Extensions extensionsOf(ImageDescriptionHandle desc)
{
    const long handleSize = GetHandleSize(reinterpret_cast<Handle>(desc));
    // idSize is data and may claim more than the handle holds, so the smaller of the two wins.
    long end = (*desc)->idSize;
    if (end > handleSize)
        end = handleSize;
    const long start = sizeof(ImageDescription);
    if (end < start)
        return { nullptr, 0 };
    return { reinterpret_cast<unsigned char*>(*desc) + start, end - start };
}

// Calls visit(offset, size, type) for each whole atom; stops at the first that runs past the end.
template <class Visit> void walk(const Extensions& ext, Visit visit)
{
    long offset = 0;
    // Fewer than 8 bytes cannot hold a size and a type; such a tail is left alone.
    while (ext.length - offset >= 8) {
        const UInt32 size = readBig32(ext.begin + offset);
        // A size below 8 would not even cover the atom's own header, and 0 would keep the loop in
        // place forever. Comparing with the bytes left, rather than adding to the offset, avoids
        // overflow.
        if (size < 8 || size > UInt32(ext.length - offset))
            return;
        if (!visit(offset, long(size), OSType(readBig32(ext.begin + offset + 4))))
            return;
        offset += size;
    }
}

bool validDescription(ImageDescriptionHandle desc)
{
    return desc && *desc && GetHandleSize(reinterpret_cast<Handle>(desc)) >= long(sizeof(ImageDescription));
}

// The encoded size ('encw', 'ench': the stored width and height, 32-bit), the pixel spacing
// ('pasp': two 32-bit values) and the field property ('fiel': field count, detail), native.
OSStatus otherDescriptionProperty(ImageDescriptionHandle desc, ComponentPropertyID propID, ByteCount size,
    ComponentValuePtr value, ByteCount* sizeOut)
{
    const ByteCount expected = propID == 'encw' || propID == 'ench' ? 4
        : propID == 'pasp'                                          ? 8
        : propID == 'fiel'                                          ? 2
                                                                    : 0;
    if (expected == 0)
        return kICMImageDescriptionPropertyNotFound;
    // The size must match exactly, so a caller cannot receive a partial value.
    if (size != expected || !value)
        return paramErr;
    if (propID == 'encw' || propID == 'ench') {
        // The header holds 16-bit fields; they are widened here because the property is 32-bit.
        const SInt32 extent = propID == 'encw' ? (*desc)->width : (*desc)->height;
        std::memcpy(value, &extent, 4);
    } else {
        Handle h = nullptr;
        // Returns a new handle with a copy of the payload, which has to be disposed of on both the
        // good and the short path below.
        const OSErr err = GetImageDescriptionExtension(desc, &h, long(propID), 1);
        if (err != noErr)
            return err;
        // A longer payload is accepted and its extra bytes ignored; a shorter one ends in
        // codecBadDataErr with the caller's value untouched.
        const bool whole = GetHandleSize(h) >= long(expected);
        if (whole && propID == 'pasp') {
            const UInt32 spacing[2] = { readBig32(reinterpret_cast<unsigned char*>(*h)),
                readBig32(reinterpret_cast<unsigned char*>(*h) + 4) };
            std::memcpy(value, spacing, 8);
        } else if (whole) {
            // Two separate bytes, so there is no byte order to convert.
            std::memcpy(value, *h, 2);
        }
        DisposeHandle(h);
        if (!whole)
            return codecBadDataErr;
    }
    if (sizeOut)
        *sizeOut = expected;
    return noErr;
}

} // namespace

OSErr MakeImageDescriptionForPixMap(PixMapHandle pixmap, ImageDescriptionHandle* idh)
{
    if (!idh)
        return paramErr;
    *idh = nullptr;
    if (!pixmap || !*pixmap)
        return paramErr;
    // Cleared memory supplies the zeros for the vendor, both qualities and the name, which are not
    // set below. On success the caller owns the handle.
    Handle h = NewHandleClear(sizeof(ImageDescription));
    if (!h)
        return memFullErr;
    auto desc = reinterpret_cast<ImageDescriptionHandle>(h);
    const PixMap& pm = **pixmap;
    ImageDescription& d = **desc;
    d.idSize = sizeof(ImageDescription);
    // Uncompressed pixels are described by their own format, so the pixel format serves as the
    // codec type.
    d.cType = pm.pixelFormat;
    d.width = SInt16(pm.bounds.right - pm.bounds.left);
    d.height = SInt16(pm.bounds.bottom - pm.bounds.top);
    d.hRes = d.vRes = 72 << 16;
    d.frameCount = 1;
    d.depth = pm.pixelSize;
    d.clutID = -1;
    *idh = desc;
    return noErr;
}

OSErr AddImageDescriptionExtension(ImageDescriptionHandle desc, Handle extension, long idType)
{
    if (!validDescription(desc) || !extension)
        return paramErr;
    const long dataSize = GetHandleSize(extension);
    // Extensions go at idSize; anything the handle held beyond it is dropped.
    const long at
        = (*desc)->idSize < long(sizeof(ImageDescription)) ? long(sizeof(ImageDescription)) : (*desc)->idSize;
    // An idSize beyond the handle would leave a gap of undefined bytes, so it is refused. The
    // second test keeps the new size, with its 8 header bytes, within 31 bits.
    if (at > GetHandleSize(reinterpret_cast<Handle>(desc)) || dataSize > 0x7FFFFFF0L - at)
        return paramErr;
    // A bare description of 86 bytes that gains an 8-byte 'pasp' payload grows to 86 + 8 + 8 =
    // 102.
    const long newSize = at + 8 + dataSize;
    SetHandleSize(reinterpret_cast<Handle>(desc), newSize);
    if (MemError() != noErr)
        return MemError();
    // Computed after the resize, which may have moved the block. The payload is copied, so the
    // extension handle remains the caller's.
    auto* p = reinterpret_cast<unsigned char*>(*desc) + at;
    writeBig32(p, UInt32(8 + dataSize));
    writeBig32(p + 4, UInt32(idType));
    if (dataSize)
        std::memcpy(p + 8, *extension, size_t(dataSize));
    (*desc)->idSize = SInt32(newSize);
    return noErr;
}

OSErr GetImageDescriptionExtension(ImageDescriptionHandle desc, Handle* extension, long idType, long index)
{
    // The index counts from 1, among atoms of the requested type, or among all atoms when idType
    // is 0.
    if (!validDescription(desc) || !extension || index < 1)
        return paramErr;
    *extension = nullptr;
    const Extensions ext = extensionsOf(desc);
    long seen = 0;
    long foundOffset = -1, foundSize = 0;
    walk(ext, [&](long offset, long size, OSType type) {
        if (idType != 0 && type != OSType(idType))
            return true;
        if (++seen < index)
            return true;
        foundOffset = offset;
        foundSize = size;
        return false;
    });
    if (foundOffset < 0)
        return codecExtensionNotFoundErr;
    // The caller gets the payload without the 8-byte atom header, and owns the new handle.
    Handle h = NewHandle(foundSize - 8);
    if (!h)
        return memFullErr;
    std::memcpy(*h, ext.begin + foundOffset + 8, size_t(foundSize - 8));
    *extension = h;
    return noErr;
}

OSErr CountImageDescriptionExtensionType(ImageDescriptionHandle desc, long idType, long* count)
{
    if (!validDescription(desc) || !count)
        return paramErr;
    long n = 0;
    // Only whole atoms are counted, so a count of n means that indexes 1 to n can be found by
    // GetImageDescriptionExtension.
    walk(extensionsOf(desc), [&](long, long, OSType type) {
        n += idType == 0 || type == OSType(idType);
        return true;
    });
    *count = n;
    return noErr;
}

OSErr RemoveImageDescriptionExtension(ImageDescriptionHandle desc, long idType, long)
{
    if (!validDescription(desc))
        return paramErr;
    Extensions ext = extensionsOf(desc);
    if (!ext.begin)
        return noErr;
    // Atoms to keep are slid down over removed ones. With 'pasp' (16 bytes) followed by 'fiel'
    // (10), removing 'pasp' moves 'fiel' from offset 16 to 0 and leaves kept at 10, for a new size
    // of 96.
    long kept = 0;
    long end = 0;
    walk(ext, [&](long offset, long size, OSType type) {
        // Every atom of the type goes, not just one. Here 0 is an ordinary type and does not stand
        // for all of them, unlike in the search and the count.
        if (type != OSType(idType)) {
            // Source and destination can overlap, hence memmove. kept never passes offset, so the
            // move cannot touch the next atom's header before walk reads it.
            std::memmove(ext.begin + kept, ext.begin + offset, size_t(size));
            kept += size;
        }
        end = offset + size;
        return true;
    });
    // Bytes after the last whole atom are kept as they were.
    std::memmove(ext.begin + kept, ext.begin + end, size_t(ext.length - end));
    const long newSize = long(sizeof(ImageDescription)) + kept + (ext.length - end);
    (*desc)->idSize = SInt32(newSize);
    SetHandleSize(reinterpret_cast<Handle>(desc), newSize);
    return noErr;
}

OSStatus ICMImageDescriptionGetProperty(ImageDescriptionHandle desc, ComponentPropertyClass propClass,
    ComponentPropertyID propID, ByteCount propValueSize, ComponentValuePtr propValueAddress,
    ByteCount* sizeOut)
{
    if (!validDescription(desc))
        return paramErr;
    // The gamma level is handled below; the other properties of this class have sizes and sources
    // of their own.
    if (propClass == kQTPropertyClass_ImageDescription && propID != kICMImageDescriptionPropertyID_GammaLevel)
        return otherDescriptionProperty(desc, propID, propValueSize, propValueAddress, sizeOut);
    if (propClass != kQTPropertyClass_ImageDescription)
        return kICMImageDescriptionPropertyNotFound;
    if (propValueSize != sizeof(Fixed) || !propValueAddress)
        return paramErr;
    Handle h = nullptr;
    OSErr err = GetImageDescriptionExtension(desc, &h, kICMImageDescriptionPropertyID_GammaLevel, 1);
    if (err != noErr)
        return err;
    // Unlike the other extensions, the gamma level must be exactly four bytes long. A level of 2.2
    // is stored as 00 02 33 33 in hex.
    const bool whole = GetHandleSize(h) == 4;
    if (whole)
        *static_cast<Fixed*>(propValueAddress) = Fixed(readBig32(reinterpret_cast<unsigned char*>(*h)));
    DisposeHandle(h);
    if (!whole)
        return codecBadDataErr;
    if (sizeOut)
        *sizeOut = sizeof(Fixed);
    return noErr;
}

OSStatus ICMImageDescriptionSetProperty(ImageDescriptionHandle desc, ComponentPropertyClass propClass,
    ComponentPropertyID propID, ByteCount propValueSize, ConstComponentValuePtr propValueAddress)
{
    if (!validDescription(desc))
        return paramErr;
    if (propClass != kQTPropertyClass_ImageDescription)
        return kICMImageDescriptionPropertyNotFound;
    // Stored as the extension of the same type: the gamma level and the two spacings big-endian,
    // the field count and detail as two bytes.
    const ByteCount expected = propID == kICMImageDescriptionPropertyID_GammaLevel ? sizeof(Fixed)
        : propID == 'pasp'                                                         ? 8
        : propID == 'fiel'                                                         ? 2
                                                                                   : 0;
    // 'encw' and 'ench' end up here: they can be read, but they come from the header and cannot be
    // set as extensions.
    if (expected == 0)
        return kICMImageDescriptionPropertyNotFound;
    if (propValueSize != expected || !propValueAddress)
        return paramErr;
    Handle h = NewHandle(long(expected));
    if (!h)
        return memFullErr;
    auto* bytes = reinterpret_cast<unsigned char*>(*h);
    if (propID == 'fiel') {
        std::memcpy(bytes, propValueAddress, 2);
    } else {
        // Copied into an aligned array first, as the caller's pointer has no promised alignment.
        // Gamma fills one value and 'pasp' two: a spacing of 10 and 11 becomes 00 00 00 0A 00 00
        // 00 0B.
        UInt32 values[2] = {};
        std::memcpy(values, propValueAddress, expected);
        for (ByteCount i = 0; i < expected / 4; ++i)
            writeBig32(bytes + 4 * i, values[i]);
    }
    // Add only appends and a read takes the first match, so older atoms of the type must go first
    // or the old value would still be returned.
    OSErr err = RemoveImageDescriptionExtension(desc, long(propID), 0);
    if (err == noErr)
        err = AddImageDescriptionExtension(desc, h, long(propID));
    // Needed whether or not the add succeeded, because the extension holds its own copy of the
    // bytes.
    DisposeHandle(h);
    return err;
}
