/*
 * Exercises URL drivers and the opening of URLs, from parsing attribute texts to running a remote
 * shell. Drivers are defined through the scripting language, by loading a script or by calling its
 * native functions directly, and are then looked up by host name. The definitions are shared by
 * the whole process, so the tests use different host names to keep out of each other's way.
 * openURL is tried with driver hosts, this machine, remote hosts and malformed text; for remote
 * hosts a fake rsh, placed first on PATH, records the arguments it receives.
 */
#include "FLconverter.h"
#include "FLfile.h"
#include "FLurldriver.h"
#include "XLfunction.h"

#include "FLTestFiles.h"

#include <TestScratch.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Glimmard;
namespace fs = std::filesystem;
using fltest::fileBytes;
using fltest::readAll;

namespace
{

// Calls a language function of the global scope the way the interpreter calls a native without
// a result: one address of a string word per argument.
void callLanguage(const char* function, std::vector<const char*> texts)
{
    // The function is looked up by name and argument letters, one 's' per string, so three texts
    // ask for "sss".
    std::string letters(texts.size(), 's');
    XLfunction* record = resolveFunction(globalScope(), function, letters.data(), nullptr);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->native, nullptr);
    std::vector<void*> arguments;
    // The loop variable must be a reference: the address taken is that of the slot in texts, which
    // lives until the call is over. With a copy, the stored addresses would dangle.
    for (const char*& text : texts)
        arguments.push_back(&text);
    record->native(arguments.data(), int(arguments.size()), record->userData);
}

// Puts a directory in front of PATH for the life of the object. The old entries stay behind it, so
// ordinary commands are still found, and the destructor restores them even when a failed ASSERT
// leaves the test early.
class ScopedPath
{
public:
    explicit ScopedPath(const fs::path& first)
        : m_previous(std::getenv("PATH") ? std::getenv("PATH") : "")
    {
        ::setenv("PATH", (first.string() + ":" + m_previous).c_str(), 1);
    }
    ~ScopedPath() { ::setenv("PATH", m_previous.c_str(), 1); }

private:
    std::string m_previous;
};

} // namespace

TEST(FLurldriver, AttributeTextsTrimNewKeysAndKeepSpacesOfExistingOnes)
{
    XLurldriver driver("attributes");
    driver.setAttributeText("  Colour  =  deep red  ");
    EXPECT_STREQ(driver.attribute("colour"), "deep red");
    // Keys match without regard to case. Because the key already exists, what follows the equals
    // sign is kept as it stands, giving " pale ".
    driver.setAttributeText("COLOUR= pale ");
    EXPECT_STREQ(driver.attribute("Colour"), " pale ");
    driver.setAttribute("size", nullptr);
    EXPECT_EQ(driver.attribute("size"), nullptr);
    driver.setAttributeText("weight=3");
    // A text without an equals sign removes the key, which leaves weight as the one attribute.
    driver.setAttributeText("colour");
    EXPECT_EQ(driver.attribute("colour"), nullptr);
    ASSERT_EQ(driver.attributes().size(), 1u);
    EXPECT_EQ(driver.attributes()[0].first, "weight");
}

TEST(FLurldriver, AScriptDefinesDriversWithNothingRegisteredByHand)
{
    lwtest::ScratchDir scratch;
    const std::string script = (scratch / "drivers.asc").string();
    {
        std::ofstream out(script);
        out << "defdriver(\"scripthost\", \"colour=red\")\ndefaccom(\"scriptaccom\", \"port=9\")\n";
    }
    ASSERT_EQ(FLloadScriptPlugin(script.c_str(), nullptr), 0);
    std::unique_ptr<FLurldriver> defined(FLurldriver::find("scripthost"));
    ASSERT_NE(defined, nullptr);
    EXPECT_STREQ(defined->attribute("colour"), "red");

    // Registering again by hand defines nothing twice.
    char letters[] = "ss";
    // The record's address is kept so that the lookup after the second registration can be shown
    // to give the same object, not a new definition.
    XLfunction* atStart = resolveFunction(globalScope(), "defdriver", letters, nullptr);
    ASSERT_NE(atStart, nullptr);
    XLregisterUrlDriverFunctions();
    EXPECT_EQ(resolveFunction(globalScope(), "defdriver", letters, nullptr), atStart);
}

TEST(FLurldriver, DefinitionsResolveThroughTheirDriverAttribute)
{
    callLanguage("defdriver", { "basehost", "a=1", "b=2" });
    callLanguage("defdriver", { "derivedhost", "driver=BASEHOST", "b=3", "c=4" });
    callLanguage("defaccom", { "accomhost", "port=9" });
    // These two name each other as their driver, so find must notice the ring and answer null
    // instead of following it for ever.
    callLanguage("defdriver", { "ringone", "driver=ringtwo" });
    callLanguage("defdriver", { "ringtwo", "driver=ringone" });

    std::unique_ptr<FLurldriver> derived(FLurldriver::find("DerivedHost"));
    ASSERT_NE(derived, nullptr);
    EXPECT_NE(dynamic_cast<XLurldriver*>(derived.get()), nullptr);
    struct Expected {
        const char* key;
        const char* value;
    };
    // a comes from basehost, while b is 3 because the derived definition overrides the inherited
    // 2.
    for (const Expected& e : { Expected { "a", "1" }, Expected { "b", "3" }, Expected { "c", "4" },
             Expected { "driver", "BASEHOST" } }) {
        SCOPED_TRACE(e.key);
        ASSERT_NE(derived->attribute(e.key), nullptr);
        EXPECT_STREQ(derived->attribute(e.key), e.value);
    }
    // Each find answers a fresh instance, off the list: a second find still sees the definition.
    std::unique_ptr<FLurldriver> base(FLurldriver::find("basehost"));
    ASSERT_NE(base, nullptr);
    // Resolving derivedhost must not have added its c to the base definition.
    EXPECT_EQ(base->attribute("c"), nullptr);
    // Names given to defaccom are not found as drivers.
    EXPECT_EQ(FLurldriver::find("accomhost"), nullptr);
    EXPECT_EQ(FLurldriver::find("ringone"), nullptr);
    EXPECT_EQ(FLurldriver::find("nosuchhost"), nullptr);
}

