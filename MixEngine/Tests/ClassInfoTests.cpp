// The class-info dictionary of a unit: what outside readers (plistutil, Python's plistlib and
// struct) find in it, and how a saved state with bad "data" blocks is applied.

#include "AUBase.h"

#include "TestScratch.h"
#include "ToolOutput.h"

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <vector>

namespace
{

// Checks the saved state of a unit against parameter blocks that are decoded or built outside
// AUBase. The class adds nothing to AUBase but a yes to format changes, and Unit opens it under a
// chosen manufacturer. One test writes a state to disk and has outside tools decode it. The others
// put hand-made bytes into a state, or take the state of another unit, apply it, and read the
// parameters back to see how far it got.
class ParameterUnit : public AUBase
{
public:
    explicit ParameterUnit(ComponentInstance instance)
        : AUBase(instance, 1, 1)
    {
    }
    bool CanChangeStreamFormat(AudioUnitScope, AudioUnitElement) override { return true; }
};

// Looks the component up before registering it, so repeated calls share one registration per
// manufacturer. Two manufacturer codes give two components with the same class behind them, which
// the foreign-state test relies on.
Component ParameterComponent(OSType manufacturer = 'lwts')
{
    ComponentDescription d { 'aufx', 'parm', manufacturer, 0, 0 };
    if (Component found = FindNextComponent(nullptr, &d))
        return found;
    return RegisterComponent(&d, AUEntry<ParameterUnit>, 1, nullptr, nullptr, nullptr);
}

struct Unit {
    AudioUnit unit = nullptr;
    explicit Unit(OSType manufacturer = 'lwts')
    {
        EXPECT_EQ(OpenAComponent(ParameterComponent(manufacturer), &unit), noErr);
    }
    ~Unit() { CloseComponent(unit); }
    // Valid only while the instance storage points at the AUBase part of the unit.
    AUBase& object() { return *reinterpret_cast<AUBase*>(GetComponentInstanceStorage(unit)); }
    float parameter(AudioUnitParameterID id, AudioUnitScope scope = 0, AudioUnitElement element = 0)
    {
        // The status is not looked at: when the unit has no such parameter, value keeps its -99
        // and the caller sees that.
        AudioUnitParameterValue value = -99.0f;
        AudioUnitGetParameter(unit, id, scope, element, &value);
        return value;
    }
    CFScoped<CFPropertyListRef> classInfo()
    {
        CFPropertyListRef info = nullptr;
        UInt32 size = sizeof info;
        EXPECT_EQ(
            AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &info, &size),
            noErr);
        EXPECT_EQ(size, sizeof(void*));
        // The reference belongs to the caller, and CFScoped releases it.
        return CFScoped<CFPropertyListRef>(info);
    }
};

void Append(std::vector<UInt8>& data, UInt32 word)
{
    // Most significant byte first, the order the saved data uses: the word 1 becomes 0, 0, 0, 1.
    for (int shift = 24; shift >= 0; shift -= 8)
        data.push_back(UInt8(word >> shift));
}

// A copy of info with its "data" replaced.
CFScoped<CFMutableDictionaryRef> WithData(CFPropertyListRef info, const std::vector<UInt8>& bytes)
{
    // The copy is shallow, and info keeps its old data. The type, subtype and manufacturer entries
    // carry over, so the state still counts as this unit's and the walk reaches the new bytes.
    CFScoped<CFMutableDictionaryRef> copy(
        CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(info)));
    CFScoped<CFDataRef> data(CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size())));
    CFScoped<CFStringRef> key(CFStringCreateWithCString(nullptr, "data", kCFStringEncodingUTF8));
    CFDictionarySetValue(copy.get(), key.get(), data.get());
    return copy;
}

OSStatus Apply(AUBase& unit, CFPropertyListRef info)
{
    // ApplyClassInfo returns some failures and throws others as an OSStatus; both come out of here
    // as a status to compare.
    try {
        return unit.ApplyClassInfo(info);
    } catch (OSStatus thrown) {
        return thrown;
    }
}

