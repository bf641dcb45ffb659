// Times as windows show and accept them: measures and beats in any signature (a broken one
// included), clock and SMPTE text, timecode modes, and the start timecode.

#include "DocumentTestSupport.h"
#include "EngineFakes.h"

#include "LoopModel.h"
#include "LoopModelDocument.h"
#include "LoopTimeMapper.h"
#include "LoopTimelineSettings.h"
#include "ZodiZerivazeriz.h"

#include <QFile>

#include <cmath>

using namespace doctest;

namespace
{

// Checks how LoopModel turns beats, seconds and timecode into text and back. The fixture gives
// each test a fresh model, and most tests walk a local table of cases, setting the signature or
// start timecode on that one model before comparing. Tests that depend on the document's frame
// rate set it on the time mapper first, because the archived start timecode and the seconds text
// are read and written at that rate. The static conversions take the rate as an argument and need
// no model; the last test holds one of them against a table read from disk.
class TimeStringTest : public DocumentTest
{
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        ZodiZerivazeriz::initializeDefaults();
        model = std::make_shared<LoopModel>();
        model->setTempo(120.0f);
        // At 120 beats a minute a beat lasts half a second, which the timecode check on two beats
        // relies on.
        model->updateTempoMap();
    }
    std::shared_ptr<LoopModel> model;
};

// Stands in for an audio file document, so that a model built on it can be compared with the
// fixture's model, which is built without a document.
class AudioFileDocument : public FakeDocument
{
public:
    Kind kind() const override { return Kind::AudioFile; }
};

} // namespace

TEST_F(TimeStringTest, BeatsFormatInTheDocumentsSignature)
{
    // Positions count measures and beats from 1, durations from 0. In 4/4, 5.5 beats are one full
    // measure and 1.5 beats, so the position reads 2.2.500 and the duration 1.1.500.
    struct Case {
        std::int16_t top, bottom;
        double beats;
        // Digits wanted after the last dot. Zero still prints one digit, after rounding to a whole
        // beat (5.5 gives 2.3.0), and a request for 40 stops at nine.
        int precision;
        bool isDuration;
        const char* text;
    };
    // A model beat is a quarter note, so in 6/8 1.5 beats are three eighths and land on the fourth
    // beat, 1.4.0. The two halves of a signature fall back separately: -3/8 takes 4 beats a
    // measure but still counts eighths.
    const Case cases[] = {
        { 4, 4, 0.0, 3, false, "1.1.000" },
        { 4, 4, 5.5, 3, false, "2.2.500" },
        { 4, 4, 5.5, 3, true, "1.1.500" },
        { 4, 4, 5.25, 0, false, "2.2.0" },
        { 4, 4, 5.25, 4, false, "2.2.2500" },
        // The sub-beat is rounded to its digits, whatever binary fraction holds the beats; a
        // sub-beat that rounds to a whole beat carries on into the beat and the measure.
        { 4, 4, 1.2, 1, false, "1.2.2" },
        { 4, 4, 399.7, 1, false, "100.4.7" },
        { 4, 4, 4.1, 1, true, "1.0.1" },
        { 4, 4, 3.9996, 3, false, "2.1.000" },
        { 4, 4, 5.5, 0, false, "2.3.0" },
        { 4, 4, -0.0001, 3, false, "1.1.000" },
        { 6, 8, 1.5, 1, false, "1.4.0" },
        // A broken signature counts 4 beats a measure and one beat a model beat.
        { 0, 4, 5.5, 1, false, "2.2.5" },
        { -3, 8, 1.5, 1, false, "1.4.0" },
        { 4, 0, 5.5, 1, false, "2.2.5" },
        { 4, -4, 5.5, 1, false, "2.2.5" },
        // Beyond what the text can hold: sound numbers, no undefined conversion.
        { 4, 4, 1e300, 2, true, "2147483647.0.00" },
        { 4, 4, NAN, 1, false, "1.1.0" },
        { 4, 4, 5.5, 40, false, "2.2.500000000" },
    };
    for (const Case& c : cases) {
        model->setTimeSignature({ c.top, c.bottom });
        SCOPED_TRACE(testing::Message() << c.top << "/" << c.bottom << " " << c.beats);
        EXPECT_EQ(model->beatsToString(c.beats, c.precision, c.isDuration), QString::fromLatin1(c.text));
    }
}

