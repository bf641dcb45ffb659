/*
 * Keeps a picture as pixels, a private QuickTime image description and a GWorld drawing on the
 * same memory, and copies, scales and gamma-converts it. The allocating path picks a stride, fills
 * the memory and then runs the wrapper initialiser, which also serves pixels supplied by a caller.
 * Static helpers complete or rewrite image descriptions in place. Scaling goes through one
 * component instance shared under a lock. Gamma conversion maps luma through a table and records
 * the new level on the GWorld's pixel map, where the next conversion reads it.
 */
#include "ZRKNVideoBuffer.h"

#include "ImageDescriptionAspect.h"
#include "MovieSampleFacts.h"
#include "OutputLog.h"

#include <AudioUnit/ComponentDispatch.h>
#include <CoreServices/MacMemory.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

using videomedia::outputLog;

namespace
{

// Counts fills of the shared table in gammaTable. Its static initialiser runs once, so the value
// is 0 or 1.
std::atomic<int> s_cachedGammaTableBuilds { 0 };

// The '2vuy' scaler, shared by every buffer that owns a scaled copy; device threads make and
// release copies, so its opening, count and calls are serialised.
struct SharedScaler {
    std::mutex lock;
    ComponentInstance instance = nullptr;
    // Counts the buffers that hold the scaler, not the copies: a buffer enters once and leaves in
    // its destructor, however often its copy is remade.
    int owners = 0;
};

SharedScaler& sharedScaler()
{
    static SharedScaler scaler;
    return scaler;
}

// Codes print with their bytes in big-endian order, as they read.
struct FourCharText {
    char text[5];
    explicit FourCharText(OSType code)
    {
        for (int i = 0; i < 4; ++i)
            text[i] = char((code >> (24 - 8 * i)) & 0xff);
        // The terminator lets the text be printed with plain %s as well as %4.4s.
        text[4] = 0;
    }
};

// The video marker counts as 2.2 in the arithmetic, so a conversion between the two leaves the
// pixels alone, and both can use the cached table.
Fixed normalizedGamma(Fixed gamma)
{
    return gamma == ZRKNVideoBuffer::kVideoGamma ? ZRKNVideoBuffer::kGamma2_2 : gamma;
}

// Fills 256 entries with a power curve over the video luma range. From 2.2 to 1.8 the exponent is
// about 1.222, and luma 126 becomes (110/219)^1.222 * 219 + 16.5, about 110.9, stored as 110.
void fillGammaTable(UInt8* table, Fixed fromGamma, Fixed toGamma)
{
    if (fromGamma <= 0 || toGamma <= 0) {
        // No curve joins a gamma that is not positive: leave the values alone.
        for (int i = 0; i < 256; ++i)
            table[i] = UInt8(i);
        return;
    }
    // Fixed is 16.16, so 65536 stands for 1.0.
    const float exponent = (float(fromGamma) / 65536.0f) / (float(toGamma) / 65536.0f);
    for (int i = 0; i < 256; ++i) {
        // Values outside 16 to 235 pass unchanged; the curve itself maps 16 to 16 and 235 to 235,
        // so the table has no jump at either end.
        if (i < 16 || i > 235) {
            table[i] = UInt8(i);
            continue;
        }
        // The added 0.5 makes the truncation round to the nearest value.
        const double v = std::pow(double(i - 16) / 219.0, double(exponent)) * 219.0 + 16.0 + 0.5;
        table[i] = UInt8(std::trunc(v));
    }
}

// The order matters: the size is asked for after both the handle and its master pointer are known
// to be non-null. A block shorter than the fixed structure is refused too.
bool validHandle(ImageDescriptionHandle description)
{
    return description && *description
        && GetHandleSize(reinterpret_cast<Handle>(description)) >= long(sizeof(ImageDescription));
}

// The codes 'dvh5', 'dvh6' and 'dvhp' are not in this set, so validation treats them like other
// codecs.
bool isDV(OSType codecType)
{
    return codecType == 'dvc ' || codecType == 'dvcp' || codecType == 'dvpp' || codecType == 'dv5n'
        || codecType == 'dv5p';
}

// A failed count reads as "absent".
bool hasExtension(ImageDescriptionHandle description, OSType type)
{
    long count = 0;
    return CountImageDescriptionExtensionType(description, long(type), &count) == noErr && count > 0;
}

// The first byte is the number of fields, 1 for progressive and 2 for interlaced; the second is
// their order.
OSStatus setField(ImageDescriptionHandle description, const UInt8 (&field)[2])
{
    return ICMImageDescriptionSetProperty(
        description, kQTPropertyClass_ImageDescription, 'fiel', sizeof field, field);
}

OSStatus getField(ImageDescriptionHandle description, UInt8 (&field)[2])
{
    return ICMImageDescriptionGetProperty(
        description, kQTPropertyClass_ImageDescription, 'fiel', sizeof field, field, nullptr);
}

// Row bytes are stored big-endian, as the decompressor and movie files read them: a
// little-endian value reads as a stride larger than the frame, and every draw then fails.
void replaceRowBytes(ImageDescriptionHandle description, SInt32 rowBytes, const char* who)
{
    // The old value goes first, so that no stale stride remains beside the new one.
    RemoveImageDescriptionExtension(description, 'rowb', 0);
    Handle value = NewHandle(sizeof rowBytes);
    // Starts as the out-of-memory code, so a failed NewHandle is logged with the same message as a
    // failed add.
    OSErr err = memFullErr;
    if (value) {
        // Shifting the unsigned value gives the same byte order on any host: 1440 is stored as 00
        // 00 05 A0.
        const auto r = std::uint32_t(rowBytes);
        const unsigned char bytes[4] = { UInt8(r >> 24), UInt8(r >> 16), UInt8(r >> 8), UInt8(r) };
        std::memcpy(*value, bytes, sizeof bytes);
        err = AddImageDescriptionExtension(description, value, 'rowb');
        // The handle merely carries the four bytes and is released whether or not the add
        // succeeded.
        DisposeHandle(value);
    }
    if (err != noErr)
        outputLog(0, "ZRKNVideoBuffer %s: Error %d from AddImageDescriptionExtension 'rowb'.", who, int(err));
}

} // namespace

