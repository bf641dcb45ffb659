#pragma once
// The one way property-list bytes reach libplist's parsers, for the CF reader and the keyed
// unarchiver alike. libplist recurses once per nesting level and expands every shared object of
// a binary list into a copy, so the bytes are checked first: nesting deeper than kMaxDepth,
// reference cycles, references, counts and sizes that run past the data, NUL characters where
// libplist would cut or abort, and binary lists that would materialise more than
// maxMaterialisedBytes(size).

#include <CoreFoundation/CFBase.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace plistio
{

constexpr int kMaxDepth = 512;

// What a read materialises: every object counts kObjectCost bytes plus its characters or data
// bytes, and a shared object counts again at each reference. A list may materialise
// kExpansionFactor times its own size, and never less than kMinMaterialisedBytes, so that small
// lists whose writer shared their strings always read.
constexpr std::uint64_t kObjectCost = 32;
constexpr std::uint64_t kExpansionFactor = 64;
constexpr std::uint64_t kMinMaterialisedBytes = std::uint64_t(1) << 20;

constexpr std::uint64_t maxMaterialisedBytes(std::size_t inputSize) noexcept
{
    const std::uint64_t scaled = std::uint64_t(inputSize) * kExpansionFactor;
    return scaled > kMinMaterialisedBytes ? scaled : kMinMaterialisedBytes;
}

// Frees a libplist tree (plist_t): the one holder for libplist nodes.
struct NodeFree {
    void operator()(void* node) const noexcept;
};
using NodePtr = std::unique_ptr<void, NodeFree>;

struct ParseResult {
    NodePtr root; // null when the bytes were refused
    bool binary = false;
    CFIndex errorCode = 0; // a kCFPropertyListRead… code when refused
    std::string error; // why, in a sentence
    // The bytes the read materialises by the rule above (counted for binary lists; an XML
    // list holds no shared objects and counts its own size).
    std::uint64_t materialisedBytes = 0;
};

// Checks bytes, then parses them as an XML or binary ("bplist00") property list; a UTF-8
// byte-order mark before XML is skipped. OpenStep text and other binary versions are refused.
ParseResult parse(const char* bytes, std::size_t size);

} // namespace plistio