TEST_F(TimeStringTest, BeatsParseFromAnyDigitRuns)
{
    // The beats alone can't tell a refused text from a true zero: "no digits" reads as 0.0 too, so
    // validity is expected separately.
    struct Case {
        std::int16_t top, bottom;
        const char* text;
        bool isDuration;
        double beats;
        bool valid;
    };
    // "3.2.25" is two full measures, one beat and a quarter: 8 + 1 + 0.25 = 9.25. A beat past the
    // end of its measure runs on, so 1.5.0 in 4/4 is 4.0, and missing runs count as the start, so
    // "12" is 11 * 4 = 44. Leading zeros in the sub-beat matter: 05 is 0.05.
    const Case cases[] = {
        { 4, 4, "3.2.25", false, 9.25, true },
        { 4, 4, "0.0.0", false, 0.0, false },
        { 4, 4, "1.5.0", false, 4.0, true },
        { 4, 4, "1.8.0", false, 8.0, true },
        { 4, 4, "3.1.0", false, 8.0, true },
        { 4, 4, "2 | 2 | 5", false, 5.5, true },
        { 4, 4, "1.1.500", false, 0.5, true },
        { 4, 4, "1.1.05", false, 0.05, true },
        { 4, 4, "1.1.5", true, 5.5, true },
        { 4, 4, "12", false, 44.0, true },
        { 4, 4, "no digits", false, 0.0, false },
        { 4, 4, "no digits", true, 0.0, false },
        { 6, 8, "1.4.0", false, 1.5, true },
        // A numerator of 0 must not divide by zero; the 4-beat measure stands in.
        { 0, 4, "2.2.5", false, 5.5, true },
        { 4, 0, "2.2.5", false, 5.5, true },
        { -3, 8, "1.4.0", false, 1.5, true },
        // Forty digits: each run saturates, the sub-beat stays a fraction below one beat.
        { 4, 4, "1.1.9999999999999999999999999999999999999999", false, 1.0, true },
        { 4, 4, "9999999999999999999999999999999999999999.1.0", true, 4.0 * 2147483647.0 + 1.0, true },
    };
    for (const Case& c : cases) {
        model->setTimeSignature({ c.top, c.bottom });
        SCOPED_TRACE(testing::Message() << c.top << "/" << c.bottom << " \"" << c.text << "\"");
        // The tolerance also lets the forty nines match 1.0, although the parsed sub-beat stays
        // just under it.
        EXPECT_NEAR(model->stringToBeats(QString::fromLatin1(c.text), c.isDuration), c.beats, 1e-9);
        EXPECT_EQ(model->isValidBeatsString(QString::fromLatin1(c.text)), c.valid);
    }
}

