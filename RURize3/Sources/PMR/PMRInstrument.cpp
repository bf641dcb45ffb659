/*
 * Holds the kinds of instrument and the factory that picks one by kind name. The text kinds turn
 * each typed value into a string and hand it to one virtual record, so they differ just in record
 * and in how they spell doubles and booleans. The tee kind passes typed values on to an XML and a
 * ConsoleXML instrument. An XML instrument keeps its log open for life: it repairs an unfinished
 * run, starts its own, flushes each record and closes the run when destroyed. PMRContext supplies
 * its folder and is usually also its creator.
 */
#include "PMRInstrument.h"
#include <CoreFoundation/CFStringUTF8.h>

#include "PMRContext.h"

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/TextUtilities.h>
#include <CoreFoundation/XDGFolders.h>
#include <CoreServices/SystemFacts.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// A null key, value or comment is still logged, with this placeholder.
std::string utf8(CFStringRef s)
{
    return s ? rurize::cStringOf(s) : std::string("(null)");
}

// An attribute value: quotes and the white space that attribute normalisation folds escaped.
std::string xmlEscaped(const std::string& s)
{
    std::string out;
    textutil::appendXMLEscaped(out, s, true);
    return out;
}

// The shortest text that reads back as the same double.
std::string shortestDouble(double v)
{
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    // to_chars writes no terminating NUL, so the end comes from result.ptr.
    return std::string(buffer, result.ptr);
}

// Six decimals whatever the size: 0.1 gives "0.100000" and 0.0000001 gives "0.000000".
std::string fixed6(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", v);
    return buffer;
}

