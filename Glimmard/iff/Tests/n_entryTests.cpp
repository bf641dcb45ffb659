/*
 * Tests the list of texts that run in numbered phases, and the lookup of a variable's number.
 * Recording swaps in runners that log their calls or answer with a text length, so no real
 * expression is run. The runners, the entry list and ran are shared by the whole program, which is
 * why Recording resets them around each test.
 */
#include "n_entry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace Glimmard;

namespace
{

std::vector<std::pair<std::string, XLscope*>> ran;

void record(const char* text, XLscope* scope)
{
    // The text is copied into a std::string, so the log stays readable after its entry is removed.
    ran.emplace_back(text, scope);
}

float evaluateAsLength(const char* text, XLscope*)
{
    return float(std::string(text).size());
}

// Installs the recording runners for one test and leaves nothing behind.
struct Recording {
    Recording()
    {
        ran.clear();
        XLinstallTextRunners({ record, evaluateAsLength });
    }
    ~Recording()
    {
        XLinstallTextRunners({});
        n_entry::removeAll();
    }
};

} // namespace

TEST(n_entryTest, PhasesRunTheirTextsInCreationOrder)
{
    Recording recording;
    XLscope own;
    initScope(&own);
    XLscope given;
    initScope(&given);
    EXPECT_EQ(n_entry::create(3.0f, nullptr, nullptr), nullptr);
    // The phase is cut to a whole number, so 3.7 becomes 3 and this entry runs along with the one
    // made for 3.0.
    ASSERT_NE(n_entry::create(3.7f, "first", nullptr), nullptr);
    ASSERT_NE(n_entry::create(4.0f, "other phase", nullptr), nullptr);
    ASSERT_NE(n_entry::create(3.0f, "own scope", &own), nullptr);
    // An entry is made even for NAN, but the runs below must not pick it up.
    ASSERT_NE(n_entry::create(NAN, "no phase", nullptr), nullptr);
    EXPECT_EQ(n_entry::first()->phase(), 3);
    EXPECT_STREQ(n_entry::first()->next()->text(), "other phase");

    n_entry::runPhase(3.0f, &given);
    ASSERT_EQ(ran.size(), 2u);
    // An entry made without a scope runs in the one given to runPhase, while an entry with its own
    // keeps that. When both are null the global scope is used.
    EXPECT_EQ(ran[0], std::make_pair(std::string("first"), &given));
    EXPECT_EQ(ran[1], std::make_pair(std::string("own scope"), &own));
    ran.clear();
    n_entry::runPhase(4.0f, nullptr);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].second, globalScope());
    ran.clear();
    n_entry::runPhase(3.5f, nullptr); // no entry's phase converts to 3.5
    EXPECT_TRUE(ran.empty());

    delete n_entry::first()->next(); // unlinks itself
    EXPECT_STREQ(n_entry::first()->next()->text(), "own scope");
    n_entry::removeAll();
    EXPECT_EQ(n_entry::first(), nullptr);
}

TEST(n_entryTest, NumberValueOfVariables)
{
    Recording recording;
    XLscope node;
    initScope(&node);
    EXPECT_EQ(XLnumberValue("xlNumberTestUnknown", &node), 0.0f);
    EXPECT_NE(lookupVariable(&node, "xlNumberTestUnknown", 0), nullptr); // made on the way
    lookupVariable(globalScope(), "xlNumberTestG", -1)->values[0] = 2.5f;
    EXPECT_EQ(XLnumberValue("xlNumberTestG", &node), 2.5f);
    EXPECT_EQ(XLnumberValue("xlNumberTestG", nullptr), 2.5f);
    setDefinitionText(&node, "defined", "1 + 2");
    EXPECT_EQ(XLnumberValue("defined", &node), 7.0f); // evaluated: the test evaluator answers the length
    // With the evaluator gone a defined variable counts as 0 instead of failing.
    XLinstallTextRunners({});
    EXPECT_EQ(XLnumberValue("defined", &node), 0.0f);
    deleteVariable(globalScope(), "xlNumberTestG");
    destroyScope(&node);
}
