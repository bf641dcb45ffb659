// Process-wide movie services: entering the toolbox, the shared component folders, codec lookup,
// pixel formats, fixed frame sizes, movie statuses and the dialog drag filter.

#include "CVideoUtilities.h"
#include "MovieToolbox.h"
#include "RurizeTestSupport.h"
#include "TestScratch.h"

#include <CoreFoundation/XDGFolders.h>
#include <CoreServices/MacMemory.h>
#include <QuickTime/QuickTime.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

namespace fs = std::filesystem;

// Accepts only the open and close selectors and refuses the rest with badComponentSelector. That
// is enough for a component whose description or public resource is all a test looks at.
ComponentResult idleEntry(ComponentParameters* cp, Handle)
{
    return cp->what == kComponentOpenSelect || cp->what == kComponentCloseSelect ? 0 : badComponentSelector;
}

// A component bundle as the Component Manager loads one: an Info.plist listing components and
// code whose "cos" stands in for their entry routine.
void makeBundle(const fs::path& folder, const std::string& subtype)
{
    // Creates missing parents too, so the first bundle also brings the components folder itself
    // into being.
    fs::create_directories(folder);
    // The stream is a temporary, so the plist is flushed and closed at the end of this statement,
    // before anything reads the bundle.
    std::ofstream(folder / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleExecutable</key><string>code.so</string><key>Components</key><array><dict>"
           "<key>type</key><string>tfld</string><key>subtype</key><string>"
        << subtype
        << "</string><key>manufacturer</key><string>test</string><key>name</key><string>Folder Unit</string>"
           "<key>entry</key><string>cos</string></dict></array></dict></plist>\n";
    // The math library is a ready-made shared object that exports "cos", the symbol the plist
    // names as entry. copy_file throws if code.so is already there, so each bundle needs a fresh
    // folder.
    fs::copy_file("/lib/x86_64-linux-gnu/libm.so.6", folder / "code.so");
}

// Searches from the start of the registry for the type and manufacturer that makeBundle writes
// into its plist. The result is null when no such unit is registered, which is how the disabled
// folder is checked.
Component findFolderUnit(OSType subtype)
{
    ComponentDescription looking { 'tfld', subtype, 'test', 0, 0 };
    return FindNextComponent(nullptr, &looking);
}

TEST(MovieToolbox, EntersTheToolboxOnceAndLeavesIt)
{
    // The depth is compared with this starting value, not with zero, so entries made earlier in
    // the process do not matter.
    const long before = QTMoviesEnterDepth();
    rurize::enterMovies();
    rurize::enterMovies();
    EXPECT_TRUE(rurize::moviesEntered());
    // Two enters raise the depth by one only: the second finds the toolbox already entered.
    EXPECT_EQ(QTMoviesEnterDepth(), before + 1);
    rurize::exitMovies();
    rurize::exitMovies();
    EXPECT_FALSE(rurize::moviesEntered());
    // The second exit must do nothing. If each exit lowered the depth, it would end at before - 1
    // and take away an entry someone else had made.
    EXPECT_EQ(QTMoviesEnterDepth(), before);
    rurize::enterMovies(); // again after leaving
    EXPECT_EQ(QTMoviesEnterDepth(), before + 1);
    rurize::exitMovies();
    EXPECT_STREQ(QTMovieProtocolWhitelist(), "file");
}

TEST(MovieToolbox, ComponentFoldersRegisterOnceTheFolderIsThere)
{
    ::unsetenv(rurize::kSharedComponentFilesRegisteredVariable);
    const auto folders = rurize::componentFolders();
    // An assert, because the lines below index both entries.
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].path, xdg::dataHome() + "/loopwright/Workdeck/Components/");
    EXPECT_FALSE(folders[0].enabled);
    EXPECT_EQ(folders[1].path, xdg::dataHome() + "/loopwright/Mediquay/Components/");
    EXPECT_TRUE(folders[1].enabled);
    const fs::path shared = folders[1].path;
    const fs::path support = xdg::dataHome() + "/loopwright";
    // Both component folders lie under this one, so removing it gives the missing-folder case a
    // known start. remove_all does not mind if nothing is there.
    fs::remove_all(support);

    // Missing: the path error, and the next call tries again.
    EXPECT_EQ(rurize::registerComponentFolders(), fnfErr);
    // The variable marks success only. Were it set after a failure, the later call that finds the
    // folder would be taken for a repeat.
    EXPECT_EQ(std::getenv(rurize::kSharedComponentFilesRegisteredVariable), nullptr);

    // A plain file where the folder should be: no folder there either.
    fs::create_directories(shared.parent_path().parent_path());
    // The shared path ends in a slash, so its first parent_path() only drops that slash:
    // ".../Mediquay/Components/" becomes ".../Mediquay/Components", where the file goes. The
    // second parent_path(), used above, gives ".../Mediquay".
    std::ofstream(shared.parent_path()) << "not a folder";
    EXPECT_EQ(rurize::registerComponentFolders(), fnfErr);
    EXPECT_EQ(std::getenv(rurize::kSharedComponentFilesRegisteredVariable), nullptr);
    // The file has to go before the bundles are made, since create_directories cannot build a
    // folder where a plain file stands.
    fs::remove(shared.parent_path());

    // Three bundles and a plain file between them.
    makeBundle(shared / "One.component", "fld1");
    makeBundle(shared / "Two.component", "fld2");
    // An entry that is no bundle must neither stop the scan nor turn the result into an error: all
    // three units are expected below.
    std::ofstream(shared / "ReadMe.txt") << "not a bundle";
    makeBundle(shared / "Three.component", "fld3");
    // The disabled folder is never read.
    makeBundle(fs::path(folders[0].path) / "Off.component", "fld0");
    EXPECT_EQ(rurize::registerComponentFolders(), noErr);
    ASSERT_NE(std::getenv(rurize::kSharedComponentFilesRegisteredVariable), nullptr);
    EXPECT_STREQ(std::getenv(rurize::kSharedComponentFilesRegisteredVariable), "1");
    for (OSType subtype : { OSType('fld1'), OSType('fld2'), OSType('fld3') })
        EXPECT_NE(findFolderUnit(subtype), nullptr) << subtype;
    EXPECT_EQ(findFolderUnit('fld0'), nullptr);

    // Once registered, later calls return at once, without the file system.
    fs::remove_all(shared);
    EXPECT_NE(rurize::registerComponentFolders(), noErr);
    // The registry outlives this test, so the units are taken out again by looking each one up.
    for (OSType subtype : { OSType('fld1'), OSType('fld2'), OSType('fld3') })
        UnregisterComponent(findFolderUnit(subtype));
    ::unsetenv(rurize::kSharedComponentFilesRegisteredVariable);
    fs::remove_all(support);
}