// The console logging line: time and process as a prefix, then the text.
void console(const std::string& text)
{
    timeval tv {};
    ::gettimeofday(&tv, nullptr);
    tm local {};
    ::localtime_r(&tv.tv_sec, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // Looked up once, on the first line logged; if the link cannot be read, the name is empty and
    // logging goes on.
    static const std::string process = [] {
        std::error_code ec;
        return fs::read_symlink("/proc/self/exe", ec).filename().string();
    }();
    static std::mutex lineLock; // whole lines from several threads
    std::lock_guard lock(lineLock);
    // Microseconds are cut to milliseconds and padded to three digits: 45678 prints as .045.
    std::fprintf(stderr, "%s.%03ld %s[%d] %s\n", stamp, static_cast<long>(tv.tv_usec / 1000), process.c_str(),
        static_cast<int>(::getpid()), text.c_str());
}

// One file-name component from outside text: no folder separators, no leading dot.
std::string safeComponent(std::string s)
{
    // "a/b" becomes "a_b", ".." becomes "_.." and an empty name becomes "_", so the result names
    // one entry inside its folder.
    for (char& c : s)
        if (c == '/' || c == '\0')
            c = '_';
    if (s.empty() || s.front() == '.')
        s.insert(s.begin(), '_');
    return s;
}

// Stands in for unknown or missing kinds, so that callers can log without asking whether measuring
// is on.
class PMRNoOpInstrument final : public PMRInstrument
{
public:
    using PMRInstrument::PMRInstrument;

protected:
    void doLogValue(CFStringRef, CFStringRef, CFStringRef) override { }
    void doLogDoubleValue(CFStringRef, double, CFStringRef) override { }
    void doLogUInt32Value(CFStringRef, std::uint32_t, CFStringRef) override { }
    void doLogSInt32Value(CFStringRef, std::int32_t, CFStringRef) override { }
    void doLogUInt64Value(CFStringRef, std::uint64_t, CFStringRef) override { }
    void doLogSInt64Value(CFStringRef, std::int64_t, CFStringRef) override { }
    void doLogBoolValue(CFStringRef, bool, CFStringRef) override { }
};

// Kinds that turn every value into text first.
class PMRTextInstrument : public PMRInstrument
{
public:
    using PMRInstrument::PMRInstrument;

protected:
    // The one output step of a text kind. Integers arrive in decimal; doubles and booleans pass
    // through the text overloads, which a kind may replace one by one.
    virtual void record(CFStringRef key, const std::string& value, CFStringRef comment) = 0;
    virtual std::string text(double v) const { return fixed6(v); }
    virtual std::string text(bool v) const { return v ? "TRUE" : "FALSE"; }

    void doLogValue(CFStringRef key, CFStringRef value, CFStringRef comment) override
    {
        record(key, utf8(value), comment);
    }
    void doLogDoubleValue(CFStringRef key, double value, CFStringRef comment) override
    {
        record(key, text(value), comment);
    }
    void doLogUInt32Value(CFStringRef key, std::uint32_t value, CFStringRef comment) override
    {
        record(key, std::to_string(value), comment);
    }
    void doLogSInt32Value(CFStringRef key, std::int32_t value, CFStringRef comment) override
    {
        record(key, std::to_string(value), comment);
    }
    void doLogUInt64Value(CFStringRef key, std::uint64_t value, CFStringRef comment) override
    {
        record(key, std::to_string(value), comment);
    }
    void doLogSInt64Value(CFStringRef key, std::int64_t value, CFStringRef comment) override
    {
        record(key, std::to_string(value), comment);
    }
    void doLogBoolValue(CFStringRef key, bool value, CFStringRef comment) override
    {
        record(key, text(value), comment);
    }
};

class PMRConsoleInstrument final : public PMRTextInstrument
{
public:
    using PMRTextInstrument::PMRTextInstrument;

protected:
    void record(CFStringRef key, const std::string& value, CFStringRef comment) override
    {
        // Four fields parted by tabs: instrument, key, value, comment.
        console(utf8(name()) + "\t" + utf8(key) + "\t" + value + "\t" + utf8(comment));
    }
};

// Prints each measurement as an XML element, but through console, so the time and process prefix
// stands before it.
class PMRMixedXMLInstrument final : public PMRTextInstrument
{
public:
    using PMRTextInstrument::PMRTextInstrument;

protected:
    void record(CFStringRef key, const std::string& value, CFStringRef comment) override
    {
        console("<Measurement instrument=\"" + utf8(name()) + "\" key=\"" + utf8(key) + "\" value=\"" + value
            + "\" comment=\"" + utf8(comment) + "\"/>\n");
    }
};

class PMRASLInstrument final : public PMRTextInstrument
{
public:
    using PMRTextInstrument::PMRTextInstrument;

protected:
    // This hides text(double) by name within the class, but the calls are made in
    // PMRTextInstrument, where both overloads are visible; doubles keep their six decimals.
    std::string text(bool v) const override { return v ? "true" : "false"; }
    void record(CFStringRef key, const std::string& value, CFStringRef comment) override
    {
        // The level in the text repeats LOG_INFO, which is 6 in syslog.
        SystemFacts::systemLog(LOG_INFO,
            "[Level 6] [instrument " + utf8(name()) + "] [key " + utf8(key) + "] [value " + value
                + "] [comment " + utf8(comment) + "]");
    }
};

// Writes one Run element for each lifetime of the instrument, with a Measurement element per
// value, appended to the log named after it.
class PMRXMLInstrument final : public PMRTextInstrument
{
public:
    explicit PMRXMLInstrument(CFStringRef name)
        : PMRTextInstrument(name)
    {
        // The context is complete by now, because its constructor makes no instruments; if it did,
        // this call would re-enter the initialisation of the static in sharedInstance.
        PMRContext& context = PMRContext::sharedInstance();
        // Joining an absolute path would discard the folder on the left, so the application name
        // has its slashes replaced first.
        const fs::path folder = fs::path(xdg::expandTilde(utf8(context.logPath())))
            / safeComponent(utf8(context.applicationName()));
        std::error_code ec;
        // An error is not handled here: without the folder the open below fails, and the
        // instrument then stays silent.
        fs::create_directories(folder, ec);
        const fs::path file = folder / (safeComponent(utf8(name)) + ".log");
        // Must come before the new run is written, since it judges the former run by the last
        // characters of the file.
        repair(file);
        m_file.open(file, std::ios::app | std::ios::binary);
        if (!m_file)
            return;
        char date[64] = {};
        const std::time_t now = std::time(nullptr);
        tm local {};
        ::localtime_r(&now, &local);
        std::strftime(date, sizeof date, "%m/%d/%Y %H:%M:%S %Z", &local);
        m_file << "<Run instrument=\"" << xmlEscaped(utf8(name)) << "\" machine=\""
               << xmlEscaped(SystemFacts::machineName()) << "\" user=\""
               << xmlEscaped(SystemFacts::userFullName()) << "\" date=\"" << xmlEscaped(date) << "\">\n";
        m_file.flush();
    }

    ~PMRXMLInstrument() override
    {
        // After a failed open or write no closing tag is attempted.
        if (m_file) {
            m_file << "</Run>\n";
            m_file.flush();
        }
    }

protected:
    // Shortest form here, so a program that reads the log gets the same double back.
    std::string text(double v) const override { return shortestDouble(v); }
    std::string text(bool v) const override { return v ? "1" : "0"; }
    void record(CFStringRef key, const std::string& value, CFStringRef comment) override
    {
        if (!m_file)
            return;
        m_file << "\t<Measurement key=\"" << xmlEscaped(utf8(key)) << "\" value=\"" << xmlEscaped(value)
               << "\" comment=\"" << xmlEscaped(utf8(comment)) << "\"/>\n";
        // Flushed every time, so that a process that ends abruptly leaves its earlier records in
        // the file.
        m_file.flush();
    }

private:
    // A run left open by a process that ended early is closed before the next one starts.
    static void repair(const fs::path& file)
    {
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        // The closing line is 7 bytes, "</Run>" and a newline. A smaller file cannot hold it, and
        // the seek below would land before the start. A file that does not exist sets ec and needs
        // no repair.
        if (ec || size <= 6)
            return;
        std::ifstream in(file, std::ios::binary);
        // In a file of 100 bytes reading starts at 93. A finished run yields exactly "</Run>", as
        // the extraction stops at the newline; after an open run the last bytes of a record come
        // out instead, and the tag is added.
        in.seekg(static_cast<std::streamoff>(size) - 7);
        std::string word;
        in >> word;
        in.close();
        if (word != "</Run>")
            std::ofstream(file, std::ios::app | std::ios::binary) << "</Run>\n";
    }

    std::ofstream m_file;
};

// Logs to the file and the console at once under the same name.
class PMRTeeInstrument final : public PMRInstrument
{
public:
    explicit PMRTeeInstrument(CFStringRef name)
        : PMRInstrument(name)
    {
        // Neither kind is the tee itself, so create does not recurse.
        m_instruments.emplace_back(create(CFSTR("XML"), name));
        m_instruments.emplace_back(create(CFSTR("ConsoleXML"), name));
    }

protected:
    void doLogValue(CFStringRef k, CFStringRef v, CFStringRef c) override
    {
        for (auto& i : m_instruments)
            i->logValue(k, v, c);
    }
    void doLogDoubleValue(CFStringRef k, double v, CFStringRef c) override
    {
        // The number is passed on, not its text, so each kind spells it its own way: 0.1 goes to
        // the file as "0.1" and to the console as "0.100000".
        for (auto& i : m_instruments)
            i->logDoubleValue(k, v, c);
    }
    void doLogUInt32Value(CFStringRef k, std::uint32_t v, CFStringRef c) override
    {
        for (auto& i : m_instruments)
            i->logUInt32Value(k, v, c);
    }
    void doLogSInt32Value(CFStringRef k, std::int32_t v, CFStringRef c) override
    {
        for (auto& i : m_instruments)
            i->logSInt32Value(k, v, c);
    }
    void doLogUInt64Value(CFStringRef k, std::uint64_t v, CFStringRef c) override
    {
        for (auto& i : m_instruments)
            i->logUInt64Value(k, v, c);
    }
    void doLogSInt64Value(CFStringRef k, std::int64_t v, CFStringRef c) override
    {
        for (auto& i : m_instruments)
            i->logSInt64Value(k, v, c);
    }
    void doLogBoolValue(CFStringRef k, bool v, CFStringRef c) override
    {
        for (auto& i : m_instruments)
            i->logBoolValue(k, v, c);
    }

private:
    // Owned here; destroying the tee also closes the run in the XML log.
    std::vector<std::unique_ptr<PMRInstrument>> m_instruments;
};

// An exact comparison, case included: "xml" does not match "XML". kind must not be null.
bool is(CFStringRef kind, const char* text)
{
    const CFScoped<CFStringRef> literal(
        CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8));
    return CFStringCompare(kind, literal.get(), 0) == kCFCompareEqualTo;
}

} // namespace

// The caller owns the result, which is never null: a null kind, one that is not a string and an
// unknown name all give the instrument that records nothing.
PMRInstrument* PMRInstrument::create(CFStringRef kind, CFStringRef name)
{
    if (kind && CFGetTypeID(kind) == CFStringGetTypeID()) {
        if (is(kind, "ASL"))
            return new PMRASLInstrument(name);
        if (is(kind, "XML"))
            return new PMRXMLInstrument(name);
        if (is(kind, "ConsoleXML"))
            return new PMRMixedXMLInstrument(name);
        if (is(kind, "Console"))
            return new PMRConsoleInstrument(name);
        if (is(kind, "TeeXML"))
            return new PMRTeeInstrument(name);
    }
    return new PMRNoOpInstrument(name);
}

// Copied, so a mutable string changed later by the caller does not rename the instrument; a null
// name becomes an empty one.
PMRInstrument::PMRInstrument(CFStringRef name)
    : m_name(name ? CFStringCreateCopy(kCFAllocatorDefault, name)
                  : CFStringCreateWithCString(kCFAllocatorDefault, "", kCFStringEncodingUTF8))
{
}

PMRInstrument::~PMRInstrument() = default;
