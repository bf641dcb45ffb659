#pragma once
// The interleave-and-meter kernel for a destination that another thread reads much later (a disk
// block): the same samples and peaks as the table's VectorInterleaveMeter, with the interleave
// stored past the caches where the layout allows it (four-channel groups at a 16-byte aligned
// destination) and fenced before the caller's next release store. Any alignment. The scalar
// table stores through the caches.

#include "VectorKernels.h"

void VectorInterleaveMeterStream(const VectorKernelTable& table, const float* const* channels,
    UInt32 channelCount, UInt32 frameCount, float ceiling, float* interleaved, float* peaks);
// The same with the selected table.
void VectorInterleaveMeterStream(const float* const* channels, UInt32 channelCount, UInt32 frameCount,
    float ceiling, float* interleaved, float* peaks);
