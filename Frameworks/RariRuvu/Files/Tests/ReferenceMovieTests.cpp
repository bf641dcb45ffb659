// The movie writer of edited data, judged by what the media libraries' own tools read back from
// the written file (its streams, its timecode, the audio it holds) and by what the movie toolbox
// plays from it, following its references to the files whose samples stay where they are.

#include "CAudioFormat.h"
#include "CBuffer.h"
#include "CEditedFileData.h"
#include "CFileSegment.h"
#include "CMovieAudioExtractor.h"
#include "CSegmentContainer.h"
#include "CTimeCode.h"
#include "IFile.h"
#include "LoopFileFixtures.h"
#include "SilenceSegment.h"

#include <QuickTime/MovieEditing.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

using namespace loop;

namespace
{

constexpr std::int64_t kFrames = 6000; // 0.75 s at 8 kHz

std::string noiseFile(const std::string& path)
{
    lwtest::commandOutput("sox -R -n -r 8000 -c 2 -b 16 '" + path + "' synth 0.75 whitenoise vol 0.5");
    return path;
}

CEditedFileDataRef editedOver(const std::string& path)
{
    const IFileRef file = IFile::create(looptest::fileURLFor(path), false, false);
    return CEditedFileDataRef(new CEditedFileData(file->fileData()));
}

// Every audio frame the file decodes to, as float.
std::vector<float> decoded(const std::string& path)
{
    return lwtest::samplesOf<float>(
        lwtest::commandOutput("ffmpeg -v error -i '" + path + "' -map 0:a -f f32le - 2>/dev/null"));
}

// Every frame the movie toolbox plays from the movie, as interleaved float, the samples it refers
// to in other files included.
std::vector<float> played(const std::string& path, UInt32 channels = 2)
{
    const rurize::CAudioFormat format(8000, channels, 32, 8000, true, false);
    const rurize::CMovieAudioExtractorRef extractor(
        new rurize::CMovieAudioExtractor(looptest::fileURLFor(path), format));
    const rurize::CBufferRef buffer(new rurize::CBuffer(8000 * 4 * SInt32(channels), false));
    std::vector<float> all;
    const SInt64 frames = extractor->getDuration();
    EXPECT_LE(frames, 8000 * 60) << path;
    for (SInt64 at = 0; at < std::min<SInt64>(frames, 8000 * 60);) {
        UInt32 count = UInt32(std::min<SInt64>(8000, frames - at));
        extractor->read(buffer, at, count);
        if (count == 0)
            break;
        const auto* samples = reinterpret_cast<const float*>(buffer->getConstData());
        all.insert(all.end(), samples, samples + count * channels);
        at += count;
    }
    return all;
}

// Whether the movie file names the file at path as where its samples are.
bool refersTo(const std::string& movie, const std::string& path)
{
    std::ifstream in(movie, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find("file://" + path + '\0') != std::string::npos;
}

// Reads the movie file alone, as a reader other than ours would: the local files its 'url '
// references name ("paths", one a line), or the bytes its sample tables and edit lists point at in
// them, in play order ("bytes").
std::string referencedByTheMovie(const std::string& movie, const char* what)
{
    static const char* const kReader = R"PY(
import struct, sys, urllib.parse
def boxes(b, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack('>I4s', b[at:at + 8])
        head = 8
        if size == 1:
            size = struct.unpack('>Q', b[at + 8:at + 16])[0]; head = 16
        elif size == 0:
            size = end - at
        yield kind.decode('latin-1'), at + head, at + size
        at += size
def child(b, start, end, path):
    for name in path.split('/'):
        start, end = next((s, e) for k, s, e in boxes(b, start, end) if k == name)
    return start, end
movie = open(sys.argv[1], 'rb').read()
moov = child(movie, 0, len(movie), 'moov')
movieScale = struct.unpack('>I', movie[child(movie, *moov, 'mvhd')[0] + 12:][:4])[0]
out = []
paths = set()
for kind, s, e in boxes(movie, *moov):
    if kind != 'trak':
        continue
    mdhd = child(movie, s, e, 'mdia/mdhd')[0]
    mediaScale = struct.unpack('>I', movie[mdhd + 12:mdhd + 16])[0]
    dref = child(movie, s, e, 'mdia/minf/dinf/dref')[0]
    refs = []
    for k, rs, re_ in boxes(movie, dref + 8, child(movie, s, e, 'mdia/minf/dinf/dref')[1]):
        flags = struct.unpack('>I', movie[rs:rs + 4])[0] & 1
        location = movie[rs + 4:re_].split(b'\0')[0].decode()
        refs.append((k, flags, location))
    stbl = child(movie, s, e, 'mdia/minf/stbl')
    def table(name):
        bs, be = child(movie, *stbl, name)
        return bs, be
    stsd = table('stsd')
    entries = [(es - 8, ee) for _, es, ee in boxes(movie, stsd[0] + 8, stsd[1])]
    drefOf = [struct.unpack('>H', movie[es + 14:es + 16])[0] for es, ee in entries]
    bs, _ = table('stts'); n = struct.unpack('>I', movie[bs + 4:bs + 8])[0]
    durations = []
    for i in range(n):
        c, d = struct.unpack('>II', movie[bs + 8 + 8 * i:bs + 16 + 8 * i]); durations += [d] * c
    bs, _ = table('stsz'); common, count = struct.unpack('>II', movie[bs + 4:bs + 12])
    sizes = [common] * count if common else list(struct.unpack('>%dI' % count, movie[bs + 12:bs + 12 + 4 * count]))
    try:
        bs, _ = table('stco'); n = struct.unpack('>I', movie[bs + 4:bs + 8])[0]
        offsets = list(struct.unpack('>%dI' % n, movie[bs + 8:bs + 8 + 4 * n]))
    except StopIteration:
        bs, _ = table('co64'); n = struct.unpack('>I', movie[bs + 4:bs + 8])[0]
        offsets = list(struct.unpack('>%dQ' % n, movie[bs + 8:bs + 8 + 8 * n]))
    bs, _ = table('stsc'); n = struct.unpack('>I', movie[bs + 4:bs + 8])[0]
    runs = [struct.unpack('>III', movie[bs + 8 + 12 * i:bs + 20 + 12 * i]) for i in range(n)]
    samples = []  # (file, offset, size, duration) in media order
    number = 0
    for chunk, offset in enumerate(offsets, 1):
        first, perChunk, desc = [r for r in runs if r[0] <= chunk][-1]
        kind, self_, location = refs[drefOf[desc - 1] - 1]
        assert kind == 'url ' and not self_ and location.startswith('file://'), (kind, self_, location)
        path = urllib.parse.unquote(location[len('file://'):])
        for _ in range(perChunk):
            samples.append((path, offset, sizes[number], durations[number]))
            offset += sizes[number]; number += 1
    assert number == len(sizes)
    edits = []
    try:
        es, _ = child(movie, s, e, 'edts/elst')
        version, n = movie[es], struct.unpack('>I', movie[es + 4:es + 8])[0]
        width = 20 if version == 1 else 12
        for i in range(n):
            at = es + 8 + width * i
            d, m = struct.unpack('>Qq' if version == 1 else '>Ii', movie[at:at + (16 if version == 1 else 8)])
            edits.append((d, m))
    except StopIteration:
        edits = [(sum(durations) * movieScale // mediaScale, 0)]
    starts = [0]
    for sample in samples:
        starts.append(starts[-1] + sample[3])
    files = {}
    for d, m in edits:
        if m < 0:
            continue
        end = m + d * mediaScale // movieScale
        for i, (path, offset, size, duration) in enumerate(samples):
            if starts[i] >= m and starts[i + 1] <= end:
                f = files.setdefault(path, open(path, 'rb'))
                f.seek(offset); data = f.read(size); assert len(data) == size
                out.append(data)
    paths |= {sample[0] for sample in samples}
if sys.argv[2] == 'paths':
    print('\n'.join(sorted(paths)))
else:
    sys.stdout.buffer.write(b''.join(out))
)PY";
    const std::filesystem::path script = std::filesystem::path(movie).parent_path() / "referenced.py";
    std::ofstream(script) << kReader;
    return lwtest::commandOutput("python3 '" + script.string() + "' '" + movie + "' " + what);
}

std::string streams(const std::string& path)
{
    return lwtest::commandOutput("ffprobe -v error -show_entries "
                                 "stream=codec_type,codec_name:stream_tags=timecode,reel_name -of compact '"
        + path + "'");
}

std::int32_t write(CEditedFileData& edited, const std::string& output, const CTimeCode* timecode = nullptr,
    const char* reel = nullptr, const std::string& soundMovie = {})
{
    const CURLRef soundURL = soundMovie.empty() ? CURLRef() : looptest::fileURLFor(soundMovie);
    return edited.writeReferenceMovie(looptest::fileURLFor(output)->getCFURL(),
        reel ? rurize::CString::createWithFormat("%s", reel) : rurize::CStringRef(), timecode,
        soundURL ? soundURL->getCFURL() : nullptr);
}

// Appends a silence container of length frames to the edited data's map.
void appendSilence(
    CEditedFileData& edited, const std::shared_ptr<SegmentParentLink>& link, std::int64_t frames)
{
    SegmentMap map;
    edited.copySegmentMap(&map);
    const CFileSegmentRef silence(new looptest::SilenceSegment(link, "Silence"));
    CEditedFileData::replaceSegments(
        map, CSegmentContainerRef(new CSegmentContainer(silence, map.back()->endFrame(), frames)), 0);
    edited.setSegmentMap(&map);
}

} // namespace

TEST(ReferenceMovie, AnEmptyMapWritesNothing)
{
    lwtest::ScratchDir dir;
    const CEditedFileDataRef edited = editedOver(noiseFile(dir / "noise.wav"));
    const SegmentMap empty;
    edited->setSegmentMap(&empty);
    EXPECT_EQ(write(*edited, dir / "out.mov"), -1);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.mov"));
}

// The one container over the original refers to its samples where they are (16-bit stays 16-bit,
// nothing is copied) when the toolbox reaches them, in a movie, WAV or AIFF file, and is rendered
// to float from a file whose samples it cannot index (CAF); either way over a file that was there,
// and with the source's audio, never silence. A start timecode adds a timecode track whose start,
// reel and one sample spanning the movie the tools read.
TEST(ReferenceMovie, TheOriginalsContainerIsReferredToOrRenderedAndATimecodeMarksTheStart)
{
    lwtest::ScratchDir dir;
    const std::string wav = noiseFile(dir / "noise.wav");
    const std::string mov = dir / "noise.mov";
    lwtest::commandOutput("ffmpeg -v error -i '" + wav + "' -c:a pcm_s16le '" + mov + "'");
    const std::string aiff = dir / "noise.aiff";
    lwtest::commandOutput("sox '" + wav + "' '" + aiff + "'");
    const std::string unsignedWav = dir / "noise-8.wav";
    lwtest::commandOutput("sox '" + wav + "' -b 8 '" + unsignedWav + "'");
    const std::string caf = dir / "noise.caf";
    lwtest::commandOutput("sox '" + wav + "' '" + caf + "'");
    const std::vector<float> expected = decoded(wav);
    ASSERT_EQ(expected.size(), std::size_t(kFrames) * 2);
    struct Case {
        std::string source;
        const char* codec;
        bool referenced;
    } cases[] = { { mov, "pcm_s16le", true }, { wav, "pcm_s16le", true }, { unsignedWav, "pcm_u8", true },
        { aiff, "pcm_s16be", true }, { caf, "pcm_f32be", false } };
    for (const Case& c : cases) {
        const CEditedFileDataRef edited = editedOver(c.source);
        const std::string output = dir / "out.mov";
        std::ofstream(output) << "an older file";
        ASSERT_EQ(write(*edited, output), 0) << c.source;
        EXPECT_EQ(played(output), decoded(c.source)) << c.source;
        EXPECT_EQ(streams(output), "stream|codec_name=" + std::string(c.codec) + "|codec_type=audio\n")
            << c.source;
        EXPECT_EQ(refersTo(output, c.source), c.referenced) << c.source;
        if (c.referenced)
            EXPECT_LT(std::filesystem::file_size(output), std::filesystem::file_size(c.source) / 4)
                << c.source;
        else
            EXPECT_EQ(decoded(output), decoded(c.source)) << c.source;
    }

    const CEditedFileDataRef edited = editedOver(mov);
    const std::string output = dir / "timed.mov";
    const CTimeCode start(25.0, 1, 0, 10, 5, false);
    ASSERT_EQ(write(*edited, output, &start, "Reel 7"), 0);
    EXPECT_EQ(played(output), expected);
    const std::string found = streams(output);
    EXPECT_NE(found.find("timecode=01:00:10:05"), std::string::npos) << found;
    EXPECT_NE(found.find("reel_name=Reel 7"), std::string::npos) << found;
    const std::string samples = lwtest::commandOutput(
        "ffprobe -v error -select_streams d -show_entries stream=nb_frames,duration -of compact '" + output
        + "'");
    EXPECT_EQ(samples, "stream|duration=0.750000|nb_frames=1\n") << samples;
}

// Containers of the original in another order become edits that refer to its samples, in map
// order, and play as the map reads.
TEST(ReferenceMovie, ReorderedContainersOfTheOriginalAreEditsOfItsSamples)
{
    lwtest::ScratchDir dir;
    const std::string source = noiseFile(dir / "noise.wav");
    const CEditedFileDataRef edited = editedOver(source);
    SegmentMap map;
    edited->copySegmentMap(&map);
    const CFileSegmentRef segment = map.front()->segment();
    // The last 2000 frames first, then the first 4000.
    const CSegmentContainerRef tail(new CSegmentContainer(segment, 0, 2000));
    tail->offsetFrameOffset(-4000);
    CEditedFileData::replaceSegments(map, tail, 0);
    CEditedFileData::replaceSegments(
        map, CSegmentContainerRef(new CSegmentContainer(segment, 6000, 0)), 2000);
    edited->setSegmentMap(&map);
    ASSERT_EQ(edited->lengthInFrames(), kFrames);

    const std::string output = dir / "reordered.mov";
    ASSERT_EQ(write(*edited, output), 0);
    EXPECT_TRUE(refersTo(output, source));
    const std::vector<float> original = decoded(source);
    std::vector<float> expected(original.begin() + 2 * 4000, original.end());
    expected.insert(expected.end(), original.begin(), original.begin() + 2 * 4000);
    EXPECT_EQ(played(output), expected);
}

// Outside our reader: the references name the source, and the sample tables and edits point at
// its own sample bytes in map order; ffmpeg's decoding of the source is what our reader plays.
TEST(ReferenceMovie, ReferencedSamplesAreTheSourcesOwnBytesToAnOutsideReader)
{
    lwtest::ScratchDir dir;
    const std::string wav = noiseFile(dir / "noise.wav");
    const std::string mov = dir / "noise.mov";
    lwtest::commandOutput("ffmpeg -v error -i '" + wav + "' -c:a pcm_s16le '" + mov + "'");
    const std::string aiff = dir / "noise.aiff";
    lwtest::commandOutput("sox '" + wav + "' '" + aiff + "'");
    const std::string unsignedWav = dir / "noise-8.wav";
    lwtest::commandOutput("sox '" + wav + "' -b 8 '" + unsignedWav + "'");
    struct Case {
        std::string source;
        const char* raw; // the raw format of its samples as stored
        std::size_t frameBytes;
        bool reordered; // its last 2000 frames first
    } const cases[] = { { wav, "s16le", 4, false }, { mov, "s16le", 4, false },
        { unsignedWav, "u8", 2, false }, { aiff, "s16be", 4, false }, { wav, "s16le", 4, true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + (c.reordered ? " reordered" : ""));
        const CEditedFileDataRef edited = editedOver(c.source);
        if (c.reordered) {
            SegmentMap map;
            edited->copySegmentMap(&map);
            const CFileSegmentRef segment = map.front()->segment();
            const CSegmentContainerRef tail(new CSegmentContainer(segment, 0, 2000));
            tail->offsetFrameOffset(-4000);
            CEditedFileData::replaceSegments(map, tail, 0);
            CEditedFileData::replaceSegments(
                map, CSegmentContainerRef(new CSegmentContainer(segment, 6000, 0)), 2000);
            edited->setSegmentMap(&map);
        }
        const std::string output = dir / "out.mov";
        ASSERT_EQ(write(*edited, output), 0);
        EXPECT_EQ(referencedByTheMovie(output, "paths"), c.source + "\n");
        std::string expected = lwtest::commandOutput(
            "ffmpeg -v error -i '" + c.source + "' -map 0:a -c copy -f " + c.raw + " -");
        ASSERT_EQ(expected.size(), std::size_t(kFrames) * c.frameBytes);
        std::vector<float> decodedSource = decoded(c.source);
        if (c.reordered) {
            expected = expected.substr(4000 * c.frameBytes) + expected.substr(0, 4000 * c.frameBytes);
            std::rotate(decodedSource.begin(), decodedSource.begin() + 2 * 4000, decodedSource.end());
        }
        EXPECT_TRUE(referencedByTheMovie(output, "bytes") == expected);
        EXPECT_EQ(played(output), decodedSource);
    }
}

// The file of the source's name in the output's folder is referred to in place of the source;
// without one, the source where it is. Writing over the source itself copies its samples, which
// would otherwise be referred to in the file the movie replaces.
TEST(ReferenceMovie, AFileOfTheSameNameBesideTheOutputStandsForTheSource)
{
    lwtest::ScratchDir dir;
    std::filesystem::create_directories(dir / "sources");
    std::filesystem::create_directories(dir / "movies");
    const std::string source = noiseFile(dir / "sources" / "take.wav");
    const std::string beside = dir / "movies" / "take.wav";
    lwtest::commandOutput("sox -R -n -r 8000 -c 2 -b 16 '" + beside + "' synth 0.75 sine 440 vol 0.5");
    const CEditedFileDataRef edited = editedOver(source);

    const std::string output = dir / "movies" / "take.mov";
    ASSERT_EQ(write(*edited, output), 0);
    EXPECT_TRUE(refersTo(output, beside));
    EXPECT_EQ(played(output), decoded(beside));

    std::filesystem::remove(beside);
    ASSERT_EQ(write(*edited, output), 0);
    EXPECT_TRUE(refersTo(output, source));
    EXPECT_EQ(played(output), decoded(source));

    const std::vector<float> original = decoded(source);
    const std::string sourceMovie = dir / "sources" / "take.mov";
    lwtest::commandOutput("ffmpeg -v error -i '" + source + "' -c:a pcm_s16le '" + sourceMovie + "'");
    const CEditedFileDataRef overMovie = editedOver(sourceMovie);
    ASSERT_EQ(write(*overMovie, sourceMovie), 0);
    EXPECT_FALSE(refersTo(sourceMovie, sourceMovie));
    EXPECT_EQ(decoded(sourceMovie), original);
}

// A container is decoded to float when some segment is not the original's, or its source has two
// sound tracks (whose channels all come, in track order); a source that ends early is padded with
// silence to the container's length.
TEST(ReferenceMovie, OtherContainersAreRenderedAndPaddedWithSilence)
{
    lwtest::ScratchDir dir;
    // A movie file, whose samples could be referred to.
    const std::string source = dir / "noise.mov";
    lwtest::commandOutput(
        "ffmpeg -v error -i '" + noiseFile(dir / "noise.wav") + "' -c:a pcm_s16le '" + source + "'");
    const std::vector<float> original = decoded(source);
    const auto link = std::make_shared<SegmentParentLink>();

    {
        const CEditedFileDataRef edited = editedOver(source);
        link->parent = edited.get();
        // The original's container runs 2000 frames past the file's end, then 1000 of silence.
        SegmentMap map;
        edited->copySegmentMap(&map);
        map.front()->changeLength(2000);
        edited->setSegmentMap(&map);
        appendSilence(*edited, link, 1000);
        const std::string output = dir / "rendered.mov";
        ASSERT_EQ(write(*edited, output), 0);
        EXPECT_EQ(streams(output), "stream|codec_name=pcm_f32be|codec_type=audio\n");
        std::vector<float> expected = original;
        expected.resize(std::size_t(kFrames + 3000) * 2, 0.0f);
        EXPECT_EQ(decoded(output), expected);
        link->parent = nullptr;
    }
    {
        const std::string twoTracks = dir / "two.mov";
        lwtest::commandOutput("ffmpeg -v error -i '" + source + "' -i '" + source
            + "' -map 0:a -map 1:a -c:a pcm_s16le '" + twoTracks + "'");
        const CEditedFileDataRef edited = editedOver(twoTracks);
        AudioStreamBasicDescription format {};
        edited->getFormat(format);
        ASSERT_EQ(format.mChannelsPerFrame, 4u);
        ASSERT_EQ(edited->lengthInFrames(), kFrames);
        const std::string output = dir / "fromtwo.mov";
        ASSERT_EQ(write(*edited, output), 0);
        EXPECT_EQ(streams(output), "stream|codec_name=pcm_f32be|codec_type=audio\n");
        std::vector<float> expected;
        for (std::size_t frame = 0; frame < std::size_t(kFrames); ++frame)
            for (int track = 0; track < 2; ++track)
                expected.insert(expected.end(), { original[2 * frame], original[2 * frame + 1] });
        EXPECT_EQ(decoded(output), expected);
    }
}

// A sound movie that copies stands for the map; one that cannot be opened leaves the map to be
// written, and its failure is not the result. Neither is an error left by an earlier call.
TEST(ReferenceMovie, ASoundMovieStandsForTheMapAndEarlierErrorsAreNotTheResult)
{
    lwtest::ScratchDir dir;
    const std::string source = noiseFile(dir / "noise.wav");
    const CEditedFileDataRef edited = editedOver(source);
    const std::string sine = dir / "sine.mov";
    lwtest::commandOutput("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.25 "
                          "-c:a pcm_s16le '"
        + sine + "'");
    const std::string output = dir / "out.mov";

    ASSERT_EQ(write(*edited, output, nullptr, nullptr, sine), 0);
    EXPECT_TRUE(refersTo(output, sine));
    EXPECT_EQ(played(output, 1), decoded(sine));

    ASSERT_EQ(write(*edited, output, nullptr, nullptr, dir / "missing.mov"), 0);
    EXPECT_TRUE(refersTo(output, source));
    EXPECT_EQ(played(output), decoded(source));
    EXPECT_EQ(GetMoviesStickyError(), noErr);

    EXPECT_NE(BeginMediaEdits(nullptr), noErr);
    ASSERT_NE(GetMoviesStickyError(), noErr);
    EXPECT_EQ(write(*edited, output), 0);
    EXPECT_EQ(GetMoviesStickyError(), noErr);
}