// Every beats text a field shows comes back unchanged through the beats it stands for, as a
// position and as a duration: seven signatures (their beats 45 in all), each beat with sub-beats
// of 0 to 3 digits, at measures from 1 to 999.
TEST_F(TimeStringTest, BeatsTextsSurviveTheirBeats)
{
    struct Signature {
        std::int16_t top, bottom;
    };
    const Signature signatures[] = { { 3, 4 }, { 4, 4 }, { 5, 4 }, { 6, 8 }, { 7, 8 }, { 9, 8 }, { 11, 16 } };
    // The precision must equal the number of digits, or the text could not come back identical;
    // the exception is precision 0, which prints a single 0.
    struct SubBeat {
        int precision;
        const char* digits;
    };
    const SubBeat subBeats[] = { { 0, "0" }, { 1, "2" }, { 1, "7" }, { 2, "05" }, { 2, "50" }, { 2, "99" },
        { 3, "001" }, { 3, "480" }, { 3, "500" }, { 3, "999" } };
    const int measures[] = { 1, 2, 17, 100, 999 };
    for (const Signature& signature : signatures) {
        model->setTimeSignature({ signature.top, signature.bottom });
        for (int beat = 1; beat <= signature.top; ++beat) {
            for (const SubBeat& sub : subBeats) {
                // Picks one measure for each beat instead of trying all five, which keeps the
                // loops short. The index stays within 0 to 4, so the 5 must match the size of the
                // array. In 4/4, beat 1 gives 5 % 5 = 0, measure 1, and beat 4 gives 8 % 5 = 3,
                // measure 100.
                const int measure = measures[(beat + signature.top) % 5];
                const QString position = QStringLiteral("%1.%2.%3").arg(measure).arg(beat).arg(sub.digits);
                // The same point in time counted from 0: position 17.3.50 is duration 16.2.50.
                const QString duration
                    = QStringLiteral("%1.%2.%3").arg(measure - 1).arg(beat - 1).arg(sub.digits);
                const double positionBeats = model->stringToBeats(position, false);
                const double durationBeats = model->stringToBeats(duration, true);
                EXPECT_EQ(model->beatsToString(positionBeats, sub.precision, false), position)
                    << signature.top << "/" << signature.bottom << " " << positionBeats;
                EXPECT_EQ(model->beatsToString(durationBeats, sub.precision, true), duration)
                    << signature.top << "/" << signature.bottom << " " << durationBeats;
            }
        }
    }

    // Sub-beat digits are read as a whole number over a power of ten, not as a sum of tenths.
    model->setTimeSignature({ 4, 4 });
    // These compare exactly, without a tolerance. 3 / 10 is the double written 0.3, while 3 * 0.1
    // differs from it in the last bit. In the last line, 99 measures and 3 beats make 399, plus 7
    // / 10.
    EXPECT_EQ(model->stringToBeats(QStringLiteral("1.1.3")), 0.3);
    EXPECT_EQ(model->stringToBeats(QStringLiteral("1.2.2")), 1.2);
    EXPECT_EQ(model->stringToBeats(QStringLiteral("100.4.7")), 399.7);
}

TEST_F(TimeStringTest, ClockAndTimecodeText)
{
    struct Case {
        double seconds, rate;
        bool dropFrame;
        const char* text;
    };
    // At a rate of 100 the last field is hundredths after a dot, and it is rounded. At frame rates
    // the frame still running is shown: a nanosecond before frame 108000 reads 00:59:59:29. Drop
    // frame skips the numbers 00 and 01 at most minutes, so frame 1800 reads 00:01:00;02. Hours
    // wrap after a day, so 25 hours show as 01.
    const Case cases[] = {
        { 61.5, 100.0, false, "00:01:01.50" },
        // Hundredths that round up to a whole minute or hour carry into it.
        { 59.996, 100.0, false, "00:01:00.00" },
        { 3599.999, 100.0, false, "01:00:00.00" },
        { 59.994, 100.0, false, "00:00:59.99" },
        { 0.0, 100.0, false, "00:00:00.00" },
        { 3600.0 * 1.001 - 1e-9, 30.0 / 1.001, false, "00:59:59:29" },
        { 60.0 * 1.001, 30.0 / 1.001, false, "00:01:00:00" },
        { 60.06, 30.0 / 1.001, true, "00:01:00;02" },
        { 25.0 * 3600.0, 25.0, false, "01:00:00:00" },
        { 1.5, 24.0, false, "00:00:01:12" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LoopModel::secondsToString(c.seconds, c.rate, c.dropFrame), QString::fromLatin1(c.text));
    }
}