ImageDescriptionHandle ZRKNVideoBuffer::imageDescriptionForPixelType(
    OSType pixelType, SInt16 width, SInt16 height)
{
    return rurize::imageDescriptionForPixelType(pixelType, width, height);
}

SInt32 ZRKNVideoBuffer::pixelDepthForPixelType(OSType pixelType)
{
    const int depth = rurize::pixelDepthForPixelType(pixelType);
    // An unknown type is logged and still returned as 0, so callers have to expect a depth of
    // zero.
    if (depth == 0)
        outputLog(0, "ZRKNVideoBuffer pixelDepthForPixelType: unknown pixel type '%s'.",
            FourCharText(pixelType).text);
    return depth;
}

SInt32 ZRKNVideoBuffer::componentStrideForPixelType(OSType pixelType)
{
    const int stride = rurize::componentStrideForPixelType(pixelType);
    // As with the depth, 0 is logged and handed on to the caller.
    if (stride == 0)
        outputLog(0, "ZRKNVideoBuffer componentStrideForPixelType: unknown pixel type '%s'.",
            FourCharText(pixelType).text);
    return stride;
}

SInt32 ZRKNVideoBuffer::rowBytesForWidth(SInt32 width, OSType pixelType)
{
    return rurize::rowBytesForWidth(width, pixelType);
}

float ZRKNVideoBuffer::pixelAspectRatioForImageDescription(ImageDescriptionHandle description)
{
    return rurize::pixelAspectRatioForImageDescription(description);
}

bool ZRKNVideoBuffer::firstFieldIsUpperForImageDescription(ImageDescriptionHandle description)
{
    if (!validHandle(description))
        return true;
    UInt8 field[2] = {};
    // The stored order wins over the height. The field count passed is a fixed 2, so even a
    // one-field picture gets an order from its detail byte.
    if (ICMImageDescriptionGetProperty(
            description, kQTPropertyClass_ImageDescription, 'fiel', sizeof field, field, nullptr)
        == noErr)
        return rurize::fieldDominanceOfFieldProperty(2, field[1]) != 3;
    // Without a readable property the height decides: 480 and 486 are lower first, other heights
    // such as 576 and 1080 upper first.
    const SInt16 height = (*description)->height;
    return height != 480 && height != 486;
}

// Fits the picture into the window at its display shape and centres it. The result starts from 0,0
// and ignores the window's own left and top; it is an empty rectangle for an unusable description.
void ZRKNVideoBuffer::imageRectMaintainingPixelAspectRatio(
    Rect* out, const Rect& windowRect, ImageDescriptionHandle description)
{
    if (!out)
        return;
    *out = Rect { 0, 0, 0, 0 };
    if (!validHandle(description) || (*description)->width <= 0 || (*description)->height <= 0)
        return;
    const float ratio = pixelAspectRatioForImageDescription(description);
    const int windowWidth = windowRect.right - windowRect.left;
    const int windowHeight = windowRect.bottom - windowRect.top;
    const float width = (*description)->width;
    const float height = (*description)->height;
    // Tries the full window width first. A 640x480 picture with square pixels in an 800x800 window
    // needs 600 lines, which fit, so it gets 100 empty lines above and below.
    const int fittedHeight = int(float(windowWidth) / width * height / ratio);
    if (windowHeight >= fittedHeight) {
        const int top = (windowHeight - fittedHeight) / 2;
        *out = Rect { short(top), 0, short(top + fittedHeight), short(windowWidth) };
    } else {
        // Too tall at full width, so the height is filled instead. In an 800x400 window the same
        // picture becomes 533 wide and starts at 133.
        const int fittedWidth = int(width * (float(windowHeight) / height) * ratio);
        const int left = (windowWidth - fittedWidth) / 2;
        *out = Rect { 0, short(left), short(windowHeight), short(left + fittedWidth) };
    }
}

