/*
 * C calls for two kinds of sample processor: one converts a source buffer into a destination
 * buffer, the other fills a destination from a generator module and takes no source. Both are
 * created from feature flags, given their formats by a separate call, then run by a process call
 * that names a time. Creation is in two steps, construction and then setup, and the caller
 * receives the object only when both have succeeded. The caller ends its life with the matching
 * destroy call. Pointers that are dereferenced or written here are checked first, so a refused
 * call does not reach the processor.
 */
#include "MixerAPI.h"

#include "CInterfaceGuards.h"
#include "QZError.h"
#include "QZPreprocessor.h"

#include <memory>

using qzapi::Guarded;
using qzapi::GuardedCreation;

extern "C" OSStatus QZPreprocessorCreate(UInt32 features, QZPreprocessor** processor)
{
    return GuardedCreation([&] {
        QZ_REQUIRE(processor != NULL);
        auto made = std::make_unique<QZPreprocessor>();
        // A throw here destroys the half-made processor through the unique_ptr, and the caller's
        // pointer keeps its old value.
        made->InitWithFeatures(features);
        *processor = made.release();
    });
}

extern "C" OSStatus QZPreprocessorDestroy(QZPreprocessor* processor)
{
    return Guarded([&] { delete processor; });
}

extern "C" OSStatus QZPreprocessorSetFormats(QZPreprocessor* processor,
    const AudioStreamBasicDescription* informat, const SInt32* inchannelmap,
    const AudioStreamBasicDescription* outformat)
{
    return Guarded([&] {
        // Both formats are required, but the channel map is passed on as it comes, null included.
        QZ_REQUIRE(informat != NULL);
        QZ_REQUIRE(outformat != NULL);
        processor->SetFormats(informat, inchannelmap, outformat);
    });
}

extern "C" OSStatus QZPreprocessorGetExtraFrames(QZPreprocessor* processor, UInt32* extraframes)
{
    return Guarded([&] {
        // none
        QZ_REQUIRE(extraframes != NULL);
        *extraframes = processor->GetExtraFrames();
    });
}

extern "C" OSStatus QZPreprocessorGetInserts(QZPreprocessor* processor, QZModuleChain** inserts)
{
    return Guarded([&] {
        // The chain comes from the processor as a plain pointer; nothing is created or copied in
        // this call.
        QZ_REQUIRE(inserts != NULL);
        *inserts = processor->GetInserts();
    });
}

extern "C" OSStatus QZPreprocessorSetSampleRateConverterQuality(QZPreprocessor* processor, UInt32 quality)
{
    return Guarded([&] { processor->SetQuality(quality); });
}

extern "C" OSStatus QZPreprocessorGetLatencyAndTail(
    QZPreprocessor* processor, Float64* totallatency, Float64* totaltail)
{
    return Guarded([&] {
        // Either result may be left out, but a call that asks for neither is refused. Each value
        // is fetched only when its pointer is given, so asking for the latency alone never queries
        // the tail.
        QZ_REQUIRE((totallatency != NULL) || (totaltail != NULL));
        if (totallatency != nullptr)
            *totallatency = processor->GetLatencyFrames();
        if (totaltail != nullptr)
            *totaltail = processor->GetTailFrames();
    });
}

extern "C" OSStatus QZPreprocessorReset(QZPreprocessor* processor)
{
    return Guarded([&] { processor->Reset(); });
}

extern "C" OSStatus QZPreprocessorProcess(QZPreprocessor* processor, Float64 time, const void* srcbuffer,
    UInt32* srcbuflen, void* dstbuffer, UInt32 dstbuflen)
{
    return Guarded([&] {
        QZ_REQUIRE(srcbuffer != NULL);
        // The source length goes on as a pointer, so Process can change the caller's value,
        // whereas the destination length is passed by value and stays as given.
        QZ_REQUIRE(srcbuflen != NULL);
        QZ_REQUIRE(dstbuffer != NULL);
        processor->Process(time, srcbuffer, srcbuflen, dstbuffer, dstbuflen);
    });
}

extern "C" OSStatus QZGeneratorPreprocessorCreate(
    UInt32 features, QZModule* generatormodule, QZGeneratorPreprocessor** generator)
{
    return GuardedCreation([&] {
        QZ_REQUIRE(generator != NULL);
        auto made = std::make_unique<QZGeneratorPreprocessor>();
        // The generator module is handed over during setup, as no later call in this interface
        // supplies one. If setup throws, the unique_ptr destroys the new object.
        made->SetUp(features, generatormodule);
        *generator = made.release();
    });
}

extern "C" OSStatus QZGeneratorPreprocessorDestroy(QZGeneratorPreprocessor* generator)
{
    return Guarded([&] { delete generator; });
}

extern "C" OSStatus QZGeneratorPreprocessorSetFormat(
    QZGeneratorPreprocessor* generator, const AudioStreamBasicDescription* format)
{
    return Guarded([&] {
        QZ_REQUIRE(format != NULL);
        // Passed by reference, which is why null is refused first.
        generator->SetOutputFormat(*format);
    });
}

extern "C" OSStatus QZGeneratorPreprocessorGetInserts(
    QZGeneratorPreprocessor* generator, QZModuleChain** inserts)
{
    return Guarded([&] {
        QZ_REQUIRE(inserts != NULL);
        *inserts = generator->GetInserts();
    });
}

extern "C" OSStatus QZGeneratorPreprocessorReset(QZGeneratorPreprocessor* generator)
{
    return Guarded([&] { generator->Reset(); });
}

extern "C" OSStatus QZGeneratorPreprocessorProcess(
    QZGeneratorPreprocessor* generator, Float64 time, void* dstbuffer, UInt32 dstbuflen)
{
    return Guarded([&] {
        QZ_REQUIRE(dstbuffer != NULL);
        generator->Process(time, dstbuffer, dstbuflen);
    });
}
