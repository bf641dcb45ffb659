// Performance measurement: configuration, XML log files (repair of unfinished runs), console
// output of the tee, and the task's memory figures.

#include <PMRContext.h>
#include <PMRFunctions.h>

#include <TestScratch.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;

namespace
{

CFStringRef str(const std::string& s)
{
    return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
}

// A configuration dictionary; an "instruments" entry may be given as a nested dictionary.
CFDictionaryRef config(
    std::initializer_list<std::pair<std::string, std::string>> entries, CFDictionaryRef instruments = nullptr)
{
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (const auto& [k, v] : entries) {
        CFStringRef key = str(k), value = str(v);
        CFDictionarySetValue(d, key, value);
        CFRelease(key);
        CFRelease(value);
    }
    if (instruments)
        CFDictionarySetValue(d, CFSTR("instruments"), instruments);
    return d;
}

std::string slurp(const fs::path& p)
{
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
        CFDictionaryRef d = config(entries, instruments);
        pmr_setParameters(d);
        CFRelease(d);
    }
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
    EXPECT_EQ(pmr_getInstrument(CFSTR("General")), general);
    pmr_logValue(general, CFSTR("phase"), CFSTR("load <fast> & \"quoted\""), CFSTR("first"));
    pmr_logDoubleValue(general, CFSTR("seconds"), 0.25, CFSTR(""));
    pmr_logSInt64Value(general, CFSTR("bytes"), -5000000000, CFSTR("c"));
    static_cast<PMRInstrument*>(general)->logBoolValue(CFSTR("ok"), true, CFSTR(""));
    const std::string console = testing::internal::GetCapturedStderr();
    configure({ { "enable", "NO" } }); // closes the run

    const std::string log = slurp(scratch / "App" / "General.log");
    EXPECT_EQ(log.rfind("<Run instrument=\"General\" machine=\"", 0), 0u) << log;
    EXPECT_NE(log.find("\t<Measurement key=\"phase\" value=\"load &lt;fast&gt; &amp; &quot;quoted&quot;\" "
                       "comment=\"first\"/>\n"),
        std::string::npos);
    EXPECT_NE(log.find("\t<Measurement key=\"seconds\" value=\"0.25\" comment=\"\"/>\n"), std::string::npos);
    EXPECT_NE(log.find("value=\"-5000000000\""), std::string::npos);
    EXPECT_NE(log.find("<Measurement key=\"ok\" value=\"1\""), std::string::npos);
    EXPECT_TRUE(log.size() > 7 && log.compare(log.size() - 7, 7, "</Run>\n") == 0);

    EXPECT_NE(
        console.find("<Measurement instrument=\"General\" key=\"seconds\" value=\"0.250000\" comment=\"\"/>"),
        std::string::npos);
    EXPECT_NE(console.find("key=\"ok\" value=\"TRUE\""), std::string::npos);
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
    CFMutableDictionaryRef instruments = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (const auto& c : cases) {
        std::ofstream(folder / (std::string(c.file) + ".log"), std::ios::binary) << c.before;
        CFStringRef name = str(c.file);
        CFDictionarySetValue(instruments, name, CFSTR("XML"));
        CFRelease(name);
    }
    configure({ { "enable", "yes" }, { "logPath", scratch.path().string() }, { "applicationName", "App" } },
        instruments);
    CFRelease(instruments);
    configure({ { "enable", "NO" } });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string after = slurp(folder / (std::string(c.file) + ".log"));
        ASSERT_EQ(after.compare(0, c.before.size(), c.before), 0);
        const std::string added = after.substr(c.before.size());
        EXPECT_EQ(added.rfind("</Run>\n<Run ", 0) == 0, c.closed) << added;
        EXPECT_EQ(added.rfind("<Run ", 0) == 0, !c.closed) << added;
    }
}

TEST_F(PMR, WithoutEnableNothingIsConfigured)
{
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
        EXPECT_TRUE(pmr_getCppInstrument(CFSTR("Other")));
    }
}

TEST_F(PMR, InstrumentNamesNeverLeaveTheLogFolder)
{
    configure({ { "enable", "YES" }, { "defaultInstrument", "XML" }, { "logPath", scratch.path().string() },
        { "applicationName", "../App" } });
    pmr_logValue(pmr_getInstrument(CFSTR("../../escape")), CFSTR("k"), CFSTR("v"), CFSTR(""));
    configure({ { "enable", "NO" } });
    EXPECT_FALSE(fs::exists(scratch.path().parent_path() / "App"));
    EXPECT_FALSE(fs::exists(scratch.path().parent_path() / "escape.log"));
    size_t logs = 0;
    for (const auto& e : fs::recursive_directory_iterator(scratch.path())) {
        if (e.path().extension() == ".log") {
            ++logs;
            EXPECT_EQ(e.path().parent_path().parent_path(), scratch.path());
        }
    }
    EXPECT_EQ(logs, 1u);
}

TEST(PMRMemory, TaskFigures)
{
    EXPECT_EQ(pmr_getTaskInfo(nullptr), KERN_INVALID_ARGUMENT);
    pmr_task_basic_info info {};
    ASSERT_EQ(pmr_getTaskInfo(&info), KERN_SUCCESS);
    EXPECT_GT(pmr_getResidentSize(), 0u);
    const std::int64_t virtualSize = pmr_getVirtualSize();
    EXPECT_GE(virtualSize + (pmr_isSharedRegionCounted() ? 0x20000000 : 0),
        static_cast<std::int64_t>(pmr_getResidentSize()));
}
