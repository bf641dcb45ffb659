#pragma once
// One video frame in memory and the image description that says what its bytes are. These are
// the class operations on descriptions: pixel sizes, field order, fitting a frame into a window at
// its pixel aspect, and the luma gamma tables. Any thread.

#include <Foundation/Object.h>
#include <QuickTime/ImageCompression.h>
#include <QuickTime/QuickDraw.h>

#include <cstdint>
#include <memory>

class ZRKNVideoBuffer : public Foundation::Object
{
public:
    // The video gamma (about 2.22) counts as 2.2 wherever gammas are compared or converted.
    static constexpr Fixed kVideoGamma = 0x238E4;
    static constexpr Fixed kGamma2_2 = 0x23333;
    static constexpr Fixed kGamma1_8 = 0x1CCCC;
    // Second byte of the 'fiel' property: which field comes first in time.
    static constexpr UInt8 kFieldDetailUpperFirst = 9;
    static constexpr UInt8 kFieldDetailLowerFirst = 14;

    // A new bare description that the caller disposes of; null for an unknown type or bad size.
    static ImageDescriptionHandle imageDescriptionForPixelType(OSType pixelType, SInt16 width, SInt16 height);
    // Bits and bytes per pixel; 0 (with a level-0 message) for a type frames do not use.
    static SInt32 pixelDepthForPixelType(OSType pixelType);
    static SInt32 componentStrideForPixelType(OSType pixelType);
    static SInt32 rowBytesForWidth(SInt32 width, OSType pixelType);
    static float pixelAspectRatioForImageDescription(ImageDescriptionHandle description);
    // Lower first for the field details that say so (6, 14); without a readable 'fiel', lower
    // first for 480- and 486-line pictures; upper otherwise.
    static bool firstFieldIsUpperForImageDescription(ImageDescriptionHandle description);
    // Completes a description for video use: field count and detail ('fiel'; DV and 486-line
    // pictures are lower field first), pixel spacing ('pasp', the default for the size when
    // absent) and, except for DV, row bytes ('rowb', a native 32-bit value).
    static void validateImageDescriptionExtensionsForHandle(ImageDescriptionHandle description);
    // Turns a movie's description into one for decompressing to pixelFormat; answers description.
    static ImageDescriptionHandle imageDescriptionHandleSetVideoFormat(
        ImageDescriptionHandle description, OSType pixelFormat);
    // Half width and height, one field; answers description.
    static ImageDescriptionHandle imageDescriptionHandleSetQuarterSize(ImageDescriptionHandle description);
    // The largest rectangle of the window (origin 0, 0) that shows the image at its pixel aspect,
    // centred: a letterbox when the window is tall enough, else a pillarbox.
    static void imageRectMaintainingPixelAspectRatio(
        Rect* out, const Rect& windowRect, ImageDescriptionHandle description);
    // A 256-entry table mapping video-range luma from one display gamma to another (16.16 fixed).
    // From 2.2 to 1.8 *table is pointed at a table built once per process; otherwise *table must
    // point at 256 bytes of the caller's, which are filled.
    static void gammaTable(UInt8** table, Fixed fromGamma, Fixed toGamma);
    // How many times the cached table has been built (tests).
    static int cachedGammaTableBuilds();

    // A black frame (for '2vuy') of the description, with row bytes of the pixel type unless the
    // description's data size asks for wider rows; null (with a message) when it cannot be made.
    static std::shared_ptr<ZRKNVideoBuffer> bufferForImageDescription(ImageDescriptionHandle description);
    static std::shared_ptr<ZRKNVideoBuffer> bufferForImageDescription(
        ImageDescriptionHandle description, SInt32 rowBytes);
    // A buffer over baseAddress, which stays the caller's and must outlive the buffer.
    static std::shared_ptr<ZRKNVideoBuffer> bufferWrapperForImageDescription(
        ImageDescriptionHandle description, SInt32 rowBytes, void* baseAddress);
    ~ZRKNVideoBuffer() override;

