#pragma once
// The second back end of the expression language: compiles a parsed tree into MIPS32
// instruction words for a stack machine ($s0 the evaluation stack of 4-byte slots growing up,
// $s1 the code's start). Float arithmetic is inline; strings, vectors, elements, formatting and
// native calls go through the run-time actions (XLactions.h). Nothing in the system runs the
// code, and it cannot run on this host as it stands: every host address it embeds (actions,
// variables, function records, argument lists, value words, the current-context word) is a
// 32-bit handle whose loading words the relocation table records; a runner on a 64-bit host
// would patch those words. Words are stored in host byte order. One thread at a time.

#include "XLnode.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Glimmard
{

struct XLcodeBuffer {
    XLcodeBuffer();
    ~XLcodeBuffer();
    XLcodeBuffer(const XLcodeBuffer&) = delete;
    XLcodeBuffer& operator=(const XLcodeBuffer&) = delete;

    std::uint32_t count = 0; // words emitted, the index of the next
    std::uint32_t* words = nullptr; // page-aligned
    std::size_t mappedBytes = 0; // of the mapping under words
    std::unique_ptr<unsigned char[]> side; // 4096-byte work area, unused by the generator
    std::uint32_t capacity = 0; // words
    std::uint32_t freeSlots = 0;

    // An embedded host address: the handle the code holds, the address it stands for, what
    // that is, and the words (lui, ori) that load it.
    struct Relocation {
        std::uint32_t handle = 0;
        std::uintptr_t address = 0;
        std::string object;
        std::vector<std::uint32_t> words;
    };
    std::vector<Relocation> relocations;
    std::map<std::uintptr_t, std::size_t> relocationOf; // address -> index
    // The handle of a host address, made on first use.
    std::uint32_t handleFor(std::uintptr_t address, const char* object);

    static constexpr std::uint32_t kGrowth = 64;
    static constexpr std::size_t kPage = 4096;
    std::uint32_t emit(std::uint32_t word);
};

// Appends the code of the subtree to buffer.
void XlexGenerateCode(XLnode* node, XLcodeBuffer* buffer);

} // namespace Glimmard
