// Keyed archives of timeline markers: round trips, what other readers see, archives made by hand
// (older ones, and ones with values that do not fit).

#include "MarkerTestSupport.h"
#include "TimelineMarker.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include <fstream>

using loop::kBeatsMarkerUnit;
using loop::kSampleMarkerUnit;
using loop::kSecondsMarkerUnit;

namespace
{

// One half-transparent pixel at (1, 1) in an otherwise opaque 3 by 2 image makes a lost alpha
// channel, a swapped width and height or a shifted row show up when images are compared.
AppKit::Image picture()
{
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(qRgba(10, 20, 30, 255));
    image.setPixel(1, 1, qRgba(200, 100, 0, 128));
    return AppKit::Image(image);
}

// Gives null when the root object is of another class, so callers must assert the result before
// using it.
std::shared_ptr<TimelineMarker> decoded(const QByteArray& data)
{
    return std::dynamic_pointer_cast<TimelineMarker>(
        Foundation::KeyedUnarchiver::unarchiveObjectWithData(data));
}

// A file that cannot be opened reads as empty data, so the failure shows up later, when nothing is
// decoded.
QByteArray readFile(const std::filesystem::path& path)
{
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The stream is a temporary that closes at the end of the statement, so the data is flushed before
// another program opens the file. Binary mode keeps the bytes from being translated as text.
void writeFile(const std::filesystem::path& path, const QByteArray& data)
{
    std::ofstream(path, std::ios::binary).write(data.constData(), data.size());
}

} // namespace

TEST(TimelineMarkerArchive, EveryUnitRoundTrips)
{
    FakeMarkerContainer container;
    // 0 stands for a marker whose unit has not been set; its raw position must survive the archive
    // just like the others.
    const std::uint8_t units[] = { 0, kSecondsMarkerUnit, kBeatsMarkerUnit, kSampleMarkerUnit };
    for (const std::uint8_t unit : units) {
        SCOPED_TRACE(int(unit));
        auto marker = std::make_shared<TimelineMarker>(std::uint8_t(8));
        marker->setMarkerUnit(unit);
        // The container comes before the position because a sample marker gets its frame count
        // through the container's mapper: 1.5 s at 44100 Hz is the 66150 frames expected below.
        marker->setMarkerContainer(&container);
        marker->setPosition(1.5);
        marker->setDuration(0.75);
        marker->setTitle(QStringLiteral("Intro ♪"));
        marker->setComment(QStringLiteral("from the top"));
        marker->setLinkURL(QUrl(QStringLiteral("https://example.org/notes?part=1")));
        marker->setLinkURLTitle(QStringLiteral("Notes"));
        marker->setImage(picture());
        marker->setImageVideoPosition(4.25);
        marker->setMarksPodcastChapter(true);

        const auto back = decoded(Foundation::KeyedArchiver::archivedDataWithRootObject(marker));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->markerType(), 8);
        EXPECT_EQ(back->markerUnit(), unit);
        EXPECT_EQ(back->position(), 1.5);
        EXPECT_EQ(back->duration(), 0.75);
        EXPECT_EQ(back->title(), marker->title());
        EXPECT_EQ(back->comment(), marker->comment());
        EXPECT_EQ(back->linkURL(), marker->linkURL());
        EXPECT_EQ(back->linkURLTitle(), QStringLiteral("Notes"));
        // The type was not set by hand: setImage() switches the marker to this type, and the
        // archive has to carry that too.
        EXPECT_EQ(back->imageType(), TimelineMarker::kOtherImageType);
        // QImage equality also looks at the pixel format, and a decoded picture may come back in
        // another one, so the decoded side is converted to the format of the original first.
        EXPECT_EQ(
            back->imageOtherImage().picture().convertToFormat(QImage::Format_ARGB32), picture().picture());
        EXPECT_EQ(back->imageVideoPosition(), 4.25);
        EXPECT_TRUE(back->marksPodcastChapter());
        // The container is not part of the archive; a decoded marker has none until its new owner
        // sets one.
        EXPECT_EQ(back->markerContainer(), nullptr);
        if (unit == kSampleMarkerUnit) { // kept as archived although no mapper converts yet
            EXPECT_EQ(back->positionInFrames(), 66150);
        }
    }
    // Delivers what setImageVideoPosition() queued, so that it does not spill into the next test.
    QCoreApplication::processEvents();
}

