// Transformers registered by name: lookup, replacement, removal, and lookups racing registrations.

#include <Foundation/ValueTransformer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Foundation::ValueTransformer;

namespace
{

// Appends a fixed suffix to the text it is given, so a result tells which registered instance
// produced it. The tests put such transformers into a registry shared by the whole process, where
// setting a name again replaces its entry and setting null removes it. Entries outlive a test, so
// each test uses its own name and removes it at the end.
class Suffix final : public ValueTransformer
{
public:
    explicit Suffix(QString suffix)
        : m_suffix(std::move(suffix))
    {
    }
    QVariant transformedValue(const QVariant& value) const override { return value.toString() + m_suffix; }

private:
    QString m_suffix;
};

} // namespace

TEST(ValueTransformer, RegistryFindsReplacesAndRemovesByName)
{
    const QString name = QStringLiteral("SuffixTransformer");
    EXPECT_FALSE(ValueTransformer::valueTransformerForName(name));

    auto first = std::make_shared<Suffix>(QStringLiteral("-1"));
    ValueTransformer::setValueTransformer(first, name);
    EXPECT_EQ(ValueTransformer::valueTransformerForName(name), first);
    EXPECT_EQ(ValueTransformer::valueTransformerForName(name)->transformedValue(QStringLiteral("a")),
        QStringLiteral("a-1"));
    EXPECT_FALSE(
        ValueTransformer::valueTransformerForName(QStringLiteral("suffixtransformer"))); // exact names

    std::weak_ptr<Suffix> replaced = first;
    // Leaves the registry as the only owner, so replacing the entry must destroy the first
    // transformer.
    first.reset();
    ValueTransformer::setValueTransformer(std::make_shared<Suffix>(QStringLiteral("-2")), name);
    EXPECT_TRUE(replaced.expired()); // the registry let go of the one it replaced
    EXPECT_EQ(ValueTransformer::valueTransformerForName(name)->transformedValue(QStringLiteral("a")),
        QStringLiteral("a-2"));
    EXPECT_TRUE(ValueTransformer::valueTransformerNames().contains(name));

    ValueTransformer::setValueTransformer(nullptr, name);
    EXPECT_FALSE(ValueTransformer::valueTransformerForName(name));
    EXPECT_FALSE(ValueTransformer::valueTransformerNames().contains(name));
    ValueTransformer::setValueTransformer(nullptr, name); // removing an absent name: nothing
    EXPECT_FALSE(ValueTransformer::valueTransformerForName(name));
}

TEST(ValueTransformer, LookupsWhileAnotherThreadRegistersSeeWholeTransformers)
{
    const QString name = QStringLiteral("RacedTransformer");
    // Registered before the writer starts, so a lookup that finds nothing is an error from the
    // first pass on.
    ValueTransformer::setValueTransformer(std::make_shared<Suffix>(QStringLiteral("!")), name);
    std::atomic<bool> stop { false };
    // Every replacement has the same suffix, so "x!" is the right answer whichever instance a
    // lookup gets.
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i)
            ValueTransformer::setValueTransformer(std::make_shared<Suffix>(QStringLiteral("!")), name);
        stop = true;
    });
    while (!stop) {
        // The local shared pointer keeps this transformer alive even if the writer replaces it
        // before the next line runs.
        const auto transformer = ValueTransformer::valueTransformerForName(name);
        ASSERT_TRUE(transformer);
        ASSERT_EQ(transformer->transformedValue(QStringLiteral("x")), QStringLiteral("x!"));
    }
    writer.join();
    // Comes after the join, because a writer still running could register the name again.
    ValueTransformer::setValueTransformer(nullptr, name);
}