    GWorldPtr gworld() const { return m_gworld; }
    // A new copy that the caller disposes of.
    ImageDescriptionHandle imageDescriptionHandle() const;
    void* baseAddress() const { return m_baseAddress; }
    SInt32 width() const;
    SInt32 height() const;
    SInt32 rowBytes() const { return m_rowBytes; }
    // The description's codec type, 'raw ' answered as 32 (its world is 32-bit ARGB).
    OSType pixelType() const;
    SInt32 pixelDepth() const;
    // height × row bytes.
    SInt32 dataSize() const;

    // Output slots holding the buffer; never below 0.
    SInt32 useCount() const { return m_useCount; }
    void useAdd() { ++m_useCount; }
    void useRemove();

    // The compressed copy: capacity in bytes, bytes held, codec type.
    void* compressedBuffer() const { return m_compressedBuffer; }
    SInt32 compressedBufferSize() const { return m_compressedBufferSize; }
    SInt32 compressedSize() const { return m_compressedSize; }
    void setCompressedSize(SInt32 size) { m_compressedSize = size; }
    OSType compressedFormat() const { return m_compressedFormat; }
    // Without memory afterwards (the allocation failed, or size 0) the copy has no capacity.
    virtual void setCompressedBufferSize(SInt32 size, OSType compressedFormat);

    // The scaled copy: a '2vuy' buffer of the size last asked for, made by the class-wide '2vuy'
    // scaler, which stays open while any buffer owns a copy. The copy is valid once a scale worked.
    void scaleBufferToWidth(SInt32 width, SInt32 height);
    std::shared_ptr<ZRKNVideoBuffer> scaledBuffer() const { return m_scaledBuffer; }
    bool scaledBufferValid() const { return m_scaledBufferValid; }
    void setScaledBufferValid(bool valid) { m_scaledBufferValid = valid; }
    // How many buffers hold the scaler open (tests).
    static int scaledCopyOwners();

    // Copies of another buffer's pixels, whole or one field; rows beyond either buffer are left.
    void copyFromBuffer(const ZRKNVideoBuffer& source);
    void copyUpperFieldFromBuffer(const ZRKNVideoBuffer& source);
    void copyLowerFieldFromBuffer(const ZRKNVideoBuffer& source);
    // The field shown first (second) by this buffer's description.
    void copyField1FromBuffer(const ZRKNVideoBuffer& source);
    void copyField2FromBuffer(const ZRKNVideoBuffer& source);

    // The display gamma the pixels are encoded for (16.16); copies take their source's.
    Fixed gammaLevel() const;
    // Maps the luma of a '2vuy' frame to gamma (16.16), in place or from source, which must be a
    // '2vuy' buffer of this height and row bytes; the video gamma counts as 2.2.
    void convertToGamma(Fixed gamma);
    void convertToGamma(Fixed gamma, const ZRKNVideoBuffer& source);

    // Heights whose pictures may be interlaced.
    bool canHaveFields() const;
    // Interlaced unless the description says one field.
    bool hasFields() const;

protected:
    ZRKNVideoBuffer() = default;
    bool initBufferForImageDescription(ImageDescriptionHandle description, SInt32 rowBytes);

private:
    bool initBufferWrapperForImageDescription(
        ImageDescriptionHandle description, SInt32 rowBytes, void* baseAddress);
    void copyRows(const ZRKNVideoBuffer& source, int firstRow, int step);
    bool matchesForCopy(const ZRKNVideoBuffer& source) const;
    void takeGammaLevel(Fixed level);

    GWorldPtr m_gworld = nullptr;
    ImageDescriptionHandle m_imageDescription = nullptr;
    unsigned char* m_buffer = nullptr;
    void* m_baseAddress = nullptr;
    SInt32 m_rowBytes = 0;
    void* m_compressedBuffer = nullptr;
    SInt32 m_compressedBufferSize = 0;
    SInt32 m_compressedSize = 0;
    OSType m_compressedFormat = 0;
    std::shared_ptr<ZRKNVideoBuffer> m_scaledBuffer;
    bool m_scaledBufferValid = false;
    bool m_holdsScaler = false; // counted among the scaler's owners
    SInt32 m_useCount = 0;
};