TEST(MovieToolbox, CodecLookupToleratesAnotherManufacturer)
{
    // The only component registered here with this subtype, so any hit for 'tcdc' should be this
    // one.
    ComponentDescription only { compressorComponentType, 'tcdc', 'othr', 0, 0 };
    Component registered = RegisterComponent(&only, idleEntry, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(registered, nullptr);
    struct Case {
        OSType subtype;
        OSType manufacturer;
        bool found;
        std::string stderrText;
    };
    // An exact match and a manufacturer of 0, which matches any, are both silent. A named
    // manufacturer that is absent still yields the component found under another one, with a line
    // on stderr. An unknown subtype gives null and prints nothing.
    const Case cases[] = {
        { 'tcdc', 'othr', true, "" },
        { 'tcdc', 0, true, "" },
        { 'tcdc', 'mine', true,
            "Movie codec tcdc specified manufacturer mine not found --- found one for different mfr: "
            "'othr'\n" },
        { 'none', 'mine', false, "" },
    };
    for (const Case& c : cases) {
        ComponentDescription looking { compressorComponentType, c.subtype, c.manufacturer, 0, 0 };
        // Capture wraps just the lookup, and GetCapturedStderr ends it, so each case sees its own
        // output only.
        testing::internal::CaptureStderr();
        Component found = rurize::findCodecComponent(&looking);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
        EXPECT_EQ(found, c.found ? registered : nullptr);
    }
    UnregisterComponent(registered);
}

TEST(MovieToolbox, PixelFormatsComeFromTheListOrTheSubtype)
{
    ComponentDescription d { 'imco', 'tpix', 'test', 0, 0 };
    Component plain = RegisterComponent(&d, idleEntry, 0, nullptr, nullptr, nullptr);
    ComponentDescription listed { 'imco', 'tlst', 'test', 0, 0 };
    Component withList = RegisterComponent(&listed, idleEntry, 0, nullptr, nullptr, nullptr);
    // Three big-endian four-byte entries: '2vuy', then 0, 0, 0, 32 for the plain number 32, then
    // 'RGBA'. A little-endian host has to swap them; read unswapped, the second would be
    // 536870912.
    const UInt8 list[] = { '2', 'v', 'u', 'y', 0, 0, 0, 32, 'R', 'G', 'B', 'A' };
    ASSERT_EQ(SetComponentPublicResource(withList, 'cpix', 1, list, sizeof list), noErr);
    CompressorComponent yuv2 = nullptr;
    // FindCodec fills whichever pointer is given. Here that is the compressor, and for 'jpeg'
    // below the decompressor, so both kinds are put to the same question.
    ASSERT_EQ(FindCodec('yuv2', anyCodec, &yuv2, nullptr), noErr);
    DecompressorComponent jpegDecoder = nullptr;
    ASSERT_EQ(FindCodec('jpeg', anyCodec, nullptr, &jpegDecoder), noErr);
    struct Case {
        Component component;
        OSType format;
        bool supported;
    };
    const Case cases[] = {
        { withList, '2vuy', true },
        { withList, 32, true },
        { withList, 'RGBA', true },
        { withList, 'tlst', false }, // the list decides, not the subtype
        { plain, 'tpix', true },
        { plain, '2vuy', false },
        { yuv2, '2vuy', true },
        { yuv2, 32, false },
        { jpegDecoder, 32, true },
        { jpegDecoder, '2vuy', false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(rurize::componentSupportsPixelFormat(c.component, c.format), c.supported) << c.format;
    UnregisterComponent(plain);
    UnregisterComponent(withList);
    // A null component has no description to read, which is raised as an exception and not
    // answered with false.
    const rurize::CException e = lwtest::caught([&] { rurize::componentSupportsPixelFormat(nullptr, 32); });
    EXPECT_EQ(e.getType(), 1);
    EXPECT_STREQ(e.getMessage(), "error: Failed to get component info");
}

// Counts the opens of a compressor that has nothing to say.
int g_countingOpens = 0;
// Behaves like idleEntry but counts opens, so a test can tell whether the component was touched at
// all.
ComponentResult countingEntry(ComponentParameters* cp, Handle)
{
    if (cp->what == kComponentOpenSelect)
        ++g_countingOpens;
    return cp->what == kComponentOpenSelect || cp->what == kComponentCloseSelect ? 0 : badComponentSelector;
}

TEST(MovieToolbox, FixedFrameSizesOfConstantRateCodecs)
{
    struct Case {
        OSType codec;
        SInt32 width;
        SInt32 height;
        long bytes;
    };
    // Rate codecs give bits per second / 8 / frames per second, with the fraction dropped:
    // 25,000,000 / 8 / 29.97 is 104270.8, so 104270. Uncompressed formats take two bytes a pixel:
    // 720 x 486 x 2 = 699840. A size that depends on the picture's content, an unknown codec or an
    // empty or negative dimension gives -1.
    const Case cases[] = {
        { 'hdv2', 1440, 1080, 104270 }, // 25 Mbit/s at 29.97 frames/s
        { 'hdv5', 1280, 720, 125000 }, // 25 Mbit/s at 25 frames/s
        { 'hdv6', 1440, 1080, 130338 }, // 25 Mbit/s at 23.976 frames/s
        { 'xdv7', 1920, 1080, 175000 }, // 35 Mbit/s at 25 frames/s
        { 'xdv2', 1920, 1080, 145979 }, // 35 Mbit/s at 29.97 frames/s
        { '2vuy', 1920, 1080, 4147200 }, // the exact uncompressed frame
        { 'yuv2', 720, 486, 699840 },
        { 'dvc ', 720, 480, 120000 }, // the same at a quarter of the picture
        { 'dvc ', 360, 240, 120000 },
        { 'dvcp', 720, 576, 144000 },
        { 'jpeg', 640, 480, -1 }, // grows with the picture
        { 'none', 640, 480, -1 }, // no such compressor
        { 'hdv2', 0, 1080, -1 },
        { 'hdv2', 1440, -1, -1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(rurize::getFixedFrameSize(c.codec, 0, c.width, c.height), c.bytes)
            << c.codec << " " << c.width << "x" << c.height;

    // No picture: answered before any compressor is looked for.
    ComponentDescription d { compressorComponentType, 'tcnt', 'test', 0, 0 };
    Component counting = RegisterComponent(&d, countingEntry, 0, nullptr, nullptr, nullptr);
    // This must come before the 640x480 call, because the counter is not reset between them and
    // the check below wants it still at zero.
    EXPECT_EQ(rurize::getFixedFrameSize('tcnt', 'test', 0, 480), -1);
    EXPECT_EQ(g_countingOpens, 0);
    // A compressor that answers no size: -1, nothing raised.
    EXPECT_EQ(rurize::getFixedFrameSize('tcnt', 'test', 640, 480), -1);
    // The one open shows that this -1 came from asking the compressor, which refuses every
    // selector but open and close, and not from the early return above.
    EXPECT_EQ(g_countingOpens, 1);
    UnregisterComponent(counting);
}

TEST(MovieToolbox, MovieStatusesRaiseTheirExceptions)
{
    const rurize::CStringRef name = lwtest::text("AddMediaSample");
    // Status 0 is success and returns without raising.
    EXPECT_NO_THROW(rurize::throwMovieError(0, name));
    struct Case {
        OSStatus status;
        UInt32 typeWord;
        SInt32 error;
        std::string message;
    };
    // The first two statuses get type words of their own and carry no error number. The others
    // share makeTypeWord(8) and keep the status as the error. For -8961 the message is the name
    // alone; for -50 and -2010 the name is followed by "name: status".
    const Case cases[] = {
        { -34, rurize::CException::makeTypeWord(3, 2, 6), 0, "" },
        { -2000, rurize::CException::makeTypeWord(3, 2, 5), 0, "" },
        { -8961, rurize::CException::makeTypeWord(8), -8961, "AddMediaSample" },
        { -50, rurize::CException::makeTypeWord(8), -50, "AddMediaSampleAddMediaSample: -50" },
        { -2010, rurize::CException::makeTypeWord(8), -2010, "AddMediaSampleAddMediaSample: -2010" },
    };
    for (const Case& c : cases) {
        const rurize::CException e = lwtest::caught([&] { rurize::throwMovieError(c.status, name); });
        EXPECT_EQ(e.getTypeWord(), c.typeWord) << c.status;
        EXPECT_EQ(e.getError(), c.error) << c.status;
        // An empty message in the table means the text is not checked, not that it must be empty.
        if (!c.message.empty()) {
            EXPECT_EQ(std::string(e.getMessage()), c.message) << c.status;
        }
    }
}

TEST(MovieToolbox, CodecNames)
{
    EXPECT_EQ(lwtest::textOf(rurize::getCodecTypeName(lwtest::text("yuv2"))), "Component Y'CbCr 8-bit 4:2:2");
    EXPECT_EQ(lwtest::textOf(rurize::getCodecTypeName(lwtest::text("yuv2"), lwtest::text("vrdn"))),
        "Component Y'CbCr 8-bit 4:2:2");
    EXPECT_EQ(
        lwtest::textOf(rurize::getCompressionName(lwtest::text("yuv2"))), "Component Y'CbCr 8-bit 4:2:2");
    // A well-formed code without a codec gets as far as the lookup, so the exception carries the
    // status -8961 both in its text and as its error.
    const rurize::CException unknown = lwtest::caught([] { rurize::getCodecTypeName(lwtest::text("none")); });
    EXPECT_STREQ(unknown.getMessage(), "error: Failed to get compression name for none: -8961");
    EXPECT_EQ(unknown.getError(), -8961);
    // Seven characters cannot form a four-byte code, so the complaint is about the length and not
    // about a missing codec.
    EXPECT_STREQ(lwtest::caught([] { rurize::getCodecTypeName(lwtest::text("toolong")); }).getMessage(),
        "string not 4 bytes long");
}

// What fakeDragWindow was last given and how often it ran. It is cleared before each case, so a
// count of 1 belongs to that case alone.
struct DragRecord {
    int drags = 0;
    WindowRef window = nullptr;
    Rect bounds {};
} g_drag;
// The answer fakeFindWindow will give, together with g_hitWindow. Both are set per case before the
// filter runs.
WindowPartCode g_part = inNoWindow;
WindowRef g_hitWindow = nullptr;

// Ignores the point, so the table alone decides which window and part were hit.
WindowPartCode fakeFindWindow(Point, WindowRef* window)
{
    *window = g_hitWindow;
    return g_part;
}

// Copies the rectangle itself, because the pointer need not stay valid after the call.
void fakeDragWindow(WindowRef window, Point, const Rect* bounds)
{
    ++g_drag.drags;
    g_drag.window = window;
    g_drag.bounds = *bounds;
}

TEST(MovieToolbox, DialogDragFilterDragsOnlyItsOwnWindowByTheDragRegion)
{
    // Two locals lend their addresses as distinct handles. Only identity counts: nothing here is a
    // real dialog or window.
    int dialogObject = 0, otherObject = 0;
    const auto dialog = reinterpret_cast<DialogRef>(&dialogObject);
    const auto own = GetDialogWindow(dialog);
    const auto other = reinterpret_cast<WindowRef>(&otherObject);
    EventRecord down {};
    down.what = mouseDown;
    down.where = Point { 10, 20 };
    // The default seam: no window anywhere.
    EXPECT_FALSE(rurize::dialogDragFilter(dialog, &down, nullptr));

    const CarbonWindowSeam seam { fakeFindWindow, fakeDragWindow };
    // From here the filter's window calls reach the two fakes, so no window system is needed.
    SetCarbonWindowSeam(&seam);
    struct Case {
        EventKind what;
        WindowPartCode part;
        WindowRef hit;
        bool dragged;
    };
    // A drag needs all three at once: a mouse-down, in the drag region, of the dialog's own
    // window. Each later row breaks one condition and must leave the event unhandled.
    const Case cases[] = {
        { mouseDown, inDrag, own, true },
        { mouseDown, inContent, own, false },
        { mouseDown, inDrag, other, false },
        { mouseUp, inDrag, own, false },
        { keyDown, inDrag, own, false },
    };
    for (const Case& c : cases) {
        g_drag = {};
        g_part = c.part;
        g_hitWindow = c.hit;
        // A copy of the mouse-down with only its kind changed, so the cases differ in nothing else
        // about the event.
        EventRecord event = down;
        event.what = c.what;
        EXPECT_EQ(rurize::dialogDragFilter(dialog, &event, nullptr), c.dragged);
        EXPECT_EQ(g_drag.drags, c.dragged ? 1 : 0);
        if (c.dragged) {
            EXPECT_EQ(g_drag.window, own);
            // The ends of the 16-bit coordinate range: the drag is given bounds that do not
            // confine the window.
            EXPECT_EQ(g_drag.bounds.left, -32768);
            EXPECT_EQ(g_drag.bounds.bottom, 32767);
        }
    }
    // The seam is process-wide while the table is a local, so the default goes back in before the
    // test returns.
    SetCarbonWindowSeam(nullptr);
}

TEST(MovieToolbox, EmptyMediaHasItsOwnURL)
{
    // The address has an empty host, hence three slashes, and a scheme of its own, so it cannot be
    // mistaken for a file URL.
    EXPECT_EQ(lwtest::textOf(rurize::CVideoUtilities::CEmptyMedia::getURL()->getString(false)),
        "emptymedia:///emptyfile");
}

} // namespace
