/*
 * Checks the registry that keeps one core source for each file URL and can also find it through a
 * second URL, the alias. Each test opens a RegistryScope, since only one registry may exist at a
 * time, and fills it with real files from a scratch folder or with fakes that carry little more
 * than a URL. Lookups go through findOrCreate, and comparing the returned pointers shows whether
 * an existing entry was found. Projects take another path: the registry hands their URL to an
 * installed opener and registers the source it answers.
 */
#include "MediaTestSupport.h"

#include "TestScratch.h"

#include <Foundation/Exception.h>

#include <gtest/gtest.h>

using namespace loop;
using lwtest::url;

namespace
{

// A source with a URL that can change, which tells when it is destroyed.
class FakeSource : public IMediaSource
{
public:
    FakeSource(CURLRef u, bool* destroyed = nullptr)
        : m_url(std::move(u))
        , m_destroyed(destroyed)
    {
    }
    ~FakeSource() noexcept(false) override
    {
        // The flag belongs to the test and must outlive the source; sources made without one pass
        // null and report nothing.
        if (m_destroyed)
            *m_destroyed = true;
    }
    double lengthInBeats() override { return 0; }
    CURLRef getURL() override { return m_url; }
    // Changes only the source's own URL. The registry is not told and keeps its old key, which the
    // test of removal by object makes use of.
    void setURL(const CURLRef& u) override { m_url = u; }
    void rename(const CURLRef& u) override { m_url = u; }
    void setUserWord(std::uint32_t) override { }
    void noop() override { }
    void setDontCache(bool) override { }
    bool dontCache() override { return false; }
    std::int32_t mediaSourceType() override { return kAudioMediaSource; }
    bool isOffline() override { return false; }
    bool setOffline(bool) override { return false; }
    bool isAudioBeingExtracted() override { return false; }
    void reload() override { }

private:
    CURLRef m_url;
    bool* m_destroyed;
};

IMediaSourceRef fake(const std::string& u, bool* destroyed = nullptr)
{
    return IMediaSourceRef(new FakeSource(url(u), destroyed));
}

// Lists the entries in the registry's order, but reads each source's current URL, not the stored
// key. The two differ after a setURL that the registry did not see.
std::vector<std::string> keys(const CMediaManager& registry)
{
    std::vector<std::string> out;
    for (auto it = registry.begin(); it != registry.end(); ++it)
        out.push_back(lwtest::textOf(CMediaManager::entrySource(it)->getURL()->getString(false)));
    return out;
}

} // namespace