TEST(TimelineMarkerArchive, OtherReadersSeeTheKeys)
{
    FakeMarkerContainer container;
    auto beats = std::make_shared<TimelineMarker>(std::uint8_t(0));
    beats->setMarkerUnit(kBeatsMarkerUnit);
    beats->setMarkerContainer(&container);
    beats->setPosition(3.0);
    auto samples = std::make_shared<TimelineMarker>(std::uint8_t(7));
    samples->setMarkerUnit(kSampleMarkerUnit);
    samples->setMarkerContainer(&container);
    // Allowed because the unit is already samples. With the container in place, 66150 / 44100 also
    // gives the position of 1.5 that the script checks.
    samples->setPositionInFrames(66150);
    samples->setTitle(QStringLiteral("Sync"));
    samples->setImageOtherImage(picture());
    // The escaped space must reach the archive as %20; the script compares the URL's text exactly.
    samples->setLinkURL(QUrl(QStringLiteral("file:///loops/a%20b.aif")));

    lwtest::ScratchDir scratch;
    // The order of the list matters: the script unpacks the array as beats first, samples second.
    writeFile(scratch / "markers.archive",
        Foundation::KeyedArchiver::archivedDataWithRootValue(
            QVariantList { QVariant::fromValue<Foundation::ObjectRef>(beats),
                QVariant::fromValue<Foundation::ObjectRef>(samples) }));

    const std::string archive = (scratch / "markers.archive").string();
    // plistutil and Python's plistlib parse the file without the framework's own decoder, so an
    // error made the same way in encoding and decoding cannot hide here.
    const std::string xml = lwtest::commandOutput("plistutil -f xml -i '" + archive + "' -o -");
    EXPECT_NE(xml.find("<key>position in frames</key>"), std::string::npos);
    EXPECT_NE(xml.find("<string>TimelineMarker</string>"), std::string::npos);

    // In a keyed archive, references are UIDs that index into $objects, which get() follows. The
    // frame key must be absent, not zero, for a marker in beats. A failed assert ends the script
    // before it prints, so the comparison with "ok" below covers all of its checks.
    std::ofstream(scratch / "check.py") << R"PY(
import plistlib, sys
a = plistlib.load(open(sys.argv[1], 'rb'))
objs = a['$objects']
def get(u): return objs[u.data]
def cls(o): return get(o['$class'])['$classname']
beats, samples = [get(u) for u in get(a['$top']['root'])['NS.objects']]
assert cls(beats) == 'TimelineMarker'
assert 'position in frames' not in beats
assert beats['marker unit'] == 2 and beats['position'] == 3.0 and beats['marker type'] == 0
assert beats['image type'] == 2 and beats['marks podcast chapter'] is False
assert samples['position in frames'] == 66150 and samples['position'] == 1.5
assert samples['marker type'] == 7 and get(samples['title']) == 'Sync'
image = get(samples['image other image'])
assert cls(image) == 'NSImage' and image['PNG representation'][:4] == b'\x89PNG'
link = get(samples['link url'])
assert cls(link) == 'NSURL' and get(link['NS.relative']) == 'file:///loops/a%20b.aif'
print('ok')
)PY";
    EXPECT_EQ(
        lwtest::commandOutput("/usr/bin/python3 '" + (scratch / "check.py").string() + "' '" + archive + "'"),
        "ok\n");
}

