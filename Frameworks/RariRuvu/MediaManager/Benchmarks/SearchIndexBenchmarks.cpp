// The loop search index: indexing a folder of small tagged AIFF files against soxi reading the
// same files' headers, and a three-keyword search over 10,000 records against reading the whole
// index file once. Both baselines run in the same process run.

#include "CCoreAudioFileWriter.h"
#include "CIndexFile.h"
#include "CSearchEngine.h"
#include "IFile.h"
#include "RurizeTestSupport.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <AudioToolbox/AudioFile.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

// The steady clock never steps back, so a change of the system time cannot spoil a measurement.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor seconds of this process, and of its waited-for children.
double processSeconds()
{
    // This clock adds up the processor time of all threads in the process, so work done on helper
    // threads is counted too.
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The kernel adds a child's time only once it has ended and been waited for, so a difference of
// two calls covers the commands finished in between. User and system time are summed.
double childrenSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// sox writes a plain quarter-second AIFF file, then the writer adds the loop information and
// categories to it, using the format read back from that same file.
void makeTaggedLoop(const std::string& path)
{
    lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 '" + path + "' synth 0.25 sine 440");
    const loop::IFileRef file = loop::IFile::create(lwtest::fileURL(path), false, false);
    loop::FormatInfo format;
    file->parser()->getFormatInfo(format);
    rurize::CSharedObjectRef<loop::CCoreAudioFileWriter> writer(
        new loop::CCoreAudioFileWriter(lwtest::fileURL(path), kAudioFileAIFFType, format.description, false));
    loop::BasicInfo basic;
    basic.version = 1;
    basic.loopType = loop::BasicInfo::kLoop;
    basic.numberOfBeats = 1;
    writer->writeBasicInfo(basic);
    loop::CategoryPair pair;
    loop::setTextField(pair[0], "Drums");
    loop::setTextField(pair[1], "Kit");
    // The braces zero only empty, which fills the two text arguments that have no value here;
    // genre is set on the next line.
    loop::TextField genre, empty {};
    loop::setTextField(genre, "Funk");
    std::vector<loop::TextField> descriptors(2);
    loop::setTextField(descriptors[0], "Dry");
    loop::setTextField(descriptors[1], "Grooving");
    writer->writeCategories(pair, genre, empty, empty, descriptors);
    // Lets go of the writer before returning, since the caller copies the file straight away.
    writer.reset();
}

void IndexTwoThousandTaggedLoopsAgainstSoxi(benchmark::State& state)
{
    lwtest::ScratchDir dir;
    const fs::path loops = dir / "Loops";
    fs::create_directories(loops);
    const std::string first = (loops / "loop 0000.aif").string();
    makeTaggedLoop(first);
    // Only the first file goes through sox and the writer; the other 1,999 are copies. Four digits
    // keep the names the same length, and 13 characters plus the terminator fit the buffer.
    for (int i = 1; i < 2000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "loop %04d.aif", i);
        fs::copy_file(first, loops / name);
    }
    loop::CSearchEngine::Folders folders;
    // Both paths lie in the scratch folder, and nothing here creates none.plist.
    folders.userPreferences = (dir / "config").string();
    folders.keywordDictionary = (dir / "none.plist").string();
    // Changing into the folder first lets the shell expand short names, which keeps an argument
    // list of 2,000 files small.
    const std::string soxi = "cd '" + loops.string() + "' && soxi -D *.aif > /dev/null";

    double bestSoxi = 0, bestOurs = 0, bestSoxiCpu = 0, bestOursCpu = 0;
    for (auto _ : state) {
        const double soxiCpuStart = childrenSeconds();
        const double soxiSeconds = lwtest::bestCommandSeconds(soxi);
        const double soxiCpu = childrenSeconds() - soxiCpuStart;
        // A new engine for each run, made before either clock starts so that its construction is
        // not counted.
        loop::CSearchEngineRef engine(new loop::CSearchEngine(folders));
        const double cpuStart = processSeconds();
        const auto start = std::chrono::steady_clock::now();
        engine->indexFolderNow(loops.c_str());
        const double seconds = secondsSince(start);
        const double cpu = processSeconds() - cpuStart;
        state.SetIterationTime(seconds);
        // Checked after the clocks have stopped; a run that skipped files would otherwise look
        // fast.
        if (engine->findIndex(loops.c_str())->recordCount() != 2000)
            state.SkipWithError("not every file was indexed");
        // Takes the index away again, so the next run does not find this one's records.
        engine->removeIndex(engine->findIndex(loops.c_str()));
        bestSoxi = bestSoxi == 0 ? soxiSeconds : std::min(bestSoxi, soxiSeconds);
        bestOurs = bestOurs == 0 ? seconds : std::min(bestOurs, seconds);
        bestSoxiCpu = bestSoxiCpu == 0 ? soxiCpu : std::min(bestSoxiCpu, soxiCpu);
        bestOursCpu = bestOursCpu == 0 ? cpu : std::min(bestOursCpu, cpu);
    }
    if (bestOurs > 0) {
        state.counters["files_per_second"] = 2000 / bestOurs;
        // The file count cancels out of the two rates, so above 1 means indexing is faster than
        // soxi: 3 seconds against 2 gives 1.5.
        state.counters["files_per_second_ratio_to_soxi"] = bestSoxi / bestOurs;
    }
    // The same by processor time, which a loaded machine disturbs less than the elapsed time.
    if (bestOursCpu > 0)
        state.counters["cpu_ratio_to_soxi"] = bestSoxiCpu / bestOursCpu;
}
BENCHMARK(IndexTwoThousandTaggedLoopsAgainstSoxi)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// 10,000 records; each has one of 20 instrument words, one of 50 genres and one of 100
// descriptors, so three keywords leave 100 candidates (1%).
void SearchThreeKeywordsAgainstReadingTheWholeIndex(benchmark::State& state)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "Search Index B.txt").string();
    {
        // The block ends this object's life before the same path is opened again for reading and
        // its size is taken.
        loop::CIndexFileRef index(new loop::CIndexFile(path.c_str(), true));
        index->setRootDirectory("/loops");
        index->writeHeader();
        for (int i = 0; i < 10000; ++i) {
            // Record 107 gets I7, G7 and D7, while record 27 gets I7, G27 and D27 and so matches
            // only one of the three words searched for.
            const loop::KeywordSet keywords { loop::KeywordEntry("I" + std::to_string(i % 20), 1),
                loop::KeywordEntry("G" + std::to_string(i % 50), 3),
                loop::KeywordEntry("D" + std::to_string(i % 100), 4) };
            loop::FileIndexInfo info(("/loops/loop " + std::to_string(i) + ".aif").c_str(), keywords);
            info.tempo = 120.0f;
            // The returned number ties the search keys to their record, so the record has to be
            // added first.
            const int id = index->addFileInfo(info);
            index->addSearchKeys(id, keywords);
        }
    }
    loop::CIndexFileRef index(new loop::CIndexFile(path.c_str(), false));
    index->readHeader();
    index->readSearchKeys();
    // D7 picks records 7, 107 and so on up to 9907. As 20 and 50 both divide 100, these also carry
    // I7 and G7, which makes 100 matches.
    const std::vector<loop::KeywordString> words { loop::KeywordString("I7"), loop::KeywordString("G7"),
        loop::KeywordString("D7") };
    const std::size_t size = fs::file_size(path);
    std::vector<char> buffer(size);
    const int fd = ::open(path.c_str(), O_RDONLY);

    std::vector<double> searches, reads;
    for (auto _ : state) {
        // Reads and searches take turns, so a change in machine load falls on both. Three
        // iterations of 20 rounds give 60 samples of each.
        for (int round = 0; round < 20; ++round) {
            auto start = std::chrono::steady_clock::now();
            std::size_t done = 0;
            // pread may return fewer bytes than asked for, so the loop goes on from where it
            // stopped; an error or the end of the file ends it.
            while (done < size) {
                const ssize_t n = ::pread(fd, buffer.data() + done, size - done, off_t(done));
                if (n <= 0)
                    break;
                done += std::size_t(n);
            }
            benchmark::DoNotOptimize(buffer.data());
            reads.push_back(secondsSince(start));

            // Made before the clock is restarted, so its allocation is not part of the search
            // time.
            loop::SearchResultsRef results(new loop::SearchResults());
            start = std::chrono::steady_clock::now();
            const int found = index->search(words, { 4, 4, 0, 0 }, {}, 0, results, false);
            searches.push_back(secondsSince(start));
            if (found != 100)
                state.SkipWithError("unexpected number of records found");
        }
    }
    ::close(fd);
    // The medians below are read by position, which needs sorted samples. With 60 of them, index
    // 30 is the upper of the two middle ones.
    std::sort(searches.begin(), searches.end());
    std::sort(reads.begin(), reads.end());
    // Below 1 means that a search takes less time than reading the whole file.
    state.counters["median_search_ratio_to_whole_read"]
        = searches[searches.size() / 2] / reads[reads.size() / 2];
    state.counters["median_search_us"] = searches[searches.size() / 2] * 1e6;
    state.counters["median_whole_read_us"] = reads[reads.size() / 2] * 1e6;
}
// Without manual time, the reported time covers the reads and searches together; the counters hold
// the separate figures.
BENCHMARK(SearchThreeKeywordsAgainstReadingTheWholeIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
