/*
 * Fills a private record with its starting fields and cuts one zeroed allocation into equal
 * channel buffers, which the target then describes by a pointer table.
 */
#include "ReWireSharedRecord.h"

#include <cstring>

ReWireRecord::ReWireRecord(std::uint32_t bufferCount, std::uint32_t framesPerBuffer, std::uint32_t sampleRate)
    : m_samples(std::size_t(bufferCount) * framesPerBuffer, 0.0f)
    , m_pointers(bufferCount)
{
    // Covers the eight words at offsets 0 to 31, running and locatePosition included, with -1; the
    // assignments below set each remaining word.
    std::memset(&m_fields, 0xff, 32);
    m_fields.reserved32 = 0;
    m_fields.tempoMilli = 120000;
    m_fields.partyPosition = 0;
    m_fields.partyLoopStart = 0;
    m_fields.partyLoopEnd = 0;
    m_fields.partyLoopOn = 0;
    m_fields.reserved56 = 4;
    m_fields.reserved60 = 4;
    m_fields.audioSampleRate = sampleRate;
    m_fields.reserved68 = 1;
    m_fields.audioRequested = 0;
    m_fields.bufferCount = bufferCount;
    m_fields.framesPerBuffer = framesPerBuffer;
    m_fields.buffersWord = 0;
    // With 512 frames per buffer, channel 2 starts at sample 1024. These pointers hold only while
    // m_samples is not resized.
    for (std::uint32_t c = 0; c < bufferCount; ++c)
        m_pointers[c] = m_samples.data() + std::size_t(c) * framesPerBuffer;
    m_target = PulledOutputTarget { m_pointers.data(), bufferCount, framesPerBuffer };
}
