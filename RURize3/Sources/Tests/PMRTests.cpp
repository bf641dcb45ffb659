// Performance measurement: configuration, XML log files (repair of unfinished runs), console
// output of the tee, and the task's memory figures.

#include <PMRContext.h>
#include <PMRFunctions.h>

#include <CXMLService.h>
#include <RurizeTestSupport.h>
#include <TestScratch.h>

#include <CoreFoundation/CFScoped.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace
{

CFScoped<CFStringRef> str(const std::string& s)
{
    // The Create call hands over one reference, which CFScoped releases. A temporary made this way
    // lives to the end of the full expression, long enough for a call that takes it as an
    // argument.
    return CFScoped<CFStringRef>(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8));
}

CFScoped<CFMutableDictionaryRef> makeDictionary()
{
    // The CFType callbacks make the dictionary retain what is stored and compare keys by content,
    // so an entry stays valid after its temporary is released and is found by an equal string made
    // elsewhere. A capacity of 0 sets no limit.
    return CFScoped<CFMutableDictionaryRef>(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

// A configuration dictionary; an "instruments" entry may be given as a nested dictionary.
CFScoped<CFMutableDictionaryRef> config(
    std::initializer_list<std::pair<std::string, std::string>> entries, CFDictionaryRef instruments = nullptr)
{
    CFScoped<CFMutableDictionaryRef> d = makeDictionary();
    for (const auto& [k, v] : entries)
        CFDictionarySetValue(d.get(), str(k).get(), str(v).get());
    if (instruments)
        CFDictionarySetValue(d.get(), CFSTR("instruments"), instruments);
    return d;
}

std::string slurp(const fs::path& p)
{
    // Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty
    // string, so the callers' content checks fail instead of throwing.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class PMR : public testing::Test
{
protected:
    void configure(std::initializer_list<std::pair<std::string, std::string>> entries,
        CFDictionaryRef instruments = nullptr)
    {
        // The dictionary lives for the length of this call and is released when the statement
        // ends.
        pmr_setParameters(config(entries, instruments).get());
    }
    // Runs before the scratch member is destroyed, so the log files are closed while their folder
    // still exists. It also runs after a failed ASSERT, which keeps one test's configuration out
    // of the next.
    void TearDown() override { configure({ { "enable", "NO" } }); } // deletes instruments: runs close
    lwtest::ScratchDir scratch;
};

} // namespace

TEST_F(PMR, TeeWritesTheLogFileAndTheConsole)
{
    configure({ { "enable", "YES" }, { "defaultInstrument", "TeeXML" },
        { "logPath", scratch.path().string() }, { "applicationName", "App" } });
    testing::internal::CaptureStderr();
    void* general = pmr_getInstrument(CFSTR("General"));
    ASSERT_TRUE(general);
    // Asking again for a name gives the same instrument, so the values below all land in one run.
    EXPECT_EQ(pmr_getInstrument(CFSTR("General")), general);
    pmr_logValue(general, CFSTR("phase"), CFSTR("load <fast> & \"quoted\""), CFSTR("first"));
    pmr_logDoubleValue(general, CFSTR("seconds"), 0.25, CFSTR(""));
    // Outside the 32-bit range, so a value narrowed on its way to the log would show up as a
    // different number.
    pmr_logSInt64Value(general, CFSTR("bytes"), -5000000000, CFSTR("c"));
    static_cast<PMRInstrument*>(general)->logBoolValue(CFSTR("ok"), true, CFSTR(""));
    const std::string console = testing::internal::GetCapturedStderr();
    // The end tag is written when the run closes, so the file is read only after this.
    configure({ { "enable", "NO" } }); // closes the run

    const std::string log = slurp(scratch / "App" / "General.log");
    // rfind with position 0 is a prefix test. The expected text stops at the opening quote of
    // machine because that value differs from host to host.
    EXPECT_EQ(log.rfind("<Run instrument=\"General\" machine=\"", 0), 0u) << log;
    EXPECT_NE(log.find("\t<Measurement key=\"phase\" value=\"load &lt;fast&gt; &amp; &quot;quoted&quot;\" "
                       "comment=\"first\"/>\n"),
        std::string::npos);
    EXPECT_NE(log.find("\t<Measurement key=\"seconds\" value=\"0.25\" comment=\"\"/>\n"), std::string::npos);
    EXPECT_NE(log.find("value=\"-5000000000\""), std::string::npos);
    EXPECT_NE(log.find("<Measurement key=\"ok\" value=\"1\""), std::string::npos);
    // 7 is the length of the end tag with its newline. The size is tested first because size() - 7
    // would wrap around on a shorter log.
    EXPECT_TRUE(log.size() > 7 && log.compare(log.size() - 7, 7, "</Run>\n") == 0);

    // The two outputs format values differently: 0.25 in the file is 0.250000 on the console, and
    // a true bool is 1 in the file but TRUE here.
    EXPECT_NE(
        console.find("<Measurement instrument=\"General\" key=\"seconds\" value=\"0.250000\" comment=\"\"/>"),
        std::string::npos);
    EXPECT_NE(console.find("key=\"ok\" value=\"TRUE\""), std::string::npos);
}

// The log is XML: an XML reader gets back every key, value and comment as logged, quotes,
// apostrophes, markup and white space included.
TEST_F(PMR, LogReadsBackAsLogged)
{
    configure({ { "enable", "YES" }, { "defaultInstrument", "XML" }, { "logPath", scratch.path().string() },
        { "applicationName", "App" } });
    // An XML reader turns a raw tab or line break inside an attribute into a space, so these come
    // back intact only if they were written as character references. The value holding an already
    // escaped ampersand would come back changed if it were not escaped again.
    struct Case {
        const char* key;
        const char* value;
        const char* comment;
    } const cases[] = {
        { "phase", "load <fast> & \"quoted\"", "it's" },
        { "white space", "a\tb\nc\r\nd", " two  spaces " },
        { "caf\xC3\xA9", "]]> &amp;", "</Run>" },
    };
    void* instrument = pmr_getInstrument(CFSTR("General"));
    for (const Case& c : cases)
        pmr_logValue(instrument, str(c.key).get(), str(c.value).get(), str(c.comment).get());
    configure({ { "enable", "NO" } }); // closes the run

    // An XML document has a single root element, while a log is a plain sequence of Run elements,
    // so the text is wrapped before parsing.
    const std::string log = "<log>" + slurp(scratch / "App" / "General.log") + "</log>";
    rurize::CXMLServiceRef run = rurize::CXMLServiceRef(new rurize::CXMLService(lwtest::text(log)))
                                     ->getChildByPath(lwtest::text("log/Run"));
    ASSERT_TRUE(run) << log;
    const std::vector<rurize::CXMLServiceRef> measurements = run->getChildren(lwtest::text("Measurement"));
    // Fatal on a mismatch, because the loop below uses the measurement index to look into cases.
    ASSERT_EQ(measurements.size(), std::size(cases)) << log;
    for (std::size_t i = 0; i < measurements.size(); ++i) {
        SCOPED_TRACE(cases[i].key);
        const auto attribute = [&](const char* name) {
            return lwtest::textOf(measurements[i]->getAttribute(lwtest::text(name), rurize::CStringRef()));
        };
        EXPECT_EQ(attribute("key"), cases[i].key);
        EXPECT_EQ(attribute("value"), cases[i].value);
        EXPECT_EQ(attribute("comment"), cases[i].comment);
    }
}

TEST_F(PMR, UnfinishedRunIsClosedBeforeTheNextOne)
{
    const fs::path folder = scratch / "App";
    fs::create_directories(folder);
    struct Case {
        const char* file;
        std::string before;
        bool closed; // "</Run>" added in front of the new run
    } cases[] = {
        { "Crashed", "<Run instrument=\"Crashed\">\n\t<Measurement key=\"a\" value=\"1\" comment=\"\"/>\n",
            true },
        { "Clean", "<Run instrument=\"Clean\">\n</Run>\n", false },
        { "Empty", "", false },
        { "Short", "abc", false },
    };
    CFScoped<CFMutableDictionaryRef> instruments = makeDictionary();
    for (const auto& c : cases) {
        // The temporary stream is closed at the end of the statement, so the old content is on
        // disk before configure opens the log.
        std::ofstream(folder / (std::string(c.file) + ".log"), std::ios::binary) << c.before;
        CFDictionarySetValue(instruments.get(), str(c.file).get(), CFSTR("XML"));
    }
    // No instrument is asked for by name in this test: listing them in the dictionary is enough to
    // start their runs. The lower case yes also counts as enabled.
    configure({ { "enable", "yes" }, { "logPath", scratch.path().string() }, { "applicationName", "App" } },
        instruments.get());
    configure({ { "enable", "NO" } });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string after = slurp(folder / (std::string(c.file) + ".log"));
        // The old bytes must still be at the front, since a new run is appended and does not
        // replace the file.
        ASSERT_EQ(after.compare(0, c.before.size(), c.before), 0);
        const std::string added = after.substr(c.before.size());
        // For Crashed the added text starts with the missing end tag and then the new run. Clean
        // already ends with one, and Empty and Short (3 bytes, less than the tag itself) get none,
        // so there the new run comes first.
        EXPECT_EQ(added.rfind("</Run>\n<Run ", 0) == 0, c.closed) << added;
        EXPECT_EQ(added.rfind("<Run ", 0) == 0, !c.closed) << added;
    }
}

TEST_F(PMR, WithoutEnableNothingIsConfigured)
{
    // The empty string stands for leaving the enable entry out altogether, which must act like NO.
    for (const char* enable : { "NO", "" }) {
        SCOPED_TRACE(enable);
        if (*enable)
            configure({ { "enable", enable }, { "defaultInstrument", "XML" },
                { "logPath", scratch.path().string() }, { "applicationName", "Off" } });
        else
            configure({ { "defaultInstrument", "XML" }, { "logPath", scratch.path().string() },
                { "applicationName", "Off" } });
        pmr_logValue(pmr_getInstrument(CFSTR("General")), CFSTR("k"), CFSTR("v"), CFSTR("c"));
        EXPECT_FALSE(fs::exists(scratch / "Off"));
        // Callers get a usable pointer even when measurement is off, so they need not test for
        // null before logging.
        EXPECT_TRUE(pmr_getCppInstrument(CFSTR("Other")));
    }
}

TEST_F(PMR, InstrumentNamesNeverLeaveTheLogFolder)
{
    configure({ { "enable", "YES" }, { "defaultInstrument", "XML" }, { "logPath", scratch.path().string() },
        { "applicationName", "../App" } });
    pmr_logValue(pmr_getInstrument(CFSTR("../../escape")), CFSTR("k"), CFSTR("v"), CFSTR(""));
    configure({ { "enable", "NO" } });
    // These are the places the names would reach if their parent steps were followed from the log
    // folder.
    EXPECT_FALSE(fs::exists(scratch.path().parent_path() / "App"));
    EXPECT_FALSE(fs::exists(scratch.path().parent_path() / "escape.log"));
    size_t logs = 0;
    for (const auto& e : fs::recursive_directory_iterator(scratch.path())) {
        if (e.path().extension() == ".log") {
            ++logs;
            // Each log must lie exactly one folder below the log path, as in
            // scratch/folder/name.log, so neither name has added or removed a level.
            EXPECT_EQ(e.path().parent_path().parent_path(), scratch.path());
        }
    }
    // Without this count the test would also pass if no log had been written at all.
    EXPECT_EQ(logs, 1u);
}

TEST(PMRMemory, TaskFigures)
{
    EXPECT_EQ(pmr_getTaskInfo(nullptr), KERN_INVALID_ARGUMENT);
    pmr_task_basic_info info {};
    ASSERT_EQ(pmr_getTaskInfo(&info), KERN_SUCCESS);
    EXPECT_GT(pmr_getResidentSize(), 0u);
    const std::int64_t virtualSize = pmr_getVirtualSize();
    // The resident size cannot exceed the virtual size once 0x20000000 is added back for a task
    // whose shared region is counted. The sum is signed 64-bit, so a virtual figure below zero
    // still compares correctly.
    EXPECT_GE(virtualSize + (pmr_isSharedRegionCounted() ? 0x20000000 : 0),
        static_cast<std::int64_t>(pmr_getResidentSize()));
}
