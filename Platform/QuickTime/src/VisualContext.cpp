// The visual-context and pixel-buffer attribute keys.

#include <QuickTime/VisualContext.h>

const CFStringRef kQTVisualContextPixelBufferAttributesKey = CFSTR("PixelBufferAttributes");

const CFStringRef kCVPixelBufferPixelFormatTypeKey = CFSTR("PixelFormatType");
const CFStringRef kCVPixelBufferWidthKey = CFSTR("Width");
const CFStringRef kCVPixelBufferHeightKey = CFSTR("Height");
const CFStringRef kCVPixelBufferBytesPerRowAlignmentKey = CFSTR("BytesPerRowAlignment");
const CFStringRef kCVImageBufferGammaLevelKey = CFSTR("GammaLevel");
const CFStringRef kCVImageBufferYCbCrMatrixKey = CFSTR("YCbCrMatrix");
const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_601_4 = CFSTR("ITU_R_601_4");
const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_709_2 = CFSTR("ITU_R_709_2");