// The pointer is both input and output. It may come back aimed at a shared table, so callers must
// read through the returned pointer and must not write to it or free it.
void ZRKNVideoBuffer::gammaTable(UInt8** table, Fixed fromGamma, Fixed toGamma)
{
    if (!table)
        return;
    const Fixed from = normalizedGamma(fromGamma);
    const Fixed to = normalizedGamma(toGamma);
    if (from == kGamma2_2 && to == kGamma1_8) {
        // A static initialiser runs once even when several threads arrive together, and the table
        // stays for the life of the process.
        static std::array<UInt8, 256> cached = [] {
            std::array<UInt8, 256> t {};
            fillGammaTable(t.data(), kGamma2_2, kGamma1_8);
            s_cachedGammaTableBuilds.fetch_add(1);
            return t;
        }();
        *table = cached.data();
        return;
    }
    // Other pairs are written into the caller's array, which needs 256 entries; a null array is
    // left null.
    if (*table)
        fillGammaTable(*table, from, to);
}

int ZRKNVideoBuffer::cachedGammaTableBuilds()
{
    return s_cachedGammaTableBuilds.load();
}

// Brings field, pixel spacing and row-bytes extensions into a usable state, editing the caller's
// handle in place. A failed step is logged and the following ones still run.
void ZRKNVideoBuffer::validateImageDescriptionExtensionsForHandle(ImageDescriptionHandle description)
{
    if (!validHandle(description))
        return;
    const OSType codecType = (*description)->cType;
    const FourCharText format(codecType);
    const SInt16 width = (*description)->width;
    const SInt16 height = (*description)->height;

    // An absent extension forces a write, even when the property read succeeds and neither byte
    // changes.
    bool writeField = !hasExtension(description, 'fiel');
    UInt8 field[2] = {};
    if (const OSStatus err = getField(description, field); err != noErr) {
        outputLog(1,
            "ZRKNVideoBuffer validateImageDescriptionExtensionsForHandle: Error %d from field GetProperty "
            "call on "
            "format '%4.4s'.",
            int(err), format.text);
        // The height stands in for the unreadable property: 1080 is taken as two fields, 720 as
        // one.
        const bool interlacedSize = height == 480 || height == 486 || height == 576 || height == 1080;
        field[0] = interlacedSize ? 2 : 1;
        // Zero marks the order as undecided; the rule below fills it in.
        field[1] = 0;
        writeField = true;
    } else {
        outputLog(1,
            "ZRKNVideoBuffer validateImageDescriptionExtensionsForHandle: field GetProperty %d, %d on format "
            "'%4.4s'.",
            int(field[0]), int(field[1]), format.text);
    }
    // DV and 486-line pictures are forced to lower first, even over a stored order. Others keep a
    // non-zero order and get upper first for 0, so a 1080-line picture without the property ends
    // as two fields, upper first.
    if (isDV(codecType) || height == 486) {
        if (field[1] != kFieldDetailLowerFirst) {
            field[1] = kFieldDetailLowerFirst;
            writeField = true;
        }
    } else if (field[1] == 0) {
        field[1] = kFieldDetailUpperFirst;
        writeField = true;
    }
    if (writeField) {
        if (const OSStatus err = setField(description, field); err != noErr)
            outputLog(0,
                "ZRKNVideoBuffer validateImageDescriptionExtensionsForHandle: Error %d from field "
                "SetProperty call on "
                "format '%4.4s'.",
                int(err), format.text);
    }

    std::uint32_t spacing[2] = {};
    bool haveSpacing = false;
    // The read is attempted when the extension is present; an absent and an unreadable one both
    // lead to the default below.
    if (hasExtension(description, 'pasp')) {
        const OSStatus err = ICMImageDescriptionGetProperty(
            description, kQTPropertyClass_ImageDescription, 'pasp', sizeof spacing, spacing, nullptr);
        haveSpacing = err == noErr;
        if (!haveSpacing)
            outputLog(0,
                "ZRKNVideoBuffer validateImageDescriptionExtensionsForHandle: Error %d from pasp GetProperty "
                "call on "
                "format '%4.4s'.",
                int(err), format.text);
    }
    if (!haveSpacing) {
        // Height comes before width in this call.
        const rurize::PixelSpacing standard = rurize::defaultPixelSpacing(height, width);
        spacing[0] = standard.horizontal;
        spacing[1] = standard.vertical;
        if (const OSStatus err = ICMImageDescriptionSetProperty(
                description, kQTPropertyClass_ImageDescription, 'pasp', sizeof spacing, spacing);
            err != noErr)
            outputLog(0,
                "ZRKNVideoBuffer validateImageDescriptionExtensionsForHandle: Error %d from pasp SetProperty "
                "call on "
                "format '%4.4s'.",
                int(err), format.text);
    }
    // The ratio is read back from the description, so the log shows what later readers will get
    // and not just the two local numbers.
    outputLog(1,
        "ZRKNVideoBuffer validateImageDescriptionExtensionsForHandle: pasp %.6f (%d/%d) on format '%4.4s'.",
        double(pixelAspectRatioForImageDescription(description)), int(spacing[0]), int(spacing[1]),
        format.text);

    // DV leaves before the row-bytes step, so a stride already stored in its description is kept.
    if (isDV(codecType))
        return;
    const SInt32 rowBytes = rowBytesForWidth(width, codecType);
    // With no stride known for the codec, a stored one is dropped instead of being left to
    // describe another layout.
    if (rowBytes == 0)
        RemoveImageDescriptionExtension(description, 'rowb', 0);
    else
        replaceRowBytes(description, rowBytes, "validateImageDescriptionExtensionsForHandle");
}