TEST_F(TimeStringTest, TimecodeModesByRateAndDropFrame)
{
    struct Case {
        double rate;
        bool dropFrame;
        int mode;
    };
    // The drop-frame flag selects another mode only at 29.97 (5 becomes 6) and 59.94 (10 becomes
    // 11). At 25, 30 and 48 it changes nothing.
    const Case cases[] = {
        { 23.976, false, 1 },
        { 24.0, false, 2 },
        { 25.0, false, 3 },
        { 29.97, false, 5 },
        { 29.97, true, 6 },
        { 30.0, false, 7 },
        { 50.0, false, 8 },
        { 59.94, false, 10 },
        { 59.94, true, 11 },
        { 60.0, false, 12 },
        { 25.0, true, 3 },
        { 30.0, true, 7 },
        { 48.0, false, 6 },
        { 48.0, true, 6 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoopModel::timecodeModeForFrameRate(c.rate, c.dropFrame), c.mode)
            << c.rate << " " << c.dropFrame;
}

TEST_F(TimeStringTest, PossibleUnitsFollowTheVideoRateAndTheDocument)
{
    model->timeMapper()->setUserSpecifiedFrameRate(100.0);
    EXPECT_EQ(model->possibleTimeRepresentationUnits(), 26);

    // Declared before the model that is given its address, so that it is destroyed after it.
    AudioFileDocument document;
    const auto audioModel = std::make_shared<LoopModel>(&document);
    audioModel->timeMapper()->setUserSpecifiedFrameRate(29.97);
    EXPECT_EQ(audioModel->possibleTimeRepresentationUnits(), 246);
}

TEST_F(TimeStringTest, TheStartTimecodeKeepsItsClockAtTheDocumentsRate)
{
    model->timeMapper()->setUserSpecifiedFrameRate(25.0);
    ASSERT_FALSE(model->videoIsDropFrame());
    // Starts counting only after the rate is set, so the total below covers just the start
    // timecode calls.
    NotificationLog log({ kLoopDidChangeStartTimecodeNotification });

    // 01:00:00;00 at 29.97 drop frame becomes 01:00:00:00 at 25.
    model->setStartTimecodeFromArchivedString(QStringLiteral("29.970 107892 DF"));
    // An hour of drop frame has 108000 - 2 * 54 = 107892 frames, and an hour at 25 has 90000. The
    // clock reading is what carries over, hence exactly 3600 seconds below.
    EXPECT_EQ(model->startTimecodeAsArchivedString(), QStringLiteral("25.000 90000 NDF"));
    EXPECT_EQ(model->startTimecode(), 3600.0);
    ASSERT_TRUE(model->startTimecodeAsDEZedTimecode());

    // Nil only posts; malformed text raises and keeps the old one.
    model->setStartTimecodeFromArchivedString(QString());
    EXPECT_EQ(model->startTimecodeAsArchivedString(), QStringLiteral("25.000 90000 NDF"));
    // Clock text is not the archived form, which is a rate, a frame count and DF or NDF.
    EXPECT_THROW(
        model->setStartTimecodeFromArchivedString(QStringLiteral("01:00:00:00")), Foundation::Exception);
    EXPECT_EQ(model->startTimecodeAsArchivedString(), QStringLiteral("25.000 90000 NDF"));
    // One post from the first text and one from the null string; the call that threw posted
    // nothing.
    EXPECT_EQ(log.entries().size(), 2u);

    // Back from a timecode object, and gone.
    const DEZedTimecode twoHours = model->secondsToDEZedTimecode(7200.0);
    model->setStartTimecodeFromDEZedTimecode(twoHours);
    EXPECT_EQ(model->startTimecode(), 7200.0);
    model->invalidateTimeCode();
    EXPECT_EQ(model->startTimecode(), 0.0);
    // A start of 0.0 could also be a real one, so the null string and the empty timecode object
    // are what show that none is set.
    EXPECT_TRUE(model->startTimecodeAsArchivedString().isNull());
    EXPECT_FALSE(model->startTimecodeAsDEZedTimecode());
}

TEST_F(TimeStringTest, StartTimecodesReadTheSameWhateverWasReadBefore)
{
    model->timeMapper()->setUserSpecifiedFrameRate(25.0);
    struct Case {
        QString text;
        QString stored;
    };
    // The clock fields are kept, not the elapsed time: 17982 drop-frame frames read ten minutes,
    // so 600 * 25 = 15000, and frame 3 at 50 stays frame 3 at 25 although it lies 0.06 seconds in.
    const Case cases[] = {
        { QStringLiteral("29.970 107892 DF"), QStringLiteral("25.000 90000 NDF") },
        { QStringLiteral("25.000 1 NDF"), QStringLiteral("25.000 1 NDF") },
        { QStringLiteral("30.000 54000 NDF"), QStringLiteral("25.000 45000 NDF") },
        { QStringLiteral("24.000 24 NDF"), QStringLiteral("25.000 25 NDF") },
        { QStringLiteral("29.970 17982 DF"), QStringLiteral("25.000 15000 NDF") },
        { QStringLiteral("50.000 3 NDF"), QStringLiteral("25.000 3 NDF") },
    };
    // More texts than are remembered, in both orders and back to back.
    for (int round = 0; round < 2; ++round) {
        // The backward pass begins with the text this pass ended on, and the next round begins
        // with the one the backward pass ended on, so repeats also occur across the passes.
        for (const Case& c : cases) {
            model->setStartTimecodeFromArchivedString(c.text);
            EXPECT_EQ(model->startTimecodeAsArchivedString(), c.stored) << c.text.toStdString();
        }
        for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) {
            model->setStartTimecodeFromArchivedString(it->text);
            model->setStartTimecodeFromArchivedString(it->text);
            EXPECT_EQ(model->startTimecodeAsArchivedString(), it->stored) << it->text.toStdString();
        }
    }
}

