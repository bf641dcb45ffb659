// The engine manager with bundles the test makes: the application bundle of this executable and
// the bundle found by identifier, both in a share/loopwright folder beside the executable that
// the suite removes again.

#include "CEngineManager.h"
#include "EngineTestSupport.h"

#include "CException.h"

#include <AudioUnit/Components.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace
{

namespace fs = std::filesystem;

// Builds small bundles on disk and checks what constructing and destroying an engine manager does
// with them. Helpers write an Info.plist and copy a fixture module in as the bundle's code, then
// ask the dynamic loader whether that copy is loaded and what its counters hold. Loaded code and
// registered components belong to the process and outlast a manager, so bundles get unique code
// names and are cleared out between tests. The two bundle folders must exist before the first
// manager is made.
fs::path executable()
{
    return fs::read_symlink("/proc/self/exe");
}

void writeInfo(const fs::path& folder, const std::string& entries)
{
    fs::create_directories(folder);
    std::ofstream(folder / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << entries
        << "</dict></plist>\n";
}

// Nothing is escaped, so neither argument may contain characters special to XML, such as & or <.
std::string key(const std::string& k, const std::string& v)
{
    return "<key>" + k + "</key><string>" + v + "</string>";
}

// A bundle whose executable is a copy of the built module, under a name of its own so that each
// test loads fresh code.
void makeCodeBundle(
    const fs::path& folder, const fs::path& module, const std::string& name, const std::string& extra = {})
{
    writeInfo(folder, key("CFBundleExecutable", name) + extra);
    fs::copy_file(module, folder / name, fs::copy_options::overwrite_existing);
}

// RTLD_NOLOAD yields a handle only if the library is already in the process, so asking never loads
// it. The -1 for an unloaded library differs from both 0 and 1, the counts expected here. The
// symbol must exist, as its address is read unchecked.
int counter(const fs::path& library, const char* symbol)
{
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return -1;
    const int value = *static_cast<int*>(dlsym(handle, symbol));
    dlclose(handle);
    return value;
}

// Each successful dlopen takes a reference, which dlclose gives back so that the question does not
// keep the library loaded.
bool isLoaded(const fs::path& library)
{
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

class CEngineManagerTests : public testing::Test
{
protected:
    static fs::path root() { return executable().parent_path() / "share"; }
    static fs::path mainBundle() { return root() / "loopwright" / executable().filename(); }
    static fs::path fallbackBundle() { return root() / "loopwright" / "EngineManagerTestsFallback"; }

    static void SetUpTestSuite()
    {
        enginetest::useNullDeviceAt44100();
        // Both must exist before the first bundle lookup: the folders are found once.
        fs::create_directories(mainBundle());
        writeInfo(fallbackBundle(), key("CFBundleIdentifier", "com.vardane.sonavexpro.bundle"));
    }
    // The whole share folder beside the executable is deleted, so nothing else may be kept there.
    static void TearDownTestSuite() { fs::remove_all(root()); }

    void SetUp() override
    {
        // Info.plist stays because the fallback bundle is found by the identifier in it, and that
        // file is written only once for the suite.
        for (const fs::path& folder : { mainBundle(), fallbackBundle() })
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().filename() != "Info.plist")
                    fs::remove_all(entry.path());
    }

    // The process id separates runs and the serial separates calls within one, giving names such
    // as effects-1234-1.so.
    static std::string uniqueName(const char* stem)
    {
        static int serial = 0;
        return std::string(stem) + "-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + ".so";
    }
};

TEST_F(CEngineManagerTests, WithoutBundlesItConstructsAndKeepsEnginesInCreationOrder)
{
    loop::IEngineManagerRef manager(loop::CEngineManager::createInstance());
    loop::IEngineRef first = manager->newEngine();
    loop::IEngineRef second = manager->newEngine();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->getRefCount(), 2); // the manager's and ours

    // An empty reference is accepted quietly, unlike an engine the manager does not hold, which
    // throws.
    manager->deleteEngine(loop::IEngineRef());
    loop::IEngineManagerRef other(loop::CEngineManager::createInstance());
    loop::IEngineRef foreign = other->newEngine();
    try {
        manager->deleteEngine(foreign);
        ADD_FAILURE() << "a foreign engine was deleted";
    } catch (const rurize::CException& e) {
        EXPECT_STREQ(e.getMessage(), "deleteEngine: we don't know of this engine.");
    }
    manager->deleteEngine(first);
    EXPECT_EQ(first->getRefCount(), 1);
    // The manager gave up its share in the first call, so the same engine now counts as unknown.
    EXPECT_THROW(manager->deleteEngine(first), rurize::CException);
    manager.reset(); // drops the second engine's share
    EXPECT_EQ(second->getRefCount(), 1);
}

TEST_F(CEngineManagerTests, ComponentBundlesComeFromTheFallbackBundleButTheComponentFileOnlyFromTheMainOne)
{
    const std::string reverbCode = uniqueName("reverb");
    makeCodeBundle(fallbackBundle() / "Sonavex Pro Reverb.component", LW_FIXTURE_COMPONENT, reverbCode);
    const std::string components = "<key>Components</key><array><dict>" + key("type", "aufx")
        + key("subtype", "tqll") + key("manufacturer", "test") + key("name", "Test: Quill")
        + key("entry", "TestComponentEntry") + "</dict></array>";
    const std::string quillCode = uniqueName("quill");
    makeCodeBundle(fallbackBundle() / "Tonequill.component", LW_FIXTURE_COMPONENT, quillCode, components);
    ComponentDescription quill { 'aufx', 'tqll', 'test', 0, 0 };

    // The manager is a temporary, gone by the end of the statement, yet the reverb code is
    // expected to stay loaded.
    loop::IEngineManagerRef(loop::CEngineManager::createInstance());
    EXPECT_TRUE(isLoaded(fallbackBundle() / "Sonavex Pro Reverb.component" / reverbCode));
    // The loaded reverb shows the fallback was searched in this same pass, so a missing quill
    // means its component file was passed over there.
    EXPECT_EQ(FindNextComponent(nullptr, &quill), nullptr); // not taken from the fallback

    makeCodeBundle(mainBundle() / "Tonequill.component", LW_FIXTURE_COMPONENT, quillCode, components);
    loop::IEngineManagerRef(loop::CEngineManager::createInstance());
    Component found = FindNextComponent(nullptr, &quill);
    ASSERT_NE(found, nullptr);
    ComponentInstance instance = nullptr;
    EXPECT_EQ(OpenAComponent(found, &instance), noErr);
    CloseComponent(instance);
    // The registration is process-wide and would otherwise be found by later tests.
    UnregisterComponent(found);
}

TEST_F(CEngineManagerTests, TheEffectsLibraryIsEnteredOnceAndLeftOnce)
{
    struct Case {
        const char* module;
        int entersAtConstruction;
    };
    // The first module is entered once during construction and the second not at all, but both
    // must be left exactly once.
    for (const Case c : { Case { LW_FIXTURE_EFFECTS, 1 }, Case { LW_FIXTURE_EFFECTS_EXIT, 0 } }) {
        // Empties the folders by hand, since both cases run in one test and use the same bundle
        // name.
        SetUp();
        const std::string code = uniqueName("effects");
        makeCodeBundle(mainBundle() / "ODRA.bundle", c.module, code);
        const fs::path library = mainBundle() / "ODRA.bundle" / code;
        {
            loop::IEngineManagerRef manager(loop::CEngineManager::createInstance());
            loop::IEngineRef engine = manager->newEngine();
            EXPECT_EQ(counter(library, "effectsLibraryEnterCalls"), c.entersAtConstruction) << c.module;
            EXPECT_EQ(counter(library, "effectsLibraryExitCalls"), 0);
        }
        EXPECT_EQ(counter(library, "effectsLibraryEnterCalls"), c.entersAtConstruction);
        EXPECT_EQ(counter(library, "effectsLibraryExitCalls"), 1) << c.module;
    }
}

TEST_F(CEngineManagerTests, AnExecutableThatCannotLoadEndsConstruction)
{
    // The next SetUp must remove this bundle, or any manager made later in the suite would fail to
    // construct as well.
    writeInfo(mainBundle() / "Sonavex Pro Autofilter.component", key("CFBundleExecutable", "broken.so"));
    std::ofstream(mainBundle() / "Sonavex Pro Autofilter.component" / "broken.so") << "not a shared object";
    try {
        loop::IEngineManagerRef manager(loop::CEngineManager::createInstance());
        ADD_FAILURE() << "constructed";
    } catch (const rurize::CException& e) {
        EXPECT_STREQ(e.getMessage(), "CFBundleLoadExecutable failed with -43");
        EXPECT_EQ(e.getType(), 1);
    }
}

} // namespace
