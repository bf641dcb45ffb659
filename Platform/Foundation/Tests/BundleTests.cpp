// Front-side bundles: resource paths, info keys and string tables through the CF bundles.

#include <Foundation/Bundle.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using Foundation::Bundle;

TEST(Bundle, ResourcesAndStringsOfALibraryBundle)
{
    const fs::path root = fs::read_symlink("/proc/self/exe").parent_path() / "share" / "loopwright";
    const fs::path folder = root / "FoundationTestKit";
    fs::create_directories(folder / "Images");
    std::ofstream(folder / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>org.loopwright.test.foundationkit</string>
<key>Count</key><integer>3</integer></dict></plist>)";
    std::ofstream(folder / "Images" / "Tile Pattern.png") << "png";
    std::ofstream(folder / "Localizable.strings") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>none</key><string>keine</string></dict></plist>)";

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
    fs::remove_all(root.parent_path());
}