TEST(MediaRegistry, OneCoreSourcePerFileFoundAlsoThroughItsSecondURL)
{
    mediatest::RegistryScope scope;
    CMediaManager& registry = *scope.registry;
    lwtest::ScratchDir dir;
    const std::string path = (dir / "Kick.wav").string();
    mediatest::makeSine(path, 0.1);
    // Nothing is ever written at this path, so the later lookup by it can only succeed through the
    // alias.
    const CURLRef requested = lwtest::fileURL((dir / "old place" / "Kick.wav").string());

    const IMediaSourceRef first = registry.findOrCreate(mediatest::fileURL(path), requested, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(registry.findOrCreate(mediatest::fileURL(path), {}, false).get(), first.get());
    EXPECT_EQ(registry.findOrCreate(requested, {}, false).get(), first.get());
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_TRUE(registry.isRegisteredAlias(requested));
    // The URL an entry is registered under is its key and does not count as an alias.
    EXPECT_FALSE(registry.isRegisteredAlias(mediatest::fileURL(path)));

    // A missing file raises the file layer's error and registers nothing.
    EXPECT_THROW(registry.findOrCreate(mediatest::fileURL((dir / "none.wav").string()), {}, false),
        rurize::CException);
    EXPECT_EQ(registry.size(), 1u);
}

// The order is that of the character codes: B comes before K, and K before k. Of two texts where
// one begins the other, the shorter comes first, so the trailing slash makes a separate key.
TEST(MediaRegistry, KeysCompareAsLiteralCaseSensitiveText)
{
    mediatest::RegistryScope scope;
    CMediaManager& registry = *scope.registry;
    for (const char* u :
        { "file:///a/Kick.wav", "file:///a/kick.wav", "file:///a/Kick.wav/", "file:///a/B.wav" })
        registry.add(fake(u));
    EXPECT_EQ(keys(registry),
        (std::vector<std::string> {
            "file:///a/B.wav", "file:///a/Kick.wav", "file:///a/Kick.wav/", "file:///a/kick.wav" }));
}

TEST(MediaRegistry, AddKeepsTheFirstSourceAndRefusesAnotherEntrysSecondURL)
{
    mediatest::RegistryScope scope;
    CMediaManager& registry = *scope.registry;
    lwtest::ScratchDir dir;
    const std::string path = (dir / "Snare.wav").string();
    mediatest::makeSine(path, 0.1);
    const IMediaSourceRef registered
        = registry.findOrCreate(mediatest::fileURL(path), url("file:///moved/Snare.wav"), false);

    // Another object with the same URL as the registered one. Adding it raises nothing and changes
    // nothing: the lookup still gives the first.
    const IMediaSourceRef second = fake(lwtest::textOf(mediatest::fileURL(path)->getString(false)));
    registry.add(second);
    EXPECT_EQ(registry.findOrCreate(mediatest::fileURL(path), {}, false).get(), registered.get());

    // A URL that is already another entry's alias is refused with an error, unlike a repeated key,
    // because it would lead to two different sources.
    lwtest::expectFailure([&] { registry.add(fake("file:///moved/Snare.wav")); }, 1,
        "can't add source, one exists with that url");
    EXPECT_EQ(registry.size(), 1u);
    lwtest::expectFailure([&] { registry.remove({}); }, 1, "AudioSource is NULL");
}

TEST(MediaRegistry, RemoveFindsARenamedSourceByObjectAndRenameRekeys)
{
    mediatest::RegistryScope scope;
    CMediaManager& registry = *scope.registry;
    const IMediaSourceRef a = fake("file:///a/A.wav");
    const IMediaSourceRef b = fake("file:///a/B.wav");
    registry.add(a);
    registry.add(b);

    a->setURL(url("file:///elsewhere/A.wav")); // changed behind the registry's back
    // The key no longer matches the source's URL, so the entry has to be found by comparing the
    // objects.
    registry.remove(a);
    EXPECT_EQ(keys(registry), std::vector<std::string> { "file:///a/B.wav" });
    registry.remove(a); // neither key nor object: nothing happens
    EXPECT_EQ(registry.size(), 1u);

    registry.rename(b, url("file:///b/B2.wav"));
    EXPECT_EQ(keys(registry), std::vector<std::string> { "file:///b/B2.wav" });
    // No such file exists, so the result must come from the new key. The listing above also shows
    // that rename changed the URL of the source itself.
    EXPECT_EQ(registry.findOrCreate(url("file:///b/B2.wav"), {}, false).get(), b.get());
}

TEST(MediaRegistry, OnlyOneRegistryAtATimeAndRemovedSourcesDieWithTheirLastReference)
{
    // Declared outside the block because the source writes to it while the block is being left.
    bool destroyed = false;
    {
        mediatest::RegistryScope scope;
        EXPECT_EQ(gCMediaManager, scope.registry.get());
        lwtest::expectFailure([] { CMediaManagerRef another(new CMediaManager()); }, 1,
            "OI OI OI! CAN'T SET ANOTHER GLOBAL CMEDIAMANAGER");
        // The refused second registry must leave the global pointer on the first.
        EXPECT_EQ(gCMediaManager, scope.registry.get());

        IMediaSourceRef source = fake("file:///a/Pruned.wav", &destroyed);
        scope.registry->add(source);
        source.reset();
        EXPECT_FALSE(destroyed); // the registry holds it
        // The registry's reference is the only one left, and the file does not exist, so this
        // returns the registered object and makes the test a holder again.
        const IMediaSourceRef held = scope.registry->findOrCreate(url("file:///a/Pruned.wav"), {}, false);
        scope.registry->remove(held);
        EXPECT_FALSE(destroyed);
    }
    // Locals go in reverse order, so held releases the last reference before the registry itself
    // is destroyed.
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(gCMediaManager, nullptr);
    mediatest::RegistryScope again; // a new one once the first is gone
}

namespace
{

// Answers with a prepared source or raises one of two errors, and notes whether the registry's
// opening flag was set during the call.
struct FakeProjectOpener : IAudioProjectOpener {
    IMediaSourceRef answer;
    bool throwOutOfMemory = false;
    bool throwOther = false;
    bool sawOpeningFlag = false;
    IMediaSourceRef audioSourceOfProject(const CURLRef&) override
    {
        sawOpeningFlag = gCMediaManager->openingAudioProject();
        if (throwOutOfMemory)
            Foundation::Exception(QStringLiteral("Out of Memory"), QString()).raise();
        if (throwOther)
            Foundation::Exception(QStringLiteral("NSGenericException"), QStringLiteral("broken")).raise();
        return answer;
    }
};

} // namespace

TEST(MediaRegistry, AudioProjectsOpenThroughTheInstalledOpener)
{
    mediatest::RegistryScope scope;
    CMediaManager& registry = *scope.registry;
    lwtest::ScratchDir dir;
    std::filesystem::create_directories(dir / "Song.qzap");
    const CURLRef project = lwtest::fileURL((dir / "Song.qzap").string(), true);

    // Without an opener a project gives an empty reference and raises nothing.
    EXPECT_FALSE(registry.findOrCreate(project, {}, false)); // no project document type
    FakeProjectOpener opener;
    InstallAudioProjectOpener(&opener);
    // An ordinary exception from the opener is swallowed and becomes an empty result, while one
    // named "Out of Memory" passes through to the caller.
    opener.throwOther = true;
    EXPECT_FALSE(registry.loadAudioProject(project));
    opener.throwOther = false;
    opener.throwOutOfMemory = true;
    EXPECT_THROW(registry.loadAudioProject(project), Foundation::Exception);
    // The flag must be cleared even when an exception leaves the call, or the registry would go on
    // believing that a project is opening.
    EXPECT_FALSE(registry.openingAudioProject());
    opener.throwOutOfMemory = false;

    // The project's URL was made as a directory and ends in a slash, so appending the name gives a
    // file inside the package.
    opener.answer = fake(lwtest::textOf(project->getString(false)) + "Multichannel.aif");
    const CURLRef alias = lwtest::fileURL((dir / "Elsewhere").string(), true);
    const IMediaSourceRef source = registry.findOrCreate(project, alias, false);
    // The opener is taken out before the lookups below, so they can only be answered from the
    // registry.
    InstallAudioProjectOpener(nullptr);
    EXPECT_TRUE(opener.sawOpeningFlag);
    EXPECT_FALSE(registry.openingAudioProject());
    ASSERT_EQ(source.get(), opener.answer.get());
    // Keyed by the source's own URL, found again under the alias extended by its last component.
    EXPECT_EQ(registry.findOrCreate(source->getURL(), {}, false).get(), source.get());
    EXPECT_TRUE(
        registry.isRegisteredAlias(lwtest::fileURL((dir / "Elsewhere" / "Multichannel.aif").string())));
}