// Turns the description of a compressed picture into that of its decompressed pixels. It edits and
// returns the handle it was given, so no second handle needs disposing.
ImageDescriptionHandle ZRKNVideoBuffer::imageDescriptionHandleSetVideoFormat(
    ImageDescriptionHandle description, OSType pixelFormat)
{
    if (!validHandle(description))
        return description;
    // High-definition DV stores a squeezed width; decompress to the display width.
    switch ((*description)->cType) {
    case 'dvh6':
        (*description)->width = 1280;
        break;
    case 'dvhp':
        (*description)->width = 960;
        break;
    case 'dvh5':
        (*description)->width = 1440;
        break;
    default:
        break;
    }
    // Comes after the width change, because the default spacing depends on the width, and before
    // the codec is overwritten, because the field rule must still see the DV codes.
    validateImageDescriptionExtensionsForHandle(description);
    // The reference is taken after validation: adding extensions can move the handle's block and
    // would leave an earlier one dangling.
    ImageDescription& d = **description;
    d.cType = pixelFormat;
    d.depth = SInt16(pixelDepthForPixelType(pixelFormat));
    d.dataSize = SInt32(d.height) * rowBytesForWidth(d.width, pixelFormat);
    return description;
}

// Halves both sides in place, so 720x486 becomes 360x243; odd sizes round down. The 'rowb'
// extension is not updated here, but making a buffer from the description replaces it.
ImageDescriptionHandle ZRKNVideoBuffer::imageDescriptionHandleSetQuarterSize(
    ImageDescriptionHandle description)
{
    if (!validHandle(description))
        return description;
    ImageDescription& d = **description;
    d.width = SInt16(d.width / 2);
    d.height = SInt16(d.height / 2);
    d.dataSize = SInt32(d.height) * rowBytesForWidth(d.width, d.cType);
    UInt8 field[2] = {};
    // The smaller picture is marked as one field, which hasFields reads as progressive. The order
    // byte is kept, and an unreadable property is not created.
    if (getField(description, field) == noErr && field[0] != 1) {
        field[0] = 1;
        if (const OSStatus err = setField(description, field); err != noErr)
            outputLog(0,
                "ZRKNVideoBuffer imageDescriptionHandleSetQuarterSize: Error %d from field SetProperty call "
                "on format "
                "'%4.4s'.",
                int(err), FourCharText((*description)->cType).text);
    }
    return description;
}

namespace
{

ImageDescriptionHandle copyOfDescription(ImageDescriptionHandle description)
{
    // HandToHand overwrites its argument with the new handle, so it works on a local and leaves
    // the original alone. The caller disposes of the result.
    Handle copy = reinterpret_cast<Handle>(description);
    return HandToHand(&copy) == noErr ? reinterpret_cast<ImageDescriptionHandle>(copy) : nullptr;
}

// A publicly constructible subtype for make_shared. It adds no state, and the factories return it
// as the base type.
struct MadeVideoBuffer : ZRKNVideoBuffer {
};

} // namespace

// Picks the stride, starting from the default for width and codec and widening it when the
// description's data size shows padded rows.
std::shared_ptr<ZRKNVideoBuffer> ZRKNVideoBuffer::bufferForImageDescription(
    ImageDescriptionHandle description)
{
    if (!validHandle(description))
        return nullptr;
    // Copied by value, so that no pointer into the movable handle is held across the calls below.
    const ImageDescription d = **description;
    SInt32 rowBytes = rowBytesForWidth(d.width, d.cType);
    if (rowBytes == 0)
        outputLog(0,
            "ZRKNVideoBuffer bufferForImageDescription: rowBytes 0 for image description %dx%d %d-bits",
            int(d.width), int(d.height), int(d.depth));
    // Computed in 64 bits, as stride times height could overflow 32.
    const std::int64_t defaultSize = std::int64_t(rowBytes) * d.height;
    if (d.height > 0 && d.dataSize > defaultSize) {
        // A larger size that divides evenly gives the real stride: 737,280 bytes over 480 lines is
        // 1536, replacing a default of 1440. One byte more would not divide, and 1440 would stay.
        if (d.dataSize % d.height == 0) {
            const SInt32 wider = d.dataSize / d.height;
            if (d.cType == 'raw ')
                outputLog(1,
                    "ZRKNVideoBuffer bufferForImageDescription: overriding default rowBytes of %d to %d "
                    "based on "
                    "source image description dataSize of %d",
                    int(rowBytes), int(wider), int(d.dataSize));
            else
                outputLog(1,
                    "ZRKNVideoBuffer bufferForImageDescription: WARNING! overriding default rowBytes of %d "
                    "to %d based "
                    "on source image description dataSize of %d even though this format's decompressor "
                    "requires the "
                    "default!",
                    int(rowBytes), int(wider), int(d.dataSize));
            rowBytes = wider;
        } else {
            outputLog(1,
                "ZRKNVideoBuffer bufferForImageDescription: using default rowBytes of %d even though this "
                "changes "
                "source image description dataSize from %d since this doesn't divide evenly by height %d "
                "into new "
                "rowBytes.",
                int(rowBytes), int(d.dataSize), int(d.height));
        }
    }
    return bufferForImageDescription(description, rowBytes);
}

