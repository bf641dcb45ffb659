// Image sequences: splitting names, numbering frames, discovery on folders of frames made by an
// outside tool, the sidecar file (its readers, mode, claimed name) and hostile sidecar values.

#include "CImageSequenceMedia.h"
#include "ImageSequenceMedia.h"

#include "TestScratch.h"
#include "ToolOutput.h"

#include <Foundation/UserDefaults.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// One frame made by the outside tool, copied under every name: discovery reads names only.
void makeFrames(const fs::path& folder, const std::vector<std::string>& names)
{
    // The source frame sits in the same folder as its copies, so no name in the list may be
    // made.dpx: copy_file throws when its target exists.
    const fs::path made = folder / "made.dpx";
    lwtest::commandOutput("convert -size 64x48 xc:red '" + made.string() + "'");
    for (const std::string& name : names)
        fs::copy_file(made, folder / name);
    // Has to go before discovery runs, or it would be one more name in the folder to consider.
    fs::remove(made);
}

// Both ends are included, and the width is a minimum: width 4 turns 7 into 0007, while width 1
// leaves 120 as it is. A last number below the first gives an empty list.
std::vector<std::string> numbered(
    const std::string& prefix, int first, int last, int width, const std::string& ext)
{
    std::vector<std::string> names;
    for (int i = first; i <= last; ++i) {
        std::string number = std::to_string(i);
        // The comparison guards the unsigned subtraction below, which would wrap to a huge count
        // for 120 at width 1.
        if (int(number.size()) < width)
            number.insert(0, std::size_t(width) - number.size(), '0');
        names.push_back(prefix + number + "." + ext);
    }
    return names;
}

// A file that cannot be opened reads as an empty string, so a comparison with a known text also
// shows that the file is still there.
std::string fileText(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The dictionary is handed over directly and the URL names no real file, so the answers can come
// from these values alone.
std::shared_ptr<ImageSequenceMedia> sequenceOf(const QVariantMap& dictionary)
{
    return std::make_shared<ImageSequenceMedia>(QUrl(QStringLiteral("imagesequence:///nowhere")), dictionary);
}

// A sound sequence of frames 1 to 100, from which each test changes only the keys it is about. The
// frame numbers are texts because their length carries the padding: frame 7 becomes
// /frames/shot-0007.dpx.
QVariantMap shotDictionary()
{
    return { { "location", "/frames" }, { "prefix", "shot" }, { "format", "%@-%@" }, { "extension", "dpx" },
        { "firstFrame", "0001" }, { "lastFrame", "0100" } };
}

} // namespace

