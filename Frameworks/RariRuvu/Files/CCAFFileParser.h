#pragma once
// loop::CCAFFileParser: the loop parser of CAF files. Everything but the loop description comes
// from the AudioFile-based parser; the description is read from two 'uuid' chunks: one of
// transient markers, one of key/value text pairs (key, scale, time signature, beat count,
// category, genre, collection, theme, descriptors). Carries no chunks across a rewrite.

#include "CCoreAudioFileParser.h"

#include <map>
#include <string>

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

    using PairDictionary = std::map<std::string, std::string>;
    // The pairs of a key/value chunk body (UUID included) as far as they are complete; a key
    // that occurs again keeps its first value.
    static PairDictionary parsePairs(const std::uint8_t* body, std::size_t size);

private:
    // The body of the first 'uuid' chunk with the transient UUID; empty when there is none.
    rurize::CBufferRef findTransientChunk();
    // The pairs of the last key/value chunk; false when there is none.
    bool readPairs(PairDictionary& out);
};

using CCAFFileParserRef = rurize::CSharedObjectRef<CCAFFileParser>;

} // namespace loop
