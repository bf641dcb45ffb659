// Path bytes to text and back, to file URLs and back: exact for names that are not UTF-8, and
// the characters a URL path must escape.

#include <CoreFoundation/PathBytes.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace
{

// The tests convert path bytes to UTF-16 text and to file URLs, and expect the same bytes back. A
// byte that is not part of valid UTF-8 travels in the text as one lone low surrogate, 0xDC00 plus
// the byte, and in the URL as a percent escape. The later tests cover what is shown to the user,
// escaping with and without slashes, and which URLs are refused.
struct RoundTrip {
    const char* what;
    std::string bytes;
    std::u16string text;
    std::string url;
};

// Byte E9 in a Latin-1 name becomes U+DCE9 and then %E9. In the cut sequence, C3 is followed by a
// slash, so it is carried alone as U+DCC3 and decoding resumes at the slash. Overlong, surrogate
// and out-of-range sequences are carried byte by byte, never decoded.
const RoundTrip kRoundTrips[] = {
    { "plain", "/tmp/Loop 1.aif", u"/tmp/Loop 1.aif", "file:///tmp/Loop%201.aif" },
    { "UTF-8 name", "/m/Caf\xc3\xa9.aif", u"/m/Caf\u00e9.aif", "file:///m/Caf%C3%A9.aif" },
    { "Latin-1 byte", "/m/Caf\xe9.aif", u"/m/Caf\xdce9.aif", "file:///m/Caf%E9.aif" },
    { "Latin-1 folder", "/m/Dossi\xe9r/a.wav", u"/m/Dossi\xdce9r/a.wav", "file:///m/Dossi%E9r/a.wav" },
    { "percent and colon", "/m/100%:a;b?c#d", u"/m/100%:a;b?c#d", "file:///m/100%25:a%3Bb%3Fc%23d" },
    { "cut sequence then good one", "/\xc3/\xc3\xa9", u"/\xdcc3/\u00e9", "file:///%C3/%C3%A9" },
    { "overlong slash", "/a\xc0\xaf", u"/a\xdcc0\xdcaf", "file:///a%C0%AF" },
    { "encoded surrogate", "/\xed\xa0\x80", u"/\xdced\xdca0\xdc80", "file:///%ED%A0%80" },
    { "above U+10FFFF", "/\xf4\x90\x80\x80", u"/\xdcf4\xdc90\xdc80\xdc80", "file:///%F4%90%80%80" },
    { "four-byte character", "/\xf0\x9f\x8e\xb5", u"/\xd83c\xdfb5", "file:///%F0%9F%8E%B5" },
    { "control and high bytes", "/\x01\x7f\xff", u"/\x01\x7f\xdcff", "file:///%01%7F%FF" },
};

TEST(PathBytes, BytesTextAndURLRoundTrip)
{
    for (const RoundTrip& c : kRoundTrips) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pathbytes::textOfBytes(c.bytes), c.text);
        EXPECT_EQ(pathbytes::bytesOfText(c.text), c.bytes);
        EXPECT_EQ(pathbytes::fileURLOfBytes(c.bytes), c.url);
        EXPECT_EQ(pathbytes::bytesOfFileURL(c.url), std::optional<std::string>(c.bytes));
    }
}

TEST(PathBytes, EveryByteAndEveryPairSurvive)
{
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            // The fixed A9 is a continuation byte, so some pairs complete a character with it: E2
            // 82 A9 is U+20A9, while 41 C3 A9 is a letter and then U+00E9.
            const std::string bytes { '/', char(a), char(b), char(0xA9) };
            ASSERT_EQ(pathbytes::bytesOfText(pathbytes::textOfBytes(bytes)), bytes) << a << ' ' << b;
            // Zero bytes take only the text route, because bytesOfFileURL refuses %00.
            if (a != 0 && b != 0) {
                ASSERT_EQ(pathbytes::bytesOfFileURL(pathbytes::fileURLOfBytes(bytes)), bytes)
                    << a << ' ' << b;
            }
        }
    }
}

TEST(PathBytes, ShownTextReplacesOnlyCarriedBytes)
{
    const std::u16string text = pathbytes::textOfBytes("Caf\xe9 \xf0\x9f\x8e\xb5.aif");
    EXPECT_TRUE(pathbytes::carriesRawBytes(text));
    // The carried E9 turns into U+FFFD, which cannot be turned back into the byte, so display text
    // must not be used as a path. The valid surrogate pair stays.
    EXPECT_EQ(pathbytes::displayText(text), u"Caf\ufffd \xd83c\xdfb5.aif");
    EXPECT_FALSE(pathbytes::carriesRawBytes(pathbytes::displayText(text)));
    EXPECT_FALSE(pathbytes::carriesRawBytes(u"Caf\u00e9 \xd83c\xdfb5.aif"));

    // A lone surrogate that no byte made is written as U+FFFD, never as a byte.
    EXPECT_EQ(pathbytes::bytesOfText(u"a\xd800z"), "a\xef\xbf\xbdz");
    // U+DC41 would stand for byte 41, but an ASCII byte is always valid UTF-8 and is never carried
    // this way.
    EXPECT_EQ(pathbytes::bytesOfText(u"a\xdc41z"), "a\xef\xbf\xbdz");
}

TEST(PathBytes, AComponentEscapesItsSlashAPathKeepsIt)
{
    EXPECT_EQ(pathbytes::escapedComponent("a/b c;d:(e)\xe9"), "a%2Fb%20c%3Bd:(e)%E9");
    EXPECT_EQ(pathbytes::escapedPath("a/b c;d:(e)\xe9"), "a/b%20c%3Bd:(e)%E9");
}

TEST(PathBytes, FileURLForms)
{
    // The host must be empty or exactly localhost, and the path must be absolute. An escaped slash
    // is refused since decoding it would add a separator, and so are an escaped zero, a query, a
    // fragment and a broken escape.
    const struct {
        const char* url;
        std::optional<std::string> bytes;
    } cases[] = {
        { "file:///a/b", "/a/b" },
        { "FILE://localhost/a%20b", "/a b" },
        { "file:/a/b", "/a/b" },
        { "file:///a/%e9", "/a/\xe9" },
        { "file://server/a", std::nullopt },
        { "file://localhostx/a", std::nullopt },
        { "file://", std::nullopt },
        { "file:a/b", std::nullopt },
        { "http:///a", std::nullopt },
        { "/a/b", std::nullopt },
        { "file:///a?b", std::nullopt },
        { "file:///a#b", std::nullopt },
        { "file:///a%2Fb", std::nullopt },
        { "file:///a%00b", std::nullopt },
        { "file:///a%4", std::nullopt },
        { "file:///a%G1", std::nullopt },
        { "file:///a%", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(pathbytes::bytesOfFileURL(c.url), c.bytes) << c.url;
}

} // namespace