TEST(FLopenURL, DriverHostsOpenWithNoDataAndOthersGoToTheNetworkPath)
{
    callLanguage("defdriver", { "emptyhost", "kind=empty" });
    callLanguage("defaccom", { "accomfallback", "kind=delivered" });
    struct Case {
        const char* url;
        const char* mode;
        int answer;
        int code;
    };
    // A host with a semicolon or a leading dash answers the same code as one that cannot be
    // resolved. A host without a path and a text without a host are bad arguments instead.
    const Case cases[] = {
        { "//emptyhost/some/file", "r", 0, 0 },
        { "proto://emptyhost", "r", 0, 0 },
        { "proto://emptyhost/x", "w", 0, 0 },
        { "//accomfallback/x", "r", -1, FLfile::kUnknownHost }, // its plug-in cannot be had
        { "//no-such-host.invalid/x", "r", -1, FLfile::kUnknownHost },
        { "//bad;host/x", "r", -1, FLfile::kUnknownHost },
        { "//-dash/x", "r", -1, FLfile::kUnknownHost },
        { "//localhost", "r", -1, FLfile::kBadArgument },
        { "plain/path", "r", -1, FLfile::kBadArgument },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        FLfile file;
        EXPECT_EQ(file.openURL(c.url, c.mode), c.answer);
        if (c.answer == 0) {
            if (c.mode[0] == 'r') {
                EXPECT_EQ(readAll(file), "");
            } else {
                // The driver reports all seven bytes as written although they go nowhere.
                EXPECT_EQ(file.write("dropped", 7), 7);
            }
            EXPECT_EQ(file.close(), 0);
        } else {
            EXPECT_EQ(file.errorCode(), c.code);
            EXPECT_FALSE(file.isOpen());
        }
    }
}

TEST(FLopenURL, ThisMachineOpensTheLocalFile)
{
    lwtest::ScratchDir scratch;
    std::ofstream(scratch / "local.txt") << "local bytes";
    char host[65] = {};
    // One byte less than the buffer is offered, so a name cut short still ends in a NUL.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    for (const std::string& name : { std::string("localhost"), std::string(host) }) {
        SCOPED_TRACE(name);
        FLfile file;
        ASSERT_EQ(file.openURL(("file://" + name + (scratch / "local.txt").string()).c_str(), "r", true), 0);
        EXPECT_EQ(readAll(file), "local bytes");
    }
}

TEST(FLopenURL, RemoteHostsRunTheRemoteShellWithArgumentsAndNoLocalShell)
{
    lwtest::ScratchDir scratch;
    fs::create_directories(scratch / "bin");
    const fs::path record = scratch / "arguments";
    {
        std::ofstream fake(scratch / "bin/rsh");
        // The fake shell writes its arguments one to a line. Given -n, as for reading, it prints
        // fixed data; otherwise it copies its input to a second file.
        fake << "#!/bin/sh\n"
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
             << record.string()
             << "'\n"
                "if [ \"$1\" = -n ]; then printf 'remote data'; else cat > '"
             << record.string() << ".in'; fi\n";
    }
    fs::permissions(scratch / "bin/rsh", fs::perms::owner_all);
    ScopedPath path(scratch / "bin");
    // This file would appear only if some shell ran the touch hidden in the paths below.
    const fs::path marker = scratch / "marker";

    struct Case {
        std::string url;
        const char* mode;
        std::string arguments;
    };
    const std::string hostile = "tmp/a; touch " + marker.string() + " \"q'";
    // The path must arrive in single quotes, with an inner quote written as '\'' to close, escape
    // and reopen them. A leading ~ stays outside the quotes so that the remote shell can expand
    // it.
    const Case cases[] = {
        { "//127.0.0.2/" + hostile, "r",
            "-n\n127.0.0.2\ncat\n'/tmp/a; touch " + marker.string() + " \"q'\\'''\n" },
        { "rsh://127.0.0.2/~/notes $(touch " + marker.string() + ")", "r",
            "-n\n127.0.0.2\ncat\n~'/notes $(touch " + marker.string() + ")'\n" },
        { "//127.0.0.2/" + hostile, "w",
            "127.0.0.2\ncat\n>\n'/tmp/a; touch " + marker.string() + " \"q'\\'''\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " " + c.mode);
        // Without this, arguments left by the previous case could satisfy the check.
        fs::remove(record);
        FLfile file;
        ASSERT_EQ(file.openURL(c.url.c_str(), c.mode, true), 0);
        if (c.mode[0] == 'r') {
            EXPECT_EQ(readAll(file), "remote data");
        } else {
            EXPECT_EQ(file.write("stored", 6), 6);
        }
        // Closing ends the fake shell's input, so its files are compared only afterwards.
        EXPECT_EQ(file.close(), 0);
        EXPECT_EQ(fileBytes(record), c.arguments);
        if (c.mode[0] == 'w') {
            EXPECT_EQ(fileBytes(record.string() + ".in"), "stored");
        }
        EXPECT_FALSE(fs::exists(marker));
    }
}
