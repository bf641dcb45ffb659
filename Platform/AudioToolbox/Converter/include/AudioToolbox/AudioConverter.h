#pragma once
// Converts linear PCM between sample formats, channel counts and sample rates (libsoxr).
// Pull model: AudioConverterFillComplexBuffer asks the input procedure for packets as it needs them.
// Real time: once a converter has been filled once at its largest request, neither filling it
// again nor resetting it allocates, so the render thread may drive it. Between equal formats at
// one rate, with every channel in its place, the bytes are copied as they come.

#include <CoreAudio/CoreAudioTypes.h>
#pragma GCC system_header

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OpaqueAudioConverter* AudioConverterRef;
typedef UInt32 AudioConverterPropertyID;

enum {
    kAudioConverterPropertyMinimumInputBufferSize = 'mibs',
    kAudioConverterPropertyMinimumOutputBufferSize = 'mobs',
    kAudioConverterPropertyMaximumInputPacketSize = 'xips',
    kAudioConverterPropertyMaximumOutputPacketSize = 'xops',
    kAudioConverterPropertyCalculateInputBufferSize = 'cibs', // UInt32 in: output bytes, out: input bytes
    kAudioConverterPropertyCalculateOutputBufferSize = 'cobs', // UInt32 in: input bytes, out: output bytes
    kAudioConverterSampleRateConverterComplexity = 'srca',
    kAudioConverterSampleRateConverterQuality = 'srcq', // UInt32, kAudioConverterQuality_…
    kAudioConverterPrimeMethod = 'prmm', // UInt32, kConverterPrimeMethod_…
    kAudioConverterPrimeInfo = 'prim', // AudioConverterPrimeInfo
    kAudioConverterChannelMap = 'chmp', // SInt32 per output channel; -1 = silence
    kAudioConverterInputChannelLayout = 'icl ',
    kAudioConverterOutputChannelLayout = 'ocl ',
    kAudioConverterCurrentOutputStreamDescription = 'acod',
    kAudioConverterCurrentInputStreamDescription = 'acid'
};

enum {
    kAudioConverterQuality_Max = 0x7F,
    kAudioConverterQuality_High = 0x60,
    kAudioConverterQuality_Medium = 0x40,
    kAudioConverterQuality_Low = 0x20,
    kAudioConverterQuality_Min = 0
};

enum {
    kConverterPrimeMethod_Pre = 0, // the leading frames are pulled before the first output
    kConverterPrimeMethod_Normal = 1, // silence stands in for the leading frames
    kConverterPrimeMethod_None = 2 // no priming: the output starts with silence as long as the
                                   // trailing frames, and the converter asks for no input beyond
                                   // the time of the output it gives
};

// Frames the rate converter needs before (leading) and after (trailing) the real input.
typedef struct AudioConverterPrimeInfo {
    UInt32 leadingFrames;
    UInt32 trailingFrames;
} AudioConverterPrimeInfo;

enum {
    kAudioConverterErr_FormatNotSupported = 'fmt?',
    kAudioConverterErr_OperationNotSupported = 0x6F703F3F, // 'op??'
    kAudioConverterErr_PropertyNotSupported = 'prop',
    kAudioConverterErr_InvalidInputSize = 'insz',
    kAudioConverterErr_InvalidOutputSize = 'otsz',
    kAudioConverterErr_UnspecifiedError = 'what',
    kAudioConverterErr_BadPropertySizeError = '!siz',
    kAudioConverterErr_RequiresPacketDescriptionsError = '!pkd',
    kAudioConverterErr_InputSampleRateOutOfRange = '!isr',
    kAudioConverterErr_OutputSampleRateOutOfRange = '!osr'
};

// Input procedure: on entry *ioNumberDataPackets is the number of packets wanted; on return the
// number given (0 = end of input) and ioData points at them. The data must stay valid until the
// next call. A non-zero status ends the fill and is returned by AudioConverterFillComplexBuffer.
typedef OSStatus (*AudioConverterComplexInputDataProc)(AudioConverterRef inAudioConverter,
    UInt32* ioNumberDataPackets, AudioBufferList* ioData,
    AudioStreamPacketDescription** outDataPacketDescription, void* inUserData);

OSStatus AudioConverterNew(const AudioStreamBasicDescription* inSourceFormat,
    const AudioStreamBasicDescription* inDestinationFormat, AudioConverterRef* outAudioConverter);
OSStatus AudioConverterDispose(AudioConverterRef inAudioConverter);
// Drops buffered input and the rate converter's history; the next fill primes again. Any thread:
// allocates nothing.
OSStatus AudioConverterReset(AudioConverterRef inAudioConverter);

OSStatus AudioConverterGetPropertyInfo(AudioConverterRef inAudioConverter,
    AudioConverterPropertyID inPropertyID, UInt32* outSize, Boolean* outWritable);
OSStatus AudioConverterGetProperty(AudioConverterRef inAudioConverter, AudioConverterPropertyID inPropertyID,
    UInt32* ioPropertyDataSize, void* outPropertyData);
OSStatus AudioConverterSetProperty(AudioConverterRef inAudioConverter, AudioConverterPropertyID inPropertyID,
    UInt32 inPropertyDataSize, const void* inPropertyData);

// Fills up to *ioOutputDataPacketSize packets (frames) into outOutputData; on return the count
// produced, fewer only at the end of input. A C++ exception thrown by the input procedure leaves
// the converter usable and passes through to the caller.
OSStatus AudioConverterFillComplexBuffer(AudioConverterRef inAudioConverter,
    AudioConverterComplexInputDataProc inInputDataProc, void* inInputDataProcUserData,
    UInt32* ioOutputDataPacketSize, AudioBufferList* outOutputData,
    AudioStreamPacketDescription* outPacketDescription);

// Equal sample rates only; interleaved (single buffer) formats. Sizes in bytes.
OSStatus AudioConverterConvertBuffer(AudioConverterRef inAudioConverter, UInt32 inInputDataSize,
    const void* inInputData, UInt32* ioOutputDataSize, void* outOutputData);

// Equal sample rates only; any layout. Frame counts.
OSStatus AudioConverterConvertComplexBuffer(AudioConverterRef inAudioConverter, UInt32 inNumberPCMFrames,
    const AudioBufferList* inInputData, AudioBufferList* outOutputData);

#ifdef __cplusplus
}
#endif
