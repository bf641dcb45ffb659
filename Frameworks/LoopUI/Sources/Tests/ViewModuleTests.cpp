// The view-module base and the movie and picture views: which file the previewer gets, the
// window's delegate and undo manager, a movie view following its source, the holder's sizing and
// volume, and file drags.

#include "DraggableImageView.h"
#include "DraggableMovieView.h"
#include "LoopViewModule.h"
#include "MovieHolder.h"
#include "Preview.h"

#include <LoopMovie.h>
#include <VideoSource.h>

#include <AppKit/Document.h>
#include <AppKit/DocumentController.h>
#include <AppKit/Pasteboard.h>
#include <Foundation/NotificationCenter.h>

#include <MovieFixtures.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QMimeData>

namespace
{

// Lets each test choose the path the module offers to the previewer. An empty path stands for a
// module with nothing to preview.
class PreviewingModule : public LoopViewModule
{
public:
    explicit PreviewingModule(QString path)
        : LoopViewModule(QString(), QStringLiteral("PreviewingModule"))
        , path(std::move(path))
    {
    }
    QString previewPath() const override { return path; }
    QString path;
};

std::string movieFile()
{
    return lwtest::MovieFixtures::shared().path("video.mov"); // 176 x 144 at 25 frames a second
}

TEST(LoopViewModule, TheModuleIsNamedAfterItsClassAndKeepsItsMinimumSize)
{
    lwtest::widgetsApp();
    // The empty braces become a null path; neither the name nor the size needs a file or a host
    // view.
    PreviewingModule module({});
    EXPECT_EQ(QStringLiteral("PreviewingModule"), module.identifier());
    EXPECT_TRUE(module.moduleEnforcesViewMinSize());
    EXPECT_EQ(QSize(298, 267), module.minimumViewSize());
}

TEST(LoopViewModule, InstallingHandsThePreviewerItsFileAndRemovingTakesItBack)
{
    lwtest::widgetsApp();
    // The previewer is shared by the whole process, so each block below has to leave it empty for
    // the next user.
    const auto preview = Preview::sharedPreview();
    ASSERT_TRUE(preview);
    int enabled = 0;
    auto& center = Foundation::NotificationCenter::defaultCenter();
    // The counter's address also serves as the observer's identity, which is what the removal at
    // the end of the test passes.
    center.addObserver(&enabled, kPreviewDidBecomeEnabledNotification, nullptr,
        [&](const Foundation::Notification&) { ++enabled; });

    const QString file = QString::fromStdString(movieFile());
    {
        // No path: the previewer keeps what it had.
        preview->setFileNode(nullptr, file);
        QWidget host;
        auto module = std::make_shared<PreviewingModule>(QString());
        module->installInView(&host);
        EXPECT_EQ(file, preview->filePath());
        // Neither the direct call above nor installing a module without a path announces an
        // enabled previewer.
        EXPECT_EQ(0, enabled);
        module->removeFromSuperview();
        EXPECT_EQ(file, preview->filePath());
        // Empties the previewer, so the next block can prove that its module supplied the file.
        preview->setFileNode(nullptr, QString());
    }
    {
        QWidget host;
        auto module = std::make_shared<PreviewingModule>(file);
        module->installInView(&host);
        EXPECT_EQ(file, preview->filePath());
        // Exactly one announcement comes from installing a module that has a file.
        EXPECT_EQ(1, enabled);
        module->removeFromSuperview();
        EXPECT_TRUE(preview->filePath().isEmpty());
    }
    // The callback refers to a local counter and must be gone before the test returns, or a later
    // notification would write to a dead stack variable. The checks in between use EXPECT, since a
    // failed ASSERT would return early and leave the observer in place.
    center.removeObserver(&enabled);
}

TEST(LoopViewModule, TheModuleBecomesTheDelegateOfAWindowWithoutOneAndLendsTheDocumentsUndoManager)
{
    lwtest::widgetsApp();
    auto& controller = AppKit::DocumentController::sharedDocumentController();
    auto document = std::make_shared<AppKit::Document>();
    // The maker holds its own reference to the document until it is replaced at the end, and it
    // hands out the same document at every call, so the undo managers can be compared by pointer.
    controller.setDocumentMaker([document](QString*) { return document; });
    QString error;
    controller.openUntitledDocumentAndDisplay(false, &error);

    QWidget host;
    auto first = std::make_shared<PreviewingModule>(QString());
    auto second = std::make_shared<PreviewingModule>(QString());
    first->installInView(&host);
    EXPECT_EQ(first.get(), AppKit::windowDelegate(&host));
    // A child widget of the host, so both modules belong to the same window and the second one
    // finds its delegate already set.
    QWidget other(&host);
    second->installInView(&other);
    EXPECT_EQ(first.get(), AppKit::windowDelegate(&host)); // the window had one already
    EXPECT_EQ(document->undoManagerRef(), first->windowWillReturnUndoManager(&host));
    first->removeFromSuperview();
    // The delegate is cleared and not passed on, although the second module is still installed in
    // the same window.
    EXPECT_EQ(nullptr, AppKit::windowDelegate(&host));

    // The controller is shared too, so the document and the maker are taken away again for later
    // tests.
    controller.closeAllDocuments();
    controller.setDocumentMaker({});
    // The undo manager is looked up at each call: the module that returned the document's manager
    // above returns null once no document is open.
    EXPECT_EQ(nullptr, first->windowWillReturnUndoManager(&host));
}

TEST(DraggableMovieView, TheSameSourceAgainChangesNothing)
{
    lwtest::widgetsApp();
    const auto source = VideoSource::initWithPath(QString::fromStdString(movieFile()));
    ASSERT_TRUE(source);
    DraggableMovieView view;
    view.resize(176, 144);
    view.setVideoSource(source);
    const auto movie = view.movie();
    ASSERT_TRUE(movie);
    EXPECT_FALSE(view.sound()); // a movie without a sound track
    view.start();
    ASSERT_TRUE(view.isPlaying());
    // Loading the file again would produce another movie and stop the playback, so the same
    // pointer and a view that still plays show that the second call did nothing.
    view.setVideoSource(source);
    EXPECT_EQ(movie, view.movie());
    EXPECT_TRUE(view.isPlaying());
    EXPECT_FALSE(view.dragImage().isNull());

    // A null source is the way to empty the view; it drops the movie and ends playback.
    view.setVideoSource(nullptr);
    EXPECT_FALSE(view.movie());
    EXPECT_FALSE(view.isPlaying());
}

TEST(DraggableMovieView, OfflineBlanksTheViewAndOnlineShowsTheSameMovieAgain)
{
    lwtest::widgetsApp();
    const auto source = VideoSource::initWithPath(QString::fromStdString(movieFile()));
    ASSERT_TRUE(source);
    DraggableMovieView view;
    view.setVideoSource(source);
    const auto movie = view.movie();
    // Kept as a bare address, only to compare later whether the view still uses the same wrapper
    // object.
    LoopMovie* wrapper = view.loopMovie();
    source->setOffline(true);
    EXPECT_FALSE(view.movie());
    // The view keeps its source while it is offline, and so can bring the movie back without being
    // given the source again.
    EXPECT_EQ(source, view.videoSource());
    source->setOffline(false);
    EXPECT_EQ(movie, view.movie());
    EXPECT_EQ(wrapper, view.loopMovie());
}

TEST(MovieHolder, ASmallMovieKeepsItsSizeCentredAndALargeOneIsScaledInsideTheMargin)
{
    lwtest::widgetsApp();
    struct Case {
        QSize holder;
        QRect frame;
    };
    // In the first case the offsets are (400 - 176) / 2 = 112 and (300 - 144) / 2 = 78. In the
    // second a margin of 2 on each side leaves 96 points. The height becomes 144 * 96 / 176 = 78.5
    // and the top 2 + (96 - 78.5) / 2 = 10.7, both with the fraction dropped.
    const Case cases[] = {
        { QSize(400, 300), QRect(112, 78, 176, 144) },
        // 96 points wide at most: scaled by 96/176, centred in the 96-point square.
        { QSize(100, 100), QRect(2, 10, 96, 78) },
    };
    for (const auto& c : cases) {
        // Adds the holder's width to any failure message, which tells the two cases apart.
        SCOPED_TRACE(c.holder.width());
        const auto source = VideoSource::initWithPath(QString::fromStdString(movieFile()));
        ASSERT_TRUE(source);
        MovieHolder holder;
        holder.resize(c.holder);
        holder.setVideoSource(source);
        EXPECT_EQ(c.frame, holder.movieView()->geometry());
        EXPECT_EQ(source, holder.movieView()->videoSource());
    }
}

TEST(MovieHolder, ThePreviewersGainGivesTheVolumeAndMuteKeepsIt)
{
    lwtest::widgetsApp();
    MovieHolder holder;
    // No nib is loaded here, so the test makes this call itself before it posts anything.
    holder.awakeFromNib();
    // Posts one gain report as the previewer would. The checks follow at once with no event loop
    // in between, so they rely on immediate delivery.
    auto post = [](double minimum, double maximum, double current, bool muted) {
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            kPreviewGainInfoChangedNotification, nullptr,
            { { QStringLiteral("Minimum Gain"), minimum }, { QStringLiteral("Maximum Gain"), maximum },
                { QStringLiteral("Current Gain"), current }, { QStringLiteral("Is Muted?"), muted } });
    };
    // The volume is the position of the current gain within its range: (0 - -1) / (3 - -1) = 0.25.
    post(-1.0, 3.0, 0.0, false);
    EXPECT_FLOAT_EQ(0.25f, holder.movieView()->volume());
    EXPECT_FALSE(holder.movieView()->isMuted());
    // A gain of 3 would be full volume. While muted the earlier 0.25 stays, so there is a level to
    // return to.
    post(-1.0, 3.0, 3.0, true);
    EXPECT_TRUE(holder.movieView()->isMuted());
    EXPECT_FLOAT_EQ(0.25f, holder.movieView()->volume());
    // Minimum and maximum are equal, so the position in the range would be a division by zero.
    post(0.0, 0.0, 0.0, false); // an empty range leaves the volume
    EXPECT_FLOAT_EQ(0.25f, holder.movieView()->volume());
}