std::shared_ptr<ZRKNVideoBuffer> ZRKNVideoBuffer::bufferForImageDescription(
    ImageDescriptionHandle description, SInt32 rowBytes)
{
    auto buffer = std::make_shared<MadeVideoBuffer>();
    // On failure the half-made buffer is destroyed here, and its destructor releases what the init
    // had obtained.
    if (!buffer->initBufferForImageDescription(description, rowBytes))
        return nullptr;
    return buffer;
}

// Wraps pixels that stay the caller's property: m_buffer is not set on this path and the
// destructor frees nothing else of the pixels. The memory must hold height times stride bytes and
// outlive the buffer.
std::shared_ptr<ZRKNVideoBuffer> ZRKNVideoBuffer::bufferWrapperForImageDescription(
    ImageDescriptionHandle description, SInt32 rowBytes, void* baseAddress)
{
    auto buffer = std::make_shared<MadeVideoBuffer>();
    if (!buffer->initBufferWrapperForImageDescription(description, rowBytes, baseAddress))
        return nullptr;
    return buffer;
}

bool ZRKNVideoBuffer::initBufferForImageDescription(ImageDescriptionHandle description, SInt32 rowBytes)
{
    if (!validHandle(description) || rowBytes < 0)
        return false;
    const SInt16 height = std::max<SInt16>((*description)->height, 0);
    // A 576-line frame sits one line lower in its memory when its first field is the upper one.
    const bool spareRow = height == 576;
    const std::int64_t rows = height + (spareRow ? 1 : 0);
    // With a stride of 1440, a 576-line frame takes 577 rows, or 830,880 bytes.
    const std::int64_t size = rows * rowBytes;
    // At least one byte is requested, since calloc may return null for size 0 and that would look
    // like a failure.
    m_buffer = static_cast<unsigned char*>(std::calloc(size_t(std::max<std::int64_t>(size, 1)), 1));
    if (!m_buffer) {
        outputLog(0, "ZRKNVideoBuffer initBufferForImageDescription: Failed to allocate buffer of size %lld.",
            static_cast<long long>(std::int64_t(rowBytes) * height));
        return false;
    }
    if ((*description)->cType == '2vuy') {
        // Stored little-endian as 80 10 80 10: neutral chroma and luma 16, which is video black.
        // The zeros from calloc would show as green.
        const std::uint32_t black = 0x10801080;
        for (std::int64_t at = 0; at + 4 <= size; at += 4)
            std::memcpy(m_buffer + at, &black, 4);
    }
    unsigned char* base = m_buffer;
    // The picture starts at the second row and still ends inside the allocation. m_buffer keeps
    // the start, which free needs; with the lower field first, the spare row lies unused at the
    // end.
    if (spareRow && firstFieldIsUpperForImageDescription(description))
        base += rowBytes;
    return initBufferWrapperForImageDescription(description, rowBytes, base);
}

// Shared last step of both kinds of buffer. The description must be in place before pixelType() is
// called for the GWorld.
bool ZRKNVideoBuffer::initBufferWrapperForImageDescription(
    ImageDescriptionHandle description, SInt32 rowBytes, void* baseAddress)
{
    if (!validHandle(description))
        return false;
    // A private copy, so the size and stride edits below don't reach the caller's handle and the
    // caller may dispose of its own.
    m_imageDescription = copyOfDescription(description);
    if (!m_imageDescription)
        return false;
    (*m_imageDescription)->dataSize = SInt32((*m_imageDescription)->height) * rowBytes;
    m_baseAddress = baseAddress;
    m_rowBytes = rowBytes;
    replaceRowBytes(m_imageDescription, rowBytes, "initBufferWrapperForImageDescription");

    // Rect lists top, left, bottom, right, hence height before width.
    const Rect bounds { 0, 0, (*m_imageDescription)->height, (*m_imageDescription)->width };
    const QDErr err
        = QTNewGWorldFromPtr(&m_gworld, pixelType(), &bounds, nullptr, nullptr, 0, baseAddress, rowBytes);
    if (err != noErr) {
        outputLog(0,
            "ZRKNVideoBuffer initBufferWrapperForImageDescription: Error %d from QTNewGWorldFromPtr.",
            int(err));
        // The destructor hands this field to DisposeGWorld, so nothing left by the failed call may
        // remain in it.
        m_gworld = nullptr;
        return false;
    }
    const ImageDescription& d = **m_imageDescription;
    // From 720 lines up the pixels are tagged with video gamma, both as requested and as actual
    // level; smaller pictures keep what the new GWorld carries.
    if (d.height >= 720) {
        PixMapHandle pixMap = GetGWorldPixMap(m_gworld);
        QTSetPixMapHandleRequestedGammaLevel(pixMap, kVideoGamma);
        QTSetPixMapHandleGammaLevel(pixMap, kVideoGamma);
    }
    // Odd values are logged and the buffer is still handed out.
    if (d.width < 1 || d.height < 1 || d.depth < 9 || d.depth > 128)
        outputLog(0,
            "ZRKNVideoBuffer initBufferWrapperForImageDescription: Bad image description values.  %dx%d "
            "%d-bits.",
            int(d.width), int(d.height), int(d.depth));
    return true;
}

