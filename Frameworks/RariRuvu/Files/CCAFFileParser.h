#pragma once
// loop::CCAFFileParser: the loop parser of CAF files. Everything but the loop description comes
// from the AudioFile-based parser; the description is read from two 'uuid' chunks, through the
// shared chunk decoders: one of transient markers, one of key/value text pairs (key, scale, time
// signature, beat count, category, genre, collection, theme, descriptors). Carries no chunks
// across a rewrite.

#include "CCoreAudioFileParser.h"
#include "ZodaMetadataChunks.h"

namespace loop
{

class CCAFFileParser : public CCoreAudioFileParser
{
public:
    explicit CCAFFileParser(const CURLRef& url);
    ~CCAFFileParser() noexcept(false) override;

    // The first transient chunk when it is sound (version 1, at least two entries, all of kind 1,
    // strictly increasing, none past the length); else transients detected from the audio. The
    // chunk's detection percent and division are kept either way.
    void readTransients() override;
    // Whether any 'uuid' chunk carries the transient UUID; its contents are not checked.
    void readHasTransients() override;
    void readCategories() override;
    void readBasicInfo() override;

private:
    // The body of the first 'uuid' chunk with the transient UUID; empty when there is none.
    ChunkBytes findTransientChunk();
    // The pairs of the last key/value chunk; none when there is no such chunk.
    CAFStrings readPairs();
};

using CCAFFileParserRef = rurize::CSharedObjectRef<CCAFFileParser>;

} // namespace loop
