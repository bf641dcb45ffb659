// The state-dictionary readers and writers: presence, type and exact conversion are checked,
// and each failure carries its own status and text.

#include "ModelUtilities.h"
#include "TestEffects.h"

#include <CoreFoundation/CFScoped.h>

#include <gtest/gtest.h>

#include <cstdint>

using testeffects::Failure;
using testeffects::FailureOf;

// The same SInt32 reader is run on a value it accepts and on four it must refuse, so a caller can
// tell absent from mistyped by status and text.
TEST(ModelUtilities, ReadersCheckPresenceTypeAndExactness)
{
    CFScoped<CFMutableDictionaryRef> state(modelutil::NewDictionary());
    const SInt32 seven = 7;
    const Float64 half = 7.5;
    // 2^40 needs more than 32 bits, and 7.5 would lose its fraction; neither may be cut to fit an
    // SInt32.
    const int64_t huge = int64_t(1) << 40;
    // The new number is passed straight in and not released here, so SetCreatedValue has to take
    // over that reference.
    modelutil::SetCreatedValue(
        state.get(), CFSTR("int"), CFNumberCreate(nullptr, kCFNumberSInt32Type, &seven));
    modelutil::SetCreatedValue(
        state.get(), CFSTR("half"), CFNumberCreate(nullptr, kCFNumberFloat64Type, &half));
    modelutil::SetCreatedValue(
        state.get(), CFSTR("huge"), CFNumberCreate(nullptr, kCFNumberSInt64Type, &huge));
    CFDictionarySetValue(state.get(), CFSTR("text"), CFSTR("7"));
    modelutil::NewArrayForKey(state.get(), CFSTR("list"));

    EXPECT_EQ(modelutil::GetSInt32Value(state.get(), CFSTR("int")), 7);
    EXPECT_EQ(modelutil::Float64OfNumber(modelutil::GetNumberValue(state.get(), CFSTR("half"))), 7.5);
    EXPECT_NE(modelutil::GetArrayValue(state.get(), CFSTR("list")), nullptr);
    // Asking for the type never fails: a wrong type and an absent key both simply answer false.
    EXPECT_TRUE(modelutil::HasTypedValue(state.get(), CFSTR("list"), CFArrayGetTypeID()));
    EXPECT_FALSE(modelutil::HasTypedValue(state.get(), CFSTR("text"), CFNumberGetTypeID()));
    EXPECT_FALSE(modelutil::HasTypedValue(state.get(), CFSTR("none"), CFNumberGetTypeID()));

    struct Case {
        const char* key;
        SInt32 status;
        const char* text;
    } const cases[] = {
        { "none", -1701, "value != NULL" },
        { "text", -1703, "CFGetTypeID(value) == F()" }, // a number stored as a string
        { "half", -1703, "result" }, // does not convert exactly
        { "huge", -1703, "result" },
    };
    for (const Case& c : cases) {
        CFScoped<CFStringRef> key(CFStringCreateWithCString(nullptr, c.key, kCFStringEncodingUTF8));
        const Failure failure = FailureOf([&] { modelutil::GetSInt32Value(state.get(), key.get()); });
        EXPECT_EQ(failure.status, c.status) << c.key;
        EXPECT_EQ(failure.text, c.text) << c.key;
    }
    // The type check belongs to the other readers too: an array where a dictionary is wanted gives
    // the same -1703.
    EXPECT_EQ(FailureOf([&] { modelutil::GetDictionaryValue(state.get(), CFSTR("list")); }).status, -1703);
    // A null value, such as a failed CFNumberCreate returns, is refused before the dictionary is
    // touched, so the key must stay absent.
    const Failure nothing = FailureOf([&] { modelutil::SetCreatedValue(state.get(), CFSTR("x"), nullptr); });
    EXPECT_EQ(nothing.status, -50);
    EXPECT_EQ(nothing.text, "typeref != NULL");
    EXPECT_FALSE(CFDictionaryContainsKey(state.get(), CFSTR("x")));
}
