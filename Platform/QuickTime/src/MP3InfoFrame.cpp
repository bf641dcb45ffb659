/*
 * Measures the start of an MP3 file from raw bytes: the length of an ID3v2 tag, and the number of
 * samples that a Xing or Info tag in a Layer III frame announces, with 0 or -1 for bytes that do
 * not fit.
 */
#include <QuickTime/MP3InfoFrame.h>

#include "BigEndian.h"

using qtbytes::readBig32;

std::size_t mp3ID3v2TagSize(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 10 || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3')
        return 0;
    for (int i = 6; i < 10; ++i)
        if (bytes[i] & 0x80)
            return 0;
    // The four size bytes carry seven bits each: 00 00 02 01 is 2 << 7 | 1 = 257, so the whole tag
    // takes 267 bytes.
    const std::size_t body
        = std::size_t(bytes[6]) << 21 | std::size_t(bytes[7]) << 14 | std::size_t(bytes[8]) << 7 | bytes[9];
    const bool footer = (bytes[5] & 0x10) != 0;
    return 10 + body + (footer ? 10 : 0);
}

std::int64_t mp3InfoFrameSamples(const std::uint8_t* frame, std::size_t size)
{
    if (size < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0)
        return -1;
    const int version = (frame[1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (frame[1] >> 1) & 3; // 1: layer III
    if (version == 1 || layer != 1)
        return -1;
    const bool mono = ((frame[3] >> 6) & 3) == 3;
    const std::size_t sideInfo = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const std::int64_t samplesPerFrame = version == 3 ? 1152 : 576;
    std::size_t at = 4 + sideInfo;
    if (size < at + 8)
        return -1;
    const std::uint32_t tag = readBig32(frame + at);
    if (tag != 0x58696E67 /* Xing */ && tag != 0x496E666F /* Info */)
        return -1;
    const std::uint32_t flags = readBig32(frame + at + 4);
    at += 8;
    // Without a frame count there is nothing to multiply, whatever else the tag holds.
    if (!(flags & 1) || size < at + 4)
        return -1;
    const std::int64_t frames = readBig32(frame + at);
    at += 4;
    // The optional fields lie in this order, so each flag moves the place of what follows.
    if (flags & 2)
        at += 4; // bytes
    if (flags & 4)
        at += 100; // seek table
    if (flags & 8)
        at += 4; // quality
    std::int64_t samples = frames * samplesPerFrame;
    // The encoder extension: nine bytes of name, then 12 bits of delay and 12 of padding at 21.
    if (size >= at + 24) {
        const std::uint8_t* extension = frame + at;
        // The bytes 24 05 40 give a delay of 0x240 = 576 and a padding of 0x540 = 1344.
        const std::int64_t delay = std::int64_t(extension[21]) << 4 | extension[22] >> 4;
        const std::int64_t padding = std::int64_t(extension[22] & 0x0F) << 8 | extension[23];
        if (delay + padding <= samples)
            samples -= delay + padding;
    }
    return samples;
}