ZRKNVideoBuffer::~ZRKNVideoBuffer()
{
    // Goes before the lock below, because the copy's own destructor takes the same non-recursive
    // mutex if it holds the scaler.
    m_scaledBuffer.reset();
    if (m_holdsScaler) {
        SharedScaler& scaler = sharedScaler();
        const std::lock_guard<std::mutex> hold(scaler.lock);
        // The last holder closes the component, and the null makes the next scaling open it again.
        if (--scaler.owners == 0) {
            CloseComponent(scaler.instance);
            scaler.instance = nullptr;
        }
    }
    // The GWorld goes before the memory it points into.
    DisposeGWorld(m_gworld);
    std::free(m_buffer);
    DisposeHandle(reinterpret_cast<Handle>(m_imageDescription));
    std::free(m_compressedBuffer);
}

ImageDescriptionHandle ZRKNVideoBuffer::imageDescriptionHandle() const
{
    // Returns a fresh copy that the caller must dispose of, or null when there is no description
    // or the copy fails.
    return m_imageDescription ? copyOfDescription(m_imageDescription) : nullptr;
}

SInt32 ZRKNVideoBuffer::width() const
{
    return m_imageDescription ? (*m_imageDescription)->width : 0;
}

SInt32 ZRKNVideoBuffer::height() const
{
    return m_imageDescription ? (*m_imageDescription)->height : 0;
}

OSType ZRKNVideoBuffer::pixelType() const
{
    if (!m_imageDescription)
        return 0;
    const OSType type = (*m_imageDescription)->cType;
    // The codec code 'raw ' is not the code of a pixel layout, so GWorld creation and the format
    // comparisons get 32-bit ARGB instead.
    return type == 'raw ' ? OSType(k32ARGBPixelFormat) : type;
}

SInt32 ZRKNVideoBuffer::pixelDepth() const
{
    return m_imageDescription ? (*m_imageDescription)->depth : 0;
}

SInt32 ZRKNVideoBuffer::dataSize() const
{
    // Height times stride is what gets returned; a differing size in the description is merely
    // reported.
    const SInt32 size = height() * m_rowBytes;
    if (m_imageDescription && size != (*m_imageDescription)->dataSize)
        outputLog(0,
            "ZRKNVideoBuffer dataSize: imageDescription dataSize %d does not match height %d * rowBytes %d "
            "== %d",
            int((*m_imageDescription)->dataSize), int(height()), int(m_rowBytes), int(size));
    return size;
}

void ZRKNVideoBuffer::useRemove()
{
    // A removal without a matching add leaves the count at 0 and not at -1, so the next useAdd
    // again counts as one use.
    if (m_useCount <= 0) {
        m_useCount = 0;
        outputLog(0, "ZRKNVideoBuffer useRemove: attempted to set count below zero!");
        return;
    }
    --m_useCount;
}

void ZRKNVideoBuffer::setCompressedBufferSize(SInt32 size, OSType compressedFormat)
{
    m_compressedFormat = compressedFormat;
    // An unchanged size keeps the memory and its contents and updates the format alone.
    if (size != m_compressedBufferSize) {
        if (size <= 0) {
            std::free(m_compressedBuffer);
            m_compressedBuffer = nullptr;
        } else {
            // A successful realloc keeps the old bytes up to the smaller size. A failed one leaves
            // the old block allocated, so it is freed before a fresh malloc, and its contents are
            // lost.
            void* resized = m_compressedBuffer ? std::realloc(m_compressedBuffer, size_t(size)) : nullptr;
            if (!resized) {
                std::free(m_compressedBuffer);
                resized = std::malloc(size_t(size));
            }
            m_compressedBuffer = resized;
            if (!resized)
                outputLog(0, "ZRKNVideoBuffer setCompressedBufferSize: could not allocate buffer of size %d.",
                    int(size));
        }
        m_compressedBufferSize = std::max<SInt32>(size, 0);
    }
    // Without memory the size, format and length all go to 0, so they can't describe a missing
    // block. This also undoes the size just recorded when the allocation failed.
    if (!m_compressedBuffer) {
        m_compressedBufferSize = 0;
        m_compressedFormat = 0;
        m_compressedSize = 0;
    }
}

// Logs a mismatch and reports it; the three copy methods below ignore the answer.
bool ZRKNVideoBuffer::matchesForCopy(const ZRKNVideoBuffer& source) const
{
    if (source.pixelType() == pixelType() && source.pixelDepth() == pixelDepth())
        return true;
    // The copy goes on: a caller may copy between layouts it knows to agree.
    outputLog(
        0, "ZRKNVideoBuffer copyFromBuffer: source buffer depth or type doesn't match destination buffer!");
    return false;
}

// Copies rows at a fixed step, each side advancing by its own stride. Start 0 with step 2 takes
// rows 0, 2, 4, the upper field; start 1 takes the lower.
void ZRKNVideoBuffer::copyRows(const ZRKNVideoBuffer& source, int firstRow, int step)
{
    const int rows = std::min(height(), source.height());
    // The smaller stride bounds each row: between strides of 1440 and 1536, 1440 bytes are copied
    // and the remainder of the wider row stays as it was.
    const size_t bytes = size_t(std::max(std::min(m_rowBytes, source.m_rowBytes), 0));
    auto* to = static_cast<unsigned char*>(m_baseAddress);
    const auto* from = static_cast<const unsigned char*>(source.m_baseAddress);
    if (!to || !from || rows <= 0)
        return;
    for (int row = firstRow; row < rows; row += step)
        std::memcpy(
            to + std::ptrdiff_t(row) * m_rowBytes, from + std::ptrdiff_t(row) * source.m_rowBytes, bytes);
}

