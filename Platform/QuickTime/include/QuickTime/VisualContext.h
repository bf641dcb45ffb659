#pragma once
// The keys of a visual context's attributes dictionary, and the pixel-buffer attribute keys
// that go inside it (their values: CFNumbers, and the Y'CbCr matrix names below).

#include <CoreFoundation/CFString.h>

extern const CFStringRef kQTVisualContextPixelBufferAttributesKey;

extern const CFStringRef kCVPixelBufferPixelFormatTypeKey;
extern const CFStringRef kCVPixelBufferWidthKey;
extern const CFStringRef kCVPixelBufferHeightKey;
extern const CFStringRef kCVPixelBufferBytesPerRowAlignmentKey;
extern const CFStringRef kCVImageBufferGammaLevelKey;
extern const CFStringRef kCVImageBufferYCbCrMatrixKey;
extern const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_601_4;
extern const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_709_2;