TEST_F(TimeStringTest, SecondsTextAtTheDocumentsRate)
{
    model->timeMapper()->setUserSpecifiedFrameRate(25.0);
    EXPECT_TRUE(model->isValidSecondsString(QStringLiteral("00:00:01:12")));
    EXPECT_FALSE(model->isValidSecondsString(QStringLiteral("not a time")));
    // Twelve frames at 25 are 0.48 seconds.
    EXPECT_DOUBLE_EQ(model->stringToSeconds(QStringLiteral("00:00:01:12"), false), 1.48);
    EXPECT_EQ(model->secondsToString(1.48), QStringLiteral("00:00:01:12"));
    // Only the mode is compared; 3 is what the mode table above expects for 25.
    EXPECT_EQ(model->beatsToDEZedTimecode(2.0).timecodeMode(), 3) << "two beats at 120: a second at 25";
}

TEST_F(TimeStringTest, TimecodeTextAgreesWithAnIndependentTable)
{
    QFile table(QStringLiteral(LW_SMPTE_REFERENCE));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly | QIODevice::Text));
    int checked = 0;
    while (!table.atEnd()) {
        // A line holds the rate's numerator and denominator, the drop-frame flag, the frame number
        // and the expected text, parted by single spaces. A blank line would fail the size check,
        // which must come before the fields are indexed.
        const QStringList fields = QString::fromLatin1(table.readLine()).trimmed().split(QLatin1Char(' '));
        ASSERT_EQ(fields.size(), 5);
        // Dividing here keeps rates such as 30000/1001 as close as a double allows, where a
        // decimal 29.97 would drift over long frame counts.
        const double rate = fields[0].toDouble() / fields[1].toDouble();
        const bool dropFrame = fields[2] == QLatin1String("1");
        const std::int64_t frame = fields[3].toLongLong();
        // The frame goes to seconds and back inside the call, so rounding in the division must not
        // push it onto a neighbouring frame.
        EXPECT_EQ(LoopModel::secondsToString(double(frame) / rate, rate, dropFrame), fields[4])
            << fields[0].toStdString() << "/" << fields[1].toStdString() << " frame " << frame;
        ++checked;
    }
    // Without this, an empty table would pass with nothing compared.
    EXPECT_GT(checked, 0);
}