void ZRKNVideoBuffer::copyFromBuffer(const ZRKNVideoBuffer& source)
{
    matchesForCopy(source);
    const int rows = std::min(height(), source.height());
    // Equal strides let the shared rows move as one block; otherwise, or when an address is
    // missing, copyRows takes over and makes its own checks.
    if (m_rowBytes == source.m_rowBytes && rows > 0 && m_baseAddress && source.m_baseAddress)
        std::memcpy(m_baseAddress, source.m_baseAddress, size_t(rows) * size_t(std::max(m_rowBytes, 0)));
    else
        copyRows(source, 0, 1);
    // The level travels with the pixels, or a later convertToGamma would start from the wrong
    // curve.
    takeGammaLevel(source.gammaLevel());
}

void ZRKNVideoBuffer::copyUpperFieldFromBuffer(const ZRKNVideoBuffer& source)
{
    matchesForCopy(source);
    copyRows(source, 0, 2);
    // The level belongs to the whole buffer, so after two field copies it is that of the last
    // source.
    takeGammaLevel(source.gammaLevel());
}

void ZRKNVideoBuffer::copyLowerFieldFromBuffer(const ZRKNVideoBuffer& source)
{
    matchesForCopy(source);
    copyRows(source, 1, 2);
    takeGammaLevel(source.gammaLevel());
}

// Brings m_scaledBuffer to the wanted size and draws this picture into it. A copy of the same size
// is reused and scaled into again.
void ZRKNVideoBuffer::scaleBufferToWidth(SInt32 width, SInt32 height)
{
    if (pixelType() != '2vuy') {
        outputLog(0,
            "ZRKNVideoBuffer scaleBufferToWidth: Can only scale '2vuy' buffers.  Existing buffer is '%4.4s'",
            FourCharText(pixelType()).text);
        return;
    }
    SharedScaler& scaler = sharedScaler();
    // Held until the scaling call returns, because all buffers use the same component instance.
    const std::lock_guard<std::mutex> hold(scaler.lock);
    if (!m_scaledBuffer || m_scaledBuffer->width() != width || m_scaledBuffer->height() != height) {
        m_scaledBuffer.reset();
        // The flag falls with the old copy and rises again after a successful scale, so a fresh
        // copy is not taken for a finished picture.
        m_scaledBufferValid = false;
        // A buffer that already holds the scaler doesn't count itself again when its copy changes
        // size.
        if (!m_holdsScaler) {
            if (!scaler.instance) {
                ComponentDescription looking { 'imdc', '2vuy', 'Mlvq', 0, 0 };
                Component found = FindNextComponent(nullptr, &looking);
                if (!found || OpenAComponent(found, &scaler.instance) != noErr) {
                    // Null records the failed open, so this buffer takes no share and a later call
                    // tries again.
                    scaler.instance = nullptr;
                    outputLog(0,
                        "ZRKNVideoBuffer scaleBufferToWidth: Failed to open 'imdc' '2vuy' 'Mlvq' (required "
                        "for "
                        "scaling).  Missing \"KVZ Uncompressed Codec\"?");
                }
            }
            if (scaler.instance) {
                ++scaler.owners;
                m_holdsScaler = true;
            }
        }
        if (ImageDescriptionHandle description = copyOfDescription(m_imageDescription)) {
            (*description)->width = SInt16(width);
            (*description)->height = SInt16(height);
            (*description)->dataSize = 0;
            // The zeroed data size keeps the factory on its default stride. A 1920x1080 size of
            // 4,147,200 left in a 960x540 description would divide evenly by 540 and be read as a
            // stride of 7680.
            m_scaledBuffer = bufferForImageDescription(description);
            DisposeHandle(reinterpret_cast<Handle>(description));
        }
    }
    if (!scaler.instance || !m_scaledBuffer)
        return;
    ZRKNVideoBuffer& copy = *m_scaledBuffer;
    // Every argument takes a pointer-sized slot, so the base addresses travel whole.
    const ComponentResult err = componentdispatch::call(scaler.instance, SInt16(256), long(m_rowBytes),
        long(this->width()), long(this->height()), pixelType(), m_baseAddress, long(copy.m_rowBytes),
        long(copy.width()), long(copy.height()), copy.pixelType(), copy.m_baseAddress);
    if (err != noErr) {
        outputLog(0, "ZRKNVideoBuffer scaleBufferToWidth: scale error %d.", int(err));
        return;
    }
    m_scaledBufferValid = true;
}

int ZRKNVideoBuffer::scaledCopyOwners()
{
    SharedScaler& scaler = sharedScaler();
    const std::lock_guard<std::mutex> hold(scaler.lock);
    return scaler.owners;
}

Fixed ZRKNVideoBuffer::gammaLevel() const
{
    // The level lives on the pixel map and not in a member, so this class and QuickTime see the
    // same value.
    return QTGetPixMapHandleGammaLevel(GetGWorldPixMap(m_gworld));
}