// The extension is dropped and the name is cut at the last separator, so take_2_0010.iff gives
// take_2 and 0010. A named separator must be present and be followed by digits only: 12a4 is
// refused. An empty separator succeeds even for cover.png, with an empty number, so success alone
// does not prove that a frame number was found.
TEST(ImageSequenceNames, SplitsFileNames)
{
    struct Case {
        const char* name;
        const char* separator;
        bool split;
        const char* prefix;
        const char* number;
    };
    const Case cases[] = {
        { "shot-0001.dpx", "-", true, "shot", "0001" },
        { "take_2_0010.iff", "_", true, "take_2", "0010" },
        { "take_2_0010.iff", "-", false, "", "" },
        { "my shot 0007.tif", " ", true, "my shot", "0007" },
        { "frame.0042.dpx", ".", true, "frame", "0042" },
        { "0001.tga", "", true, "", "0001" },
        { "shot0012.png", "", true, "shot", "0012" },
        { "shot[0001].dpx", "", true, "shot[0001]", "" },
        { "shot-12a4.dpx", "-", false, "shot", "12a4" },
        { "cover.png", "", true, "cover", "" },
        { "9lives.png", "", true, "9live", "s" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at '" + c.separator + "'");
        QString prefix, number;
        EXPECT_EQ(ImageSequenceMedia::getPrefix(
                      &prefix, &number, QString::fromLatin1(c.separator), QString::fromLatin1(c.name)),
            c.split);
        // After a refusal the two output strings are not compared, so the texts in those rows of
        // the table are not checked.
        if (c.split) {
            EXPECT_EQ(prefix, QString::fromLatin1(c.prefix));
            EXPECT_EQ(number, QString::fromLatin1(c.number));
        }
    }
}

// Zeros fill the number up to the smaller width, and beyond the larger one only the last digits
// are kept: 12345 at four digits becomes 2345, while 7 between one and three stays 7.
TEST(ImageSequenceNames, FormatsFrameNumbersBetweenTheWidths)
{
    struct Case {
        unsigned number;
        int minDigits, maxDigits;
        const char* text;
    };
    const Case cases[] = { { 7, 4, 4, "0007" }, { 7, 1, 3, "7" }, { 120, 1, 3, "120" },
        { 12345, 4, 4, "2345" }, { 0, 3, 3, "000" } };
    for (const Case& c : cases)
        EXPECT_EQ(ImageSequenceMedia::formatFrameNumber(c.number, c.minDigits, c.maxDigits),
            QString::fromLatin1(c.text))
            << c.number;
}

// The format comes from the sidecar: only the known forms name a frame, and their text is never
// read as a format.
TEST(ImageSequenceNames, FramesAreNamedOnlyFromKnownFormats)
{
    struct Case {
        const char* format;
        const char* suffix; // null: none
        const char* path; // null: no URL
    };
    // The first and last frame of the base dictionary are four digits wide, hence 0007 throughout.
    // A third placeholder takes the suffix and vanishes when there is none; a fourth is refused
    // even with a suffix at hand.
    const Case cases[] = {
        { "%@-%@", nullptr, "/frames/shot-0007.dpx" },
        { "%@_%@", nullptr, "/frames/shot_0007.dpx" },
        { "%@ %@", nullptr, "/frames/shot 0007.dpx" },
        { "%@.%@", nullptr, "/frames/shot.0007.dpx" },
        { "%@%@", nullptr, "/frames/shot0007.dpx" },
        { "%@[%@]", nullptr, "/frames/shot[0007].dpx" },
        { "%@-%@%@", "_left", "/frames/shot-0007_left.dpx" },
        { "%@-%@%@", nullptr, "/frames/shot-0007.dpx" },
        { "%@%@%@%@", "x", nullptr },
        { "%s", nullptr, nullptr },
        { "%@-%@-%n", nullptr, nullptr },
        { "%@/../%@", nullptr, nullptr },
        { "", nullptr, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        QVariantMap dictionary = shotDictionary();
        dictionary.insert("format", QString::fromLatin1(c.format));
        if (c.suffix)
            dictionary.insert("suffix", QString::fromLatin1(c.suffix));
        // Refusal shows as an empty URL, which callers have to check before they open a frame.
        const QUrl url = sequenceOf(dictionary)->fileURLForFrame(7);
        EXPECT_EQ(url.isEmpty(), c.path == nullptr);
        if (c.path) {
            EXPECT_EQ(url.toLocalFile(), QString::fromLatin1(c.path));
        }
    }
    // A prefix or extension of the sidecar may not lead out of the location.
    for (const auto& [key, value] :
        { std::pair { "prefix", "../../etc/x" }, std::pair { "extension", "x/../../y" } }) {
        // The format stays a known one, so the refusal comes from the changed value alone. Joined
        // to /frames, the prefix ../../etc/x would otherwise lead to /etc/x-0007.dpx.
        QVariantMap dictionary = shotDictionary();
        dictionary.insert(key, value);
        EXPECT_TRUE(sequenceOf(dictionary)->fileURLForFrame(7).isEmpty()) << key;
    }
}

// Both ends count, so 1 to 240 is 240 frames and 10 to 10 is one. The result is unsigned, which is
// why a last frame below the first must give 0 and not a wrapped difference. A last frame too
// large for an int yields 2147483647 instead of overflowing. Missing values act like 0 to 0, one
// frame, and plain numbers are accepted as well as texts.
TEST(ImageSequenceSidecar, FrameCountIsZeroWhenTheLastFrameLiesBelowTheFirst)
{
    struct Case {
        QVariant first, last;
        unsigned count;
    };
    const Case cases[]
        = { { "0001", "0240", 240 }, { "0010", "0010", 1 }, { "0100", "0001", 0 }, { "12", "-3", 0 },
              { "1", "99999999999999", 2147483647u }, { QVariant(), QVariant(), 1 }, { 5, 9, 5 } };
    for (const Case& c : cases) {
        QVariantMap dictionary = shotDictionary();
        dictionary.insert("firstFrame", c.first);
        dictionary.insert("lastFrame", c.last);
        EXPECT_EQ(sequenceOf(dictionary)->frameCount(), c.count)
            << c.first.toString().toStdString() << " to " << c.last.toString().toStdString();
    }
}

// Values near a broadcast rate become the exact fraction: 23.98 turns into 24000/1001, about
// 23.976, and 59.95 into 60000/1001, about 59.94. Whole rates such as 25 and 30 stay as they are.
// No value, zero and a negative one fall back to 30000/1001.
TEST(ImageSequenceSidecar, DefaultRateSnapsTheUserDefault)
{
    auto& defaults = Foundation::UserDefaults::standardUserDefaults();
    struct Case {
        QVariant value;
        double rate;
    };
    const Case cases[] = { { 29.97, 30000.0 / 1001 }, { 30.0, 30.0 }, { 23.98, 24000.0 / 1001 },
        { 59.95, 60000.0 / 1001 }, { 25.0, 25.0 }, { QVariant(), 30000.0 / 1001 }, { 0.0, 30000.0 / 1001 },
        { -24.0, 30000.0 / 1001 } };
    for (const Case& c : cases) {
        defaults.setObject(c.value, QStringLiteral("frameRate"));
        EXPECT_DOUBLE_EQ(ImageSequenceMedia::defaultRate(), c.rate) << c.value.toString().toStdString();
    }
    // The user defaults are shared by the whole process, and the last case would leave -24 behind.
    // The next test relies on there being no user value.
    defaults.setObject(QVariant(), QStringLiteral("frameRate"));
}

// Without a user value the rate is the one the Default Values file holds, registered or not.
TEST(ImageSequenceSidecar, DefaultRateFallbackMatchesTheDefaultValues)
{
    // Asked before the installer runs below, so that the answer does not depend on this test's own
    // registration.
    const double fallback = ImageSequenceMedia::defaultRate();
    rurize::InstallImageSequenceMedia();
    const QVariant registered = Foundation::UserDefaults::standardUserDefaults().registeredDefaults().value(
        QStringLiteral("frameRate"));
    ASSERT_TRUE(registered.isValid());
    // The registered number may be a rounded one, so it is snapped before the comparison, as
    // defaultRate does with a user value.
    EXPECT_DOUBLE_EQ(ImageSequenceMedia::snapRate(registered.toDouble()), fallback);
    EXPECT_DOUBLE_EQ(ImageSequenceMedia::defaultRate(), fallback);
}

// Each case goes the whole way: frames on disk, discovery, the sidecar it writes, and a new object
// read back from that sidecar. The fields compared are therefore the stored ones.
TEST(ImageSequenceDiscovery, FindsTheSequenceOfAFolder)
{
    struct Case {
        const char* name;
        std::vector<std::string> files;
        const char* prefix;
        const char* format;
        const char* extension;
        const char* first;
        const char* last;
        std::vector<std::pair<unsigned, const char*>> frames;
    };
    auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // With a gap the sequence ends at the last frame before it, so 1 to 10 and 20 gives 0010. Of
    // two extensions the one of the first name is taken, here a single tif frame. Unpadded names
    // sort as f_1, f_10, f_100, so the last frame, 120, has to be found by number and not by name
    // order.
    const std::vector<Case> cases = {
        { "dash", numbered("shot-", 1, 100, 4, "dpx"), "shot", "%@-%@", "dpx", "0001", "0100",
            { { 7, "shot-0007.dpx" } } },
        { "underscores", { "take_2_0010.iff", "take_2_0011.iff" }, "take_2", "%@_%@", "iff", "0010", "0011",
            {} },
        { "all digits", numbered("", 1, 24, 4, "tga"), "", "%@%@", "tga", "0001", "0024",
            { { 3, "0003.tga" } } },
        { "gap", plus(numbered("frame_", 1, 10, 4, "dpx"), { "frame_0020.dpx" }), "frame", "%@_%@", "dpx",
            "0001", "0010", {} },
        { "first extension wins", plus({ "a_0001.tif" }, numbered("shot_", 1, 3, 4, "dpx")), "a", "%@_%@",
            "tif", "0001", "0001", {} },
        { "widths differ", numbered("f_", 1, 120, 1, "dpx"), "f", "%@_%@", "dpx", "1", "120",
            { { 7, "f_7.dpx" }, { 120, "f_120.dpx" } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sidecars get a folder of their own, so the frame folder holds nothing but frames and no
        // sidecar is left from the case before.
        lwtest::ScratchDir frames, sidecars;
        makeFrames(frames.path(), c.files);
        const QUrl url = ImageSequenceMedia::createImageSequenceURL(
            QUrl::fromLocalFile(QString::fromStdString(frames.path().string())), sidecars.path().string());
        ASSERT_FALSE(url.isEmpty());
        EXPECT_EQ(url.scheme(), "imagesequence");
        const auto sequence = ImageSequenceMedia::initWithURL(url);
        ASSERT_TRUE(sequence);
        EXPECT_EQ(sequence->prefix(), QString::fromLatin1(c.prefix));
        EXPECT_EQ(sequence->format(), QString::fromLatin1(c.format));
        EXPECT_EQ(sequence->pathExtention(), QString::fromLatin1(c.extension));
        EXPECT_EQ(sequence->firstFrame(), QString::fromLatin1(c.first));
        EXPECT_EQ(sequence->lastFrame(), QString::fromLatin1(c.last));
        EXPECT_EQ(sequence->location(), QString::fromStdString(frames.path().string()));
        // Frame numbers are those in the file names, not positions in the sequence. Names are
        // rebuilt with the widths found: f_7.dpx and f_120.dpx come from the same sequence.
        for (const auto& [frame, name] : c.frames)
            EXPECT_EQ(sequence->fileURLForFrame(frame).toLocalFile().toStdString(),
                (frames.path() / name).string());
    }
}

// The display text shows one # for each digit of a padded number, then the first and last frame
// without their zeros. The path form only puts the location in front.
TEST(ImageSequenceDiscovery, CountsAndDisplaysTheFrames)
{
    lwtest::ScratchDir frames, sidecars;
    makeFrames(frames.path(), numbered("shot_", 1, 240, 4, "dpx"));
    const auto sequence = ImageSequenceMedia::initWithURL(ImageSequenceMedia::createImageSequenceURL(
        QUrl::fromLocalFile(QString::fromStdString(frames.path().string())), sidecars.path().string()));
    ASSERT_TRUE(sequence);
    EXPECT_EQ(sequence->frameCount(), 240u);
    EXPECT_EQ(sequence->displayName(), "shot_[####].dpx:1:240");
    EXPECT_EQ(
        sequence->displayPath(), QString::fromStdString(frames.path().string()) + "/shot_[####].dpx:1:240");
}

TEST(ImageSequenceDiscovery, FoldersWithoutASequenceGiveNothing)
{
    lwtest::ScratchDir empty, notes, sidecars;
    // cover.png is an image name without a number, which must not pass for a sequence of one
    // frame.
    makeFrames(notes.path(), { "cover.png", "readme.txt" });
    for (const fs::path& folder : { empty.path(), notes.path(), fs::path("/nonexistent-folder") })
        EXPECT_TRUE(ImageSequenceMedia::createImageSequenceURL(
            QUrl::fromLocalFile(QString::fromStdString(folder.string())), sidecars.path().string())
                        .isEmpty())
            << folder;
    // Only local folders can be searched, so a URL with another scheme gives nothing either.
    EXPECT_TRUE(
        ImageSequenceMedia::createImageSequenceURL(QUrl("http://host/frames"), sidecars.path().string())
            .isEmpty());
    // None of the failed attempts may leave a file behind, not even an empty one that holds a
    // claimed name.
    EXPECT_TRUE(fs::is_empty(sidecars.path()));
}

// Written for this user alone, in the cache folder by default, and readable by other tools.
TEST(ImageSequenceSidecar, IsAPrivatePropertyListOthersRead)
{
    lwtest::ScratchDir frames;
    makeFrames(frames.path(), numbered("shot-", 1, 3, 4, "dpx"));
    const QUrl url = ImageSequenceMedia::createImageSequenceURL(
        QUrl::fromLocalFile(QString::fromStdString(frames.path().string())));
    ASSERT_FALSE(url.isEmpty());
    const std::string path = url.path().toStdString();
    EXPECT_EQ(fs::path(path).parent_path().string(), ImageSequenceMedia::defaultSidecarFolder());
    // Only the start of the name is compared: this folder is not a fresh one, so the number
    // depends on which names are already taken.
    EXPECT_EQ(fs::path(path).filename().string().rfind("ImageSequence-", 0), 0u);
    // Mode 600 lets the owner read and write and gives nobody else access. The line break belongs
    // to the tool's output.
    EXPECT_EQ(lwtest::commandOutput("stat -c %a '" + path + "'"), "600\n");
    EXPECT_NE(lwtest::commandOutput("plistutil -i '" + path + "' -f xml")
                  .find("<string>shot-[####].dpx:1:3</string>"),
        std::string::npos);
    EXPECT_EQ(lwtest::commandOutput(
                  "python3 -c 'import plistlib,sys; d=plistlib.load(open(sys.argv[1],\"rb\")); "
                  "print(d[\"metafile-type\"], d[\"format\"], d[\"firstFrame\"], d[\"lastFrame\"])' '"
                  + path + "'"),
        "imagesequence %@-%@ 0001 0003\n");

    // A setter rewrites the file whole and keeps its mode.
    auto sequence = ImageSequenceMedia::initWithURL(url);
    ASSERT_TRUE(sequence);
    sequence->setFieldOrder(3);
    sequence->setFrameRate(29.97);
    EXPECT_EQ(lwtest::commandOutput("stat -c %a '" + path + "'"), "600\n");
    // Read from disk again, so the values prove what was written and not what the first object
    // remembers. The rate was set as 29.97 and is stored snapped; the 1.0 passed here would come
    // back if none had been stored.
    const auto reread = ImageSequenceMedia::initWithURL(url);
    EXPECT_EQ(reread->fieldOrder(), 3);
    EXPECT_DOUBLE_EQ(reread->frameRate(1.0), 30000.0 / 1001);
}

// A link planted at the next free name is never written through; discovery takes another name.
TEST(ImageSequenceSidecar, PlantedLinkLeavesItsTargetAlone)
{
    lwtest::ScratchDir frames, sidecars, elsewhere;
    makeFrames(frames.path(), numbered("shot-", 1, 3, 4, "dpx"));
    const fs::path target = elsewhere / "precious.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // link is made.
    std::ofstream(target) << "keep me";
    // In an empty folder the first name tried is ImageSequence-1, so the link stands exactly where
    // discovery wants to write, and ImageSequence-2 is the expected way round it.
    fs::create_symlink(target, sidecars / "ImageSequence-1");
    const QUrl url = ImageSequenceMedia::createImageSequenceURL(
        QUrl::fromLocalFile(QString::fromStdString(frames.path().string())), sidecars.path().string());
    ASSERT_FALSE(url.isEmpty());
    EXPECT_EQ(url.path().toStdString(), (sidecars / "ImageSequence-2").string());
    EXPECT_EQ(fileText(target), "keep me");
    EXPECT_TRUE(fs::is_symlink(sidecars / "ImageSequence-1"));

    // A link put in place of the sidecar afterwards is refused too: the save replaces only the
    // file it read.
    auto sequence = ImageSequenceMedia::initWithURL(url);
    ASSERT_TRUE(sequence);
    // The object keeps the URL it was read from, while the entry under that name is now a
    // different one. The save has to notice this and report failure.
    fs::remove(sidecars / "ImageSequence-2");
    fs::create_symlink(target, sidecars / "ImageSequence-2");
    EXPECT_FALSE(sequence->writeFile());
    EXPECT_EQ(fileText(target), "keep me");
}

// The two failures differ. Without a file there is no object at all, whereas a file that does not
// parse gives an object without a dictionary, so callers need to check for both.
TEST(ImageSequenceSidecar, MissingOrUnreadableSidecars)
{
    lwtest::ScratchDir folder;
    EXPECT_EQ(ImageSequenceMedia::initWithURL(
                  QUrl("imagesequence://" + QString::fromStdString((folder / "none").string()))),
        nullptr);
    std::ofstream(folder / "junk") << "not a property list";
    const auto junk = ImageSequenceMedia::initWithURL(
        QUrl("imagesequence://" + QString::fromStdString((folder / "junk").string())));
    ASSERT_TRUE(junk);
    EXPECT_FALSE(junk->dictionary());
    EXPECT_TRUE(junk->location().isNull());
    // Without a dictionary the count is 0, unlike a dictionary that merely lacks both frame
    // numbers, which counts as one frame.
    EXPECT_EQ(junk->frameCount(), 0u);
    EXPECT_TRUE(junk->fileURLForFrame(1).isEmpty());
    // Setters normally rewrite the sidecar. With no dictionary to save this one must leave the
    // file alone, or it would replace contents that were never understood.
    junk->setFieldOrder(2);
    EXPECT_EQ(fileText(folder / "junk"), "not a property list");
}