// Decodes the data without the engine's help. The > in the formats means big-endian without
// padding: a block is a 12-byte header of scope, element and count, then count pairs of 8 bytes,
// an id and a float. Each file prints one line, with its values as scope/element/id=value.
const char* const kDecodeScript = R"PY(
import plistlib, struct, sys
for path in sys.argv[1:]:
    info = plistlib.load(open(path, 'rb'))
    data = info['data']
    at, out = 0, []
    while at < len(data):
        scope, element, count = struct.unpack_from('>III', data, at)
        at += 12
        for _ in range(count):
            pid, value = struct.unpack_from('>If', data, at)
            at += 8
            out.append('%d/%d/%d=%g' % (scope, element, pid, value))
    print(info['version'], info['type'], info['subtype'], info['manufacturer'], info['name'], ' '.join(out))
)PY";

} // namespace

TEST(ClassInfo, OutsideReadersFindTheParameterValues)
{
    Unit u;
    // Id 3 is set before id 1, yet the expected line has 1 first: the state lists the ids in
    // ascending order.
    AudioUnitSetParameter(u.unit, 3, kAudioUnitScope_Global, 0, -1.5f, 0);
    AudioUnitSetParameter(u.unit, 1, kAudioUnitScope_Global, 0, 0.25f, 0);
    AudioUnitSetParameter(u.unit, 7, kAudioUnitScope_Input, 0, 2.0f, 0);
    const CFScoped<CFPropertyListRef> info = u.classInfo();

    lwtest::ScratchDir scratch;
    std::string paths;
    for (const auto& [name, format] : { std::pair { "info.xml", kCFPropertyListXMLFormat_v1_0 },
             std::pair { "info.bin", kCFPropertyListBinaryFormat_v1_0 } }) {
        CFScoped<CFDataRef> bytes(CFPropertyListCreateData(nullptr, info.get(), format, 0, nullptr));
        ASSERT_TRUE(bytes.get());
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before plistutil opens it.
        std::ofstream(scratch / name, std::ios::binary)
            .write(
                reinterpret_cast<const char*>(CFDataGetBytePtr(bytes.get())), CFDataGetLength(bytes.get()));
        // plistutil converts each into the other form; both must parse.
        const std::string converted = (scratch / (std::string(name) + ".converted")).string();
        lwtest::commandOutput("plistutil -i '" + (scratch / name).string() + "' -o '" + converted + "'");
        paths += " '" + (scratch / name).string() + "' '" + converted + "'";
    }
    std::ofstream(scratch / "decode.py") << kDecodeScript;
    const std::string decoded
        = lwtest::commandOutput("/usr/bin/python3 '" + (scratch / "decode.py").string() + "'" + paths);
    // The three large numbers are the codes 'aufx', 'parm' and 'lwts' read as integers: 'aufx' is
    // 0x61756678 = 1635083896.
    const std::string line = "0 1635083896 1885434477 1819767923 Untitled 0/0/1=0.25 0/0/3=-1.5 1/0/7=2\n";
    // Two formats and the conversion of each make four files, and each must decode to the same
    // line.
    EXPECT_EQ(decoded, line + line + line + line);
}