void ZRKNVideoBuffer::takeGammaLevel(Fixed level)
{
    QTSetPixMapHandleGammaLevel(GetGWorldPixMap(m_gworld), level);
}

namespace
{

// Luma sits at the odd bytes of '2vuy' (Cb Y' Cr Y'). Eight bytes move as one word: the chroma
// bytes pass through a mask and only the four luma bytes are looked up, which halves the memory
// operations of a byte loop.
void mapLuma(unsigned char* to, const unsigned char* from, size_t bytes, const UInt8* table)
{
    static_assert(std::endian::native == std::endian::little, "luma lanes are the odd bytes of a word");
    size_t at = 0;
    // Takes eight bytes at a time while they last: 12 bytes make one word and leave two pairs for
    // the loop below.
    for (; at + 8 <= bytes; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, from + at, 8);
        // On a little-endian host the mask keeps bytes 0, 2, 4 and 6, the chroma, and clears the
        // luma places for the looked-up values.
        std::uint64_t mapped = word & 0x00FF00FF00FF00FFull;
        for (int lane = 8; lane < 64; lane += 16)
            mapped |= std::uint64_t(table[(word >> lane) & 0xFF]) << lane;
        // The word was read in full before this write, so source and target may be the same
        // memory, as in the in-place conversion.
        std::memcpy(to + at, &mapped, 8);
    }
    for (; at + 1 < bytes; at += 2) {
        to[at] = from[at];
        to[at + 1] = table[from[at + 1]];
    }
}

} // namespace

void ZRKNVideoBuffer::convertToGamma(Fixed gamma)
{
    convertToGamma(gamma, *this);
}

// Writes the source picture at the wanted gamma into this buffer. Type, height and stride must
// agree, because the pixels are mapped as one run; width is not compared.
void ZRKNVideoBuffer::convertToGamma(Fixed gamma, const ZRKNVideoBuffer& source)
{
    if (pixelType() != '2vuy') {
        outputLog(0, "ZRKNVideoBuffer convertToGamma: Pixel type '%4.4s' unsupported.",
            FourCharText(pixelType()).text);
        return;
    }
    if (source.pixelType() != pixelType() || source.height() != height() || source.m_rowBytes != m_rowBytes) {
        outputLog(0,
            "ZRKNVideoBuffer convertToGamma: Target and source buffers must match.  height %d vs. %d, "
            "rowBytes "
            "%d vs. %d, pixelType '%4.4s' vs. '%4.4s'.",
            int(height()), int(source.height()), int(m_rowBytes), int(source.m_rowBytes),
            FourCharText(pixelType()).text, FourCharText(source.pixelType()).text);
        return;
    }
    const Fixed from = normalizedGamma(source.gammaLevel());
    const Fixed to = normalizedGamma(gamma);
    // Nothing to map. A copy brings the source's own level along, so a 2.2 source asked for the
    // video marker stays tagged 2.2.
    if (from == to) {
        if (&source != this)
            copyFromBuffer(source);
        return;
    }
    UInt8 own[256];
    // Points at the local array first; gammaTable fills that or redirects the pointer to the
    // cached table.
    UInt8* table = own;
    gammaTable(&table, from, to);
    if (m_baseAddress && source.m_baseAddress)
        mapLuma(static_cast<unsigned char*>(m_baseAddress),
            static_cast<const unsigned char*>(source.m_baseAddress),
            size_t(std::max<SInt32>(height(), 0)) * size_t(std::max<SInt32>(m_rowBytes, 0)), table);
    // Records the level as asked for, not its normalised form, so the video marker is preserved.
    takeGammaLevel(gamma);
}

void ZRKNVideoBuffer::copyField1FromBuffer(const ZRKNVideoBuffer& source)
{
    // Field 1 is the one shown first. This buffer's own description decides whether that means the
    // even or the odd rows; the source's order is not consulted.
    if (firstFieldIsUpperForImageDescription(m_imageDescription))
        copyUpperFieldFromBuffer(source);
    else
        copyLowerFieldFromBuffer(source);
}

void ZRKNVideoBuffer::copyField2FromBuffer(const ZRKNVideoBuffer& source)
{
    // Mirrors copyField1FromBuffer, so the two calls together cover all shared rows.
    if (firstFieldIsUpperForImageDescription(m_imageDescription))
        copyLowerFieldFromBuffer(source);
    else
        copyUpperFieldFromBuffer(source);
}

bool ZRKNVideoBuffer::canHaveFields() const
{
    const SInt32 h = height();
    // The same heights that validation takes as interlaced; 720, for one, is not among them.
    return h == 480 || h == 486 || h == 576 || h == 1080;
}

bool ZRKNVideoBuffer::hasFields() const
{
    if (!canHaveFields())
        return false;
    UInt8 field[2] = {};
    // A stored count of 1 rules fields out. An unreadable property doesn't, so such a buffer
    // counts as interlaced by its height alone.
    if (getField(m_imageDescription, field) == noErr && field[0] == 1) {
        outputLog(
            2, "ZRKNVideoBuffer hasFields: (%dx%d) buffer is progressive scan.", int(width()), int(height()));
        return false;
    }
    return true;
}