TEST(TimelineMarkerArchive, ArchivesMadeByHandAreReadAndBadValuesSkipped)
{
    lwtest::ScratchDir scratch;
    // UID(n) is an index into objs: 2 to 5 are the markers, 6 is the number 17, 7 a bare string, 8
    // an image with broken PNG data and 9 that image's class. UID(0) is the null object. Inserting
    // an entry anywhere but at the end shifts these numbers.
    std::ofstream(scratch / "make.py") << R"PY(
import plistlib, sys
from plistlib import UID
marker = {'$classname': 'TimelineMarker', '$classes': ['TimelineMarker', 'NSObject']}
objs = ['$null', marker,
        {'$class': UID(1), 'marker type': 1, 'title': UID(0), 'marker unit': 2, 'position': 4.0},
        {'$class': UID(1), 'marker type': 7, 'marker unit': 3, 'position': 1.0, 'position in frames': 44100,
         'duration': 0.0},
        {'$class': UID(1), 'marker type': 300, 'title': UID(6), 'link url': UID(7), 'marker unit': 2,
         'position': 3.0, 'position in frames': 99, 'duration': float('inf'), 'image type': 3,
         'image other image': UID(8)},
        {'$class': UID(1), 'marker unit': 1, 'position': 'two', 'comment': UID(6)},
        17,
        'plain text, not a URL object',
        {'$class': UID(9), 'PNG representation': b'\x89PNG broken'},
        {'$classname': 'NSImage', '$classes': ['NSImage', 'NSObject']},
       ]
top = {'old': UID(2), 'samples': UID(3), 'odd': UID(4), 'wrongTypes': UID(5)}
a = {'$archiver': 'NSKeyedArchiver', '$version': 100000, '$objects': objs, '$top': top}
plistlib.dump(a, open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)
)PY";
    const std::string archive = (scratch / "hand.archive").string();
    lwtest::commandOutput("/usr/bin/python3 '" + (scratch / "make.py").string() + "' '" + archive + "'");

    // No marker has been created in this test yet, so the class is registered explicitly before
    // the decoder meets its name in the archive.
    TimelineMarker::registerArchivedClass();
    Foundation::KeyedUnarchiver coder(readFile(archive));
    // Each key names an entry of $top. The cast gives null for a missing or foreign object, hence
    // the assertion after each read.
    auto read = [&](const char* key) {
        return std::dynamic_pointer_cast<TimelineMarker>(coder.decodeObjectForKey(QString::fromLatin1(key)));
    };

    const auto old = read("old"); // written before markers had images and durations
    ASSERT_TRUE(old);
    EXPECT_EQ(old->imageType(), TimelineMarker::kMarkerPositionImageType);
    EXPECT_EQ(old->duration(), 0.0);
    EXPECT_EQ(old->position(), 4.0);
    EXPECT_TRUE(old->title().isNull());

    const auto samples = read("samples");
    ASSERT_TRUE(samples);
    // There is no container yet, so both numbers come straight from the archive and not from a
    // conversion.
    EXPECT_EQ(samples->position(), 1.0);
    EXPECT_EQ(samples->positionInFrames(), 44100);
    FakeMarkerContainer container;
    samples->setMarkerContainer(&container);
    // At 120 beats per minute, 1.0 s is 2 beats; the decoded marker converts as soon as it has a
    // container.
    EXPECT_EQ(samples->positionInBeats(), 2.0);

    const auto odd = read("odd"); // the frames come with beats: bad input, not a failed precondition
    ASSERT_TRUE(odd);
    // 300 does not fit into eight bits. It is dropped in favour of 0, not wrapped to 300 - 256 =
    // 44.
    EXPECT_EQ(odd->markerType(), 0);
    EXPECT_TRUE(odd->title().isNull());
    EXPECT_TRUE(odd->linkURL().isEmpty());
    EXPECT_EQ(odd->position(), 3.0);
    // The peer is asked because the marker itself would answer 0 here anyway, as a beats marker
    // without a container does. The archived 99 must not have been taken over.
    EXPECT_EQ(odd->markerRef()->positionInFrames(), 0);
    // An infinite duration is refused, while the valid position beside it is kept.
    EXPECT_EQ(odd->duration(), 0.0);
    // The type is read independently of the image, so it survives although the PNG data cannot be
    // decoded.
    EXPECT_EQ(odd->imageType(), TimelineMarker::kOtherImageType);
    EXPECT_TRUE(odd->imageOtherImage().isNull());

    // The position is a string and the comment refers to the number 17. Each falls back to its
    // empty value without spoiling the whole marker.
    const auto wrongTypes = read("wrongTypes");
    ASSERT_TRUE(wrongTypes);
    EXPECT_EQ(wrongTypes->position(), 0.0);
    EXPECT_TRUE(wrongTypes->comment().isNull());
    QCoreApplication::processEvents();
}
