// Front-side bundles: resource paths, info keys and string tables through the CF bundles.

#include <Foundation/Bundle.h>

#include <TestFiles.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using Foundation::Bundle;

namespace
{

void writeStrings(const fs::path& file, const char* entries)
{
    std::ofstream(file) << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>)"
                        << entries << "</dict></plist>";
}

// The bundle folders are looked for once, at the first lookup: they are all made before any test.
class BundleFolders : public testing::Environment
{
public:
    static fs::path root()
    {
        return fs::read_symlink("/proc/self/exe").parent_path() / "share" / "loopwright";
    }

    void SetUp() override
    {
        const fs::path kit = root() / "FoundationTestKit";
        fs::create_directories(kit / "Images");
        std::ofstream(kit / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>org.loopwright.test.foundationkit</string>
<key>Count</key><integer>3</integer></dict></plist>)";
        std::ofstream(kit / "Images" / "Tile Pattern.png") << "png";
        writeStrings(kit / "Localizable.strings",
            "<key>none</key><string>keine</string><key>shared</key><string>from the kit</string>");

        // No Info.plist: its identifier comes from the folder name.
        const fs::path other = root() / "OtherKit";
        fs::create_directories(other);
        writeStrings(other / "Localizable.strings", "<key>shared</key><string>from the other kit</string>");
        writeStrings(other / "Menus.strings", "<key>shared</key><string>from its menus</string>");
    }

    void TearDown() override { fs::remove_all(root().parent_path()); }
};

// Only this file's runs make and remove the folders: the other files of the executable run beside
// it at the same time and would remove them under its tests.
const auto* const kBundleFolders
    = lwtest::thisFileRuns(__FILE__) ? testing::AddGlobalTestEnvironment(new BundleFolders) : nullptr;

} // namespace

TEST(Bundle, ResourcesAndStringsOfALibraryBundle)
{
    const fs::path folder = BundleFolders::root() / "FoundationTestKit";
    auto kit = Bundle::bundleWithIdentifier(QStringLiteral("org.loopwright.test.foundationkit"));
    ASSERT_TRUE(kit);
    EXPECT_EQ(kit, Bundle::bundleWithIdentifier(QStringLiteral("org.loopwright.test.foundationkit")));
    EXPECT_EQ(kit->bundleIdentifier(), QStringLiteral("org.loopwright.test.foundationkit"));
    EXPECT_EQ(kit->objectForInfoDictionaryKey(QStringLiteral("Count")).toInt(), 3);
    EXPECT_EQ(kit->infoDictionary().value(QStringLiteral("CFBundleName")).toString(),
        QStringLiteral("FoundationTestKit"));
    EXPECT_EQ(
        kit->pathForResource(QStringLiteral("Tile Pattern"), QStringLiteral("png"), QStringLiteral("Images")),
        QString::fromStdString((folder / "Images" / "Tile Pattern.png").string()));
    EXPECT_TRUE(kit->pathForResource(QStringLiteral("Tile Pattern"), QStringLiteral("png")).isEmpty());
    EXPECT_EQ(kit->localizedStringForKey(QStringLiteral("none")), QStringLiteral("keine"));
    EXPECT_EQ(kit->localizedStringForKey(QStringLiteral("other"), QStringLiteral("fallback")),
        QStringLiteral("fallback"));
    EXPECT_EQ(kit->localizedStringForKey(QStringLiteral("other")), QStringLiteral("other"));

    auto main = Bundle::mainBundle();
    EXPECT_EQ(Bundle::bundleWithIdentifierOrMain(QStringLiteral("org.loopwright.absent")), main);
    EXPECT_TRUE(main->resourcePath().isEmpty()); // tests have no bundle folder of their own
    EXPECT_FALSE(Bundle::bundleWithIdentifier(QStringLiteral("org.loopwright.absent")));
    EXPECT_FALSE(Bundle::bundleWithIdentifier(QStringLiteral("org.loopwright.absent")));
}

// Strings found are remembered per bundle and table, a missing key as missing: the fallback is
// still the one each call gives.
TEST(Bundle, EachBundleAndTableAnswersItsOwnStringsOnEveryLookup)
{
    const auto kit = Bundle::bundleWithIdentifier(QStringLiteral("org.loopwright.test.foundationkit"));
    const auto other = Bundle::bundleWithIdentifier(QStringLiteral("org.loopwright.OtherKit"));
    ASSERT_TRUE(kit);
    ASSERT_TRUE(other);
    struct Case {
        const Bundle* bundle;
        const char* key;
        const char* value;
        const char* table;
        const char* expected;
    } cases[] = {
        { kit.get(), "shared", "", "", "from the kit" },
        { other.get(), "shared", "", "", "from the other kit" },
        { other.get(), "shared", "", "Localizable", "from the other kit" },
        { other.get(), "shared", "", "Menus", "from its menus" },
        { other.get(), "none", "", "", "none" },
        { other.get(), "none", "fallback", "", "fallback" },
        { other.get(), "none", "", "Menus", "none" },
        { kit.get(), "none", "", "", "keine" },
        { kit.get(), "shared", "", "No Such Table", "shared" },
        { kit.get(), "shared", "fallback", "No Such Table", "fallback" },
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << round << " " << c.key << " " << c.value << " " << c.table);
            EXPECT_EQ(c.bundle->localizedStringForKey(
                          QString::fromUtf8(c.key), QString::fromUtf8(c.value), QString::fromUtf8(c.table)),
                QString::fromUtf8(c.expected));
        }
    }
}

// A path found is remembered per name, type and folder, but answered only while its file is
// there; a resource that appears later, or comes back, is found.
TEST(Bundle, RepeatedPathLookupsFollowTheFiles)
{
    const fs::path folder = BundleFolders::root() / "FoundationTestKit";
    const auto kit = Bundle::bundleWithIdentifier(QStringLiteral("org.loopwright.test.foundationkit"));
    ASSERT_TRUE(kit);
    const QString name = QStringLiteral("Comes And Goes");
    const fs::path png = folder / "Comes And Goes.png";
    const fs::path form = folder / "Comes And Goes.ui";
    const fs::path inImages = folder / "Images" / "Comes And Goes.png";
    const auto path = [](const fs::path& p) { return QString::fromStdString(p.string()); };
    const struct Step {
        std::vector<fs::path> present;
        QString png, nib, images;
    } steps[] = {
        { {}, {}, {}, {} },
        { { png }, path(png), {}, {} },
        { { png, form, inImages }, path(png), path(form), path(inImages) },
        { { form }, {}, path(form), {} },
        { { png, inImages }, path(png), {}, path(inImages) },
    };
    for (const Step& step : steps) {
        for (const fs::path& file : { png, form, inImages })
            fs::remove(file);
        for (const fs::path& file : step.present)
            std::ofstream(file) << "x";
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(kit->pathForResource(name, QStringLiteral("png")), step.png);
            EXPECT_EQ(kit->pathForResource(name, QStringLiteral("nib")), step.nib);
            EXPECT_EQ(
                kit->pathForResource(name, QStringLiteral("png"), QStringLiteral("Images")), step.images);
        }
    }
}