TEST(MovieHolder, StartAndStopFromThePreviewerPlayTheMovieFromItsBeginning)
{
    lwtest::widgetsApp();
    MovieHolder holder;
    holder.resize(200, 200);
    holder.awakeFromNib();
    auto& center = Foundation::NotificationCenter::defaultCenter();
    // A start without a movie must do nothing and must not be remembered for a source that arrives
    // later.
    center.postNotificationName(kPreviewMovieStartNotification, nullptr); // no source: nothing
    EXPECT_FALSE(holder.movieView()->isPlaying());
    holder.setVideoSource(VideoSource::initWithPath(QString::fromStdString(movieFile())));
    center.postNotificationName(kPreviewMovieStartNotification, nullptr);
    EXPECT_TRUE(holder.movieView()->isPlaying());
    EXPECT_DOUBLE_EQ(0.0, holder.movieView()->currentTime());
    center.postNotificationName(kPreviewMovieStopNotification, nullptr);
    EXPECT_FALSE(holder.movieView()->isPlaying());
}

TEST(DraggableImageView, ADragCarriesTheFilesPathAndADissolvedPicture)
{
    lwtest::widgetsApp();
    // The space in the name shows that the path comes back as it was given, without escaping.
    const QString path = QStringLiteral("/music/loops/drum loop.aif");
    // No drag takes over the data in this test, so the pointer frees it. Two types are asked for
    // below and only the file node type is found; the file names type is not offered.
    std::unique_ptr<QMimeData> data(fileDragData(path));
    // What a drop target registered for file nodes reads back.
    EXPECT_EQ(QStringList { AppKit::FileNodePboardType },
        AppKit::availableTypesFromArray(*data, { AppKit::FilenamesPboardType, AppKit::FileNodePboardType }));
    EXPECT_EQ(path, AppKit::fileNodePath(*data));

    // The format has an alpha channel, and the red fill is fully opaque at 255.
    QImage picture(4, 4, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    const QImage image = fileDragImage(picture);
    EXPECT_EQ(picture.size(), image.size());
    // A dissolve to three quarters gives 0.75 * 255 = 191.25; the tolerance of 1 allows for
    // rounding.
    EXPECT_NEAR(191, qAlpha(image.pixel(1, 1)), 1);
}

} // namespace