TEST(ClassInfo, AppliesTheBlocksThatFitAndRefusesTheRest)
{
    Unit source;
    AudioUnitSetParameter(source.unit, 1, kAudioUnitScope_Global, 0, 0.5f, 0);
    const CFScoped<CFPropertyListRef> info = source.classInfo();
    // Builds one block; countDelta makes the header's count disagree with the pairs that follow.
    // With one pair, 1 gives a count of 2, and -2 gives 1 - 2 = -1, which is 4294967295 as a
    // UInt32.
    auto block
        = [](UInt32 scope, UInt32 element, std::vector<std::pair<UInt32, float>> values, int countDelta = 0) {
              std::vector<UInt8> data;
              Append(data, scope);
              Append(data, element);
              Append(data, UInt32(int(values.size()) + countDelta));
              for (auto [id, value] : values) {
                  Append(data, id);
                  Append(data, std::bit_cast<UInt32>(value));
              }
              return data;
          };
    auto join = [](std::vector<std::vector<UInt8>> parts) {
        std::vector<UInt8> all;
        for (auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const auto good = block(0, 0, { { 1, 4.0f }, { 2, 5.0f } });
    auto truncated = block(1, 0, { { 9, 7.0f } });
    // The whole block is 12 + 8 = 20 bytes; cut to 18, the float has only two of its four bytes
    // left.
    truncated.resize(truncated.size() - 2);
    struct Case {
        const char* what;
        std::vector<UInt8> data;
        OSStatus status;
        float parameter2; // global parameter 2 afterwards (-99: not stored)
        float input9; // input parameter 9 afterwards
    };
    // Blocks are applied in order, and a good one ahead of a bad one stays applied, so parameter 2
    // is 5 there. A bad block stores nothing, even when it begins with a whole pair, as in the
    // count beyond the data. For the count of four billion, 12 + 8 × 4294967295 would wrap to 4 in
    // 32 bits, so the length check needs more width than that.
    const Case cases[] = {
        { "whole blocks", join({ good, block(1, 0, { { 9, 7.0f } }) }), noErr, 5.0f, 7.0f },
        { "a zero count", join({ block(1, 0, {}), good }), noErr, 5.0f, -99.0f },
        { "a truncated second block", join({ good, truncated }), kAudioUnitErr_InvalidPropertyValue, 5.0f,
            -99.0f },
        { "a count beyond the data", join({ good, block(1, 0, { { 9, 7.0f } }, 1) }),
            kAudioUnitErr_InvalidPropertyValue, 5.0f, -99.0f },
        { "a count of four billion", block(0, 0, { { 2, 5.0f } }, -2), kAudioUnitErr_InvalidPropertyValue,
            -99.0f, -99.0f },
        { "trailing bytes", join({ good, { 0, 0, 0 } }), kAudioUnitErr_InvalidPropertyValue, 5.0f, -99.0f },
        { "a header cut short", join({ good, { 0, 0, 0, 1, 0, 0, 0, 0, 0, 0 } }),
            kAudioUnitErr_InvalidPropertyValue, 5.0f, -99.0f },
        { "element 5 of a one-element scope", join({ good, block(1, 5, { { 9, 7.0f } }) }),
            kAudioUnitErr_InvalidElement, 5.0f, -99.0f },
        { "scope 4", join({ good, block(4, 0, {}) }), kAudioUnitErr_InvalidScope, 5.0f, -99.0f },
    };
    for (const Case& c : cases) {
        // A new unit for each case, since a parameter left by an earlier case would hide a -99.
        Unit target;
        const auto changed = WithData(info.get(), c.data);
        // The direct call shows the status of the walk itself, which the property set further down
        // hides in part.
        EXPECT_EQ(Apply(target.object(), changed.get()), c.status) << c.what;
        EXPECT_EQ(target.parameter(2), c.parameter2) << c.what;
        EXPECT_EQ(target.parameter(9, kAudioUnitScope_Input), c.input9) << c.what;
        // The property set reports success whatever the walk returns; only a missing element or
        // scope, which the walk throws, comes back.
        const bool thrown
            = c.status == kAudioUnitErr_InvalidElement || c.status == kAudioUnitErr_InvalidScope;
        CFPropertyListRef plist = changed.get();
        EXPECT_EQ(AudioUnitSetProperty(target.unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                      &plist, sizeof plist),
            thrown ? c.status : noErr)
            << c.what;
    }
}

TEST(ClassInfo, AnotherUnitsStateChangesNothing)
{
    // The same class under another manufacturer, so the state has a valid layout and is refused
    // for its identity.
    Unit source('lwt2');
    AudioUnitSetParameter(source.unit, 1, kAudioUnitScope_Global, 0, 0.5f, 0);
    const CFScoped<CFPropertyListRef> foreign = source.classInfo();
    Unit target;
    EXPECT_EQ(Apply(target.object(), foreign.get()), kAudioUnitErr_InvalidPropertyValue);
    // Still not stored, so the identity is checked before values are applied.
    EXPECT_EQ(target.parameter(1), -99.0f);
    // A property list need not be a dictionary, so the type has to be checked before entries are
    // looked up.
    CFScoped<CFStringRef> text(CFStringCreateWithCString(nullptr, "not a dictionary", kCFStringEncodingUTF8));
    EXPECT_EQ(Apply(target.object(), text.get()), kAudioUnitErr_InvalidPropertyValue);

    // A state of the same unit class carries its values and its name back.
    Unit same;
    AudioUnitSetParameter(same.unit, 1, kAudioUnitScope_Global, 0, 0.75f, 0);
    const CFScoped<CFPropertyListRef> own = same.classInfo();
    EXPECT_EQ(Apply(target.object(), own.get()), noErr);
    EXPECT_EQ(target.parameter(1), 0.75f);
}
