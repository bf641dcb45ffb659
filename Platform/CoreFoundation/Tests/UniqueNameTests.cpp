// The one loop behind every maker of unique names: the first free candidate, a stop at a place
// that refuses every name, and the bound.

#include <CoreFoundation/UniqueName.h>

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{

using uniquename::Look;

TEST(UniqueName, FirstFreeCandidateStopsAtAFailureOrTheBound)
{
    // Each row fixes the exact sequence of names looked at as well as the answer, so a search that
    // returns the right name but looks at one too many still fails.
    const struct {
        const char* what;
        std::set<std::string> taken;
        std::string failsAt; // looking at this name fails
        // Bounds how many names are looked at: with 2, "Take" and "Take 2" are tried and the free
        // "Take 3" is not reached.
        long attempts;
        std::optional<std::string> answer;
        std::vector<std::string> looked;
    } cases[] = {
        { "free at once", {}, "", 5, "Take", { "Take" } },
        { "past the taken ones", { "Take", "Take 2" }, "", 5, "Take 3", { "Take", "Take 2", "Take 3" } },
        { "a failure ends the search", { "Take" }, "Take 2", 5, std::nullopt, { "Take", "Take 2" } },
        { "all tried are taken", { "Take", "Take 2" }, "", 2, std::nullopt, { "Take", "Take 2" } },
        { "no attempts", {}, "", 0, std::nullopt, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> looked;
        const std::optional<std::string> answer = uniquename::firstFree(
            [](long n) { return uniquename::numbered(std::string("Take"), std::string(" "), n); },
            [&](const std::string& name) {
                // Recorded before the verdict, so the name that ends the search, free or failed,
                // is in the list too.
                looked.push_back(name);
                if (name == c.failsAt)
                    return Look::failed;
                return c.taken.count(name) ? Look::taken : Look::free;
            },
            c.attempts);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(looked, c.looked);
    }
}

TEST(UniqueName, NumberedNamesCountFromTwo)
{
    // Number 1 yields the bare name without separator, which is why the search above starts at
    // "Take" and goes on to "Take 2".
    EXPECT_EQ(uniquename::numbered(std::string("port"), std::string("-"), 1), "port");
    EXPECT_EQ(uniquename::numbered(std::string("port"), std::string("-"), 2), "port-2");
    EXPECT_EQ(uniquename::numbered(std::string("port"), std::string("-"), 12), "port-12");
}

TEST(UniqueName, RandomLettersAreLettersAndDigitsAndDiffer)
{
    std::set<std::string> drawn;
    for (int i = 0; i < 50; ++i) {
        const std::string letters = uniquename::randomLetters(12);
        ASSERT_EQ(letters.size(), 12u);
        // The cast is needed because std::isalnum is undefined for negative values other than EOF,
        // and char may be signed.
        for (const char c : letters)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << letters;
        drawn.insert(letters);
    }
    // The set drops repeats, so one name drawn twice would leave 49 entries.
    EXPECT_EQ(drawn.size(), 50u);
    EXPECT_EQ(uniquename::randomLetters(0), "");
}

} // namespace
