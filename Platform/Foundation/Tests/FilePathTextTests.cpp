// Paths as QString and QUrl keep names that are not UTF-8 byte for byte, through the CF URL bridge
// too, and every other path keeps the URL Qt makes.

#include <Foundation/FilePathText.h>

#include <CoreFoundation/CFScoped.h>
#include <Foundation/Bridge.h>

#include <CoreFoundation/CFURL.h>

#include <TestScratch.h>

#include <gtest/gtest.h>

#include <fstream>

namespace
{

const QByteArray kPaths[] = {
    QByteArrayLiteral("/m/Caf\xe9.aif"),
    QByteArrayLiteral("/m/Dossi\xe9r/Loop 1.wav"),
    QByteArrayLiteral("/m/100% a:b;c#d?.aif"),
    QByteArrayLiteral("/m/Caf\xc3\xa9/\xe9\xc3\xa9.caf"),
};

QByteArray bytesOfCFURL(CFURLRef url)
{
    UInt8 buffer[4096];
    if (!url || !CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer))
        return {};
    return QByteArray(reinterpret_cast<const char*>(buffer));
}

TEST(FilePathText, BytesSurviveStringsURLsAndTheCFBridge)
{
    for (const QByteArray& bytes : kPaths) {
        SCOPED_TRACE(bytes.toStdString());
        const QString path = Foundation::pathOfFileSystemBytes(bytes);
        EXPECT_EQ(Foundation::fileSystemBytesOfPath(path), bytes);

        const QUrl url = Foundation::fileURLOfPath(path);
        EXPECT_TRUE(url.isValid());
        EXPECT_TRUE(url.isLocalFile());
        EXPECT_EQ(Foundation::pathOfFileURL(url), path);
        const CFScoped<CFURLRef> core(Foundation::createCFURL(url));
        EXPECT_EQ(bytesOfCFURL(core.get()), bytes);

        const CFScoped<CFURLRef> fromCore(CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(bytes.constData()), bytes.size(), false));
        EXPECT_EQ(Foundation::pathOfFileURL(Foundation::toQUrl(fromCore.get())), path);

        const QByteArray text = Foundation::fileURLTextOfPath(path);
        EXPECT_TRUE(QString::fromUtf8(text).toUtf8() == text) << text.toStdString();
        EXPECT_EQ(Foundation::pathOfFileURLText(text), path);
    }
}

TEST(FilePathText, UTF8PathsKeepQtsOwnURLsAndNamesShowReplaced)
{
    const QString plain = QStringLiteral("/m/Caf\u00e9 %1.aif");
    EXPECT_EQ(Foundation::fileURLOfPath(plain), QUrl::fromLocalFile(plain));
    EXPECT_EQ(Foundation::pathOfFileURL(QUrl::fromLocalFile(plain)), plain);
    EXPECT_EQ(Foundation::pathOfFileURL(QUrl(QStringLiteral("name.aif"))), QString());
    EXPECT_EQ(Foundation::displayedPath(plain), plain);

    const QString odd = Foundation::pathOfFileSystemBytes("Caf\xe9.aif");
    EXPECT_EQ(Foundation::displayedPath(odd), QStringLiteral("Caf\ufffd.aif"));
    EXPECT_NE(odd, Foundation::displayedPath(odd));
    EXPECT_TRUE(Foundation::pathOfFileURLText("http://host/a").isNull());
}

// A file view shows a name that is not UTF-8 with U+FFFD; the path it hands back finds the file by
// its own bytes, unless two names show alike.
TEST(FilePathText, AShownPathFindsTheNameItShows)
{
    lwtest::ScratchDir scratch;
    const std::string root = scratch.path().string();
    std::filesystem::create_directory(root + "/Dossi\xe9r");
    std::ofstream(root + "/Dossi\xe9r/Caf\xe9.aif") << "x";
    std::ofstream(root + "/Dossi\xe9r/a\xe8") << "x";
    std::ofstream(root + "/Dossi\xe9r/a\xe9") << "x";

    const QByteArray file = QByteArray::fromStdString(root + "/Dossi\xe9r/Caf\xe9.aif");
    const QString shown = Foundation::displayedPath(Foundation::pathOfFileSystemBytes(file));
    ASSERT_TRUE(shown.contains(QChar(0xFFFD)));
    EXPECT_EQ(Foundation::fileSystemBytesOfPath(Foundation::pathOfShownPath(shown)), file);
    // A new name typed into a save panel keeps its own spelling under the found folder.
    EXPECT_EQ(Foundation::fileSystemBytesOfPath(Foundation::pathOfShownPath(
                  shown.left(shown.lastIndexOf(QLatin1Char('/'))) + QStringLiteral("/New.aif"))),
        QByteArray::fromStdString(root + "/Dossi\xe9r/New.aif"));
    // Two names that show alike: no guess.
    const QString twin = QString::fromStdString(root) + QStringLiteral("/Dossi\ufffdr/a\ufffd");
    EXPECT_EQ(Foundation::fileSystemBytesOfPath(Foundation::pathOfShownPath(twin)),
        QByteArray::fromStdString(root + "/Dossi\xe9r/") + QStringLiteral("a\ufffd").toUtf8());
    // A path with nothing replaced is left alone.
    EXPECT_EQ(
        Foundation::pathOfShownPath(QStringLiteral("/m/Caf\u00e9.aif")), QStringLiteral("/m/Caf\u00e9.aif"));
}

} // namespace
