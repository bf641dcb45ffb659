#pragma once
// loop::IFileParser: the loop description of one audio file (basic loop information, transients,
// text, format and length, categories, takes, markers, source path) and the steps every parser
// shares to fill it. Parsers derive from it and read their own formats; the tagging application
// edits it; the writer stores it. Not locked: one thread at a time.

#include "CAudioChannelLayout.h"
#include "CAudioFileChunkBufferList.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "CString.h"
#include "CURL.h"
#include "IFileData.h"
#include "TimeCode.h"

#include <CoreAudio/CoreAudioTypes.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace loop
{

// The body of the AIFF 'basc' chunk, in host byte order.
struct BasicInfo {
    // loopType
    static constexpr std::int16_t kLoop = 1;
    static constexpr std::int16_t kOneShot = 2;
    // scaleType
    static constexpr std::uint16_t kScaleAny = 0;
    static constexpr std::uint16_t kScaleMinor = 1;
    static constexpr std::uint16_t kScaleMajor = 2;
    static constexpr std::uint16_t kScaleNeither = 3;
    static constexpr std::uint16_t kScaleBoth = 4;
    // rootNote: a MIDI note of the octave from C to B, or none
    static constexpr std::int16_t kNoRootNote = 0;
    static constexpr std::int16_t kRootNoteC = 48;
    static constexpr std::int16_t kRootNoteB = 59;

    std::uint32_t version = 0;
    std::uint32_t numberOfBeats = 0;
    std::int16_t rootNote = kNoRootNote; // kRootNoteC to kRootNoteB; anything else: no key
    std::uint16_t scaleType = kScaleNeither;
    std::int16_t timeSignatureNumerator = 4;
    std::int16_t timeSignatureDenominator = 4;
    std::int16_t loopType = kOneShot;
    std::uint8_t reserved[66] = {};
};
static_assert(sizeof(BasicInfo) == 84, "BasicInfo is the 84-byte chunk body");

struct TransientEntry {
    std::uint32_t reserved1 = 0;
    std::uint32_t detected = 0; // 1 when made by transient detection
    std::uint16_t type = 1;
    std::uint32_t frame = 0; // sample frames from the start of the audio
    std::uint32_t gridPoint = 0; // 1 for a grid point placed by transient detection
    std::uint32_t reserved2 = 0;
};

// A fixed 50-byte text field (category vocabulary, descriptors): at most 49 bytes of text, then
// zeros. The bytes are stored as the file gave them.
using TextField = std::array<char, 50>;
// Category in the first field, subcategory in the second.
using CategoryPair = std::array<TextField, 2>;

// The one filler of text fields: at most 49 bytes of text (up to its first NUL), zero after.
void setTextField(TextField& field, std::string_view text);
// The text of a field: at most 49 bytes, up to the first NUL.
std::string textOfField(const TextField& field);

struct TakeInfo {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
};

struct MarkerInfo {
    std::uint32_t markerID = 0;
    std::uint32_t type = 0; // 7 for sync points
    std::uint64_t frame = 0;
    rurize::CStringRef name; // may be empty
};

// Text of a loop description. Copies share the strings.
struct TextInfo {
    rurize::CStringRef title;
    rurize::CStringRef artist;
    rurize::CStringRef copyright;
    rurize::CStringRef comments;
    TimeCode timeReference; // at the file's sample rate when it comes from a Broadcast-Wave time reference
};

// The stream description of the audio; a sample rate of exactly -1 marks it not valid.
struct FormatInfo {
    FormatInfo() { description.mSampleRate = -1.0; }
    AudioStreamBasicDescription description {};
    rurize::CAudioChannelLayoutRef channelLayout; // empty when the file has none
    // Bits per sample of the audio the encoding holds, where it tells: linear PCM's own, lossless
    // audio's source depth; 0 where the encoding keeps none (lossy and companding codecs).
    std::uint32_t sourceBitDepth = 0;
};

enum : std::uint16_t {
    kParseBasicInfo = 0x1,
    kParseTransients = 0x2,
    kParseTextInfo = 0x4,
    kParseFormatInfo = 0x8,
    kParseLength = 0x10,
    kParseCategories = 0x20,
    kParseHasTransients = 0x40,
    kParseTakes = 0x100,
    kParsePath = 0x200,
    kParseMarkers = 0x400,
    kParseAll = 0xFFFF
};

// The audio analysis of transient detection: the energy of each 1 ms window after a 1000 Hz
// high-pass filter. It describes the audio, not the detection settings, so a change of percent or
// division only repeats the picking.
struct TransientDetectionState {
    std::vector<double> windowEnergies; // empty: no analysis made yet
    double meanEnergy = 0; // energy per frame over the whole audio
    std::uint32_t minimumGap = 0; // frames in 10 ms
    std::uint32_t analysisLength = 0; // frames analysed
    double analysisSampleRate = 0;
    std::uint32_t windowLength = 0; // frames in 1 ms, at least 1
    std::uint32_t windowCount = 0;
};

class IFileParser : public rurize::CSharedObject
{
public:
    explicit IFileParser(const CURLRef& url);
    IFileParser(); // the offline parser's: no file
    ~IFileParser() noexcept(false) override;

    // The parts each parser reads from its own format.
    virtual void open() = 0;
    virtual void readFormatInfo() = 0;
    virtual void readLength() = 0;
    virtual void readTransients() = 0;
    virtual void readHasTransients() = 0;
    virtual void readTakes() { }
    virtual void readPath() { }
    virtual void readTextInfo() = 0;
    virtual void readMarkers() { }
    virtual void readCategories() = 0;
    virtual void readBasicInfo() = 0;
    // Reads the parts of the mask (parse flags) not read yet; the basic record is validated
    // before transients are considered, because whether they are wanted depends on the loop type.
    // A file that claims more than memory holds fails with CParamException "Could not parse file
    // URL '…'.", never with a foreign exception.
    virtual void parse(std::uint16_t mask);
    // Reads the mask's parts again.
    virtual void reparse(std::uint16_t mask);
    virtual bool supportsMetadata() = 0;
    // The chunks kept for a rewrite; none here.
    virtual CAudioFileChunkBufferListRef chunkBufferList() const { return {}; }
    // Opens the file and reads format and length, once per parser.
    virtual void prepare();

    std::uint32_t numberOfBeats() const { return m_basicInfo.numberOfBeats; }
    void setNumberOfBeats(std::uint32_t beats) { m_basicInfo.numberOfBeats = beats; }
    std::int16_t rootNote() const { return m_basicInfo.rootNote; }
    void setRootNote(std::int16_t note) { m_basicInfo.rootNote = note; }
    std::int16_t loopType() const { return m_basicInfo.loopType; }
    void setOneShot() { m_basicInfo.loopType = BasicInfo::kOneShot; }
    void getTimeSignature(std::int16_t& numerator, std::int16_t& denominator) const;
    void setTimeSignature(std::int16_t numerator, std::int16_t denominator);
    void getBasicInfo(BasicInfo& out) const { out = m_basicInfo; }
    void setBasicInfo(const BasicInfo& info) { m_basicInfo = info; }
    std::uint64_t lengthInFrames() const { return m_lengthInFrames; }
    void setLengthInFrames(std::uint64_t frames) { m_lengthInFrames = frames; }
    std::uint32_t transientDetectionPercent() const { return m_transientDetectionPercent; }
    void setTransientDetectionPercent(std::uint32_t percent) { m_transientDetectionPercent = percent; }
    std::uint16_t transientDivision() const { return m_transientDivision; }
    void setTransientDivision(std::uint16_t division) { m_transientDivision = division; }
    std::uint32_t fileBeatCount() const { return m_fileBeatCount; }
    void setFileBeatCount(std::uint32_t beats) { m_fileBeatCount = beats; }
    bool hasBasicInfo() const { return m_hasBasicInfo; }
    void setHasBasicInfo(bool value) { m_hasBasicInfo = value; }
    bool hasTransients() const { return m_hasTransients; }
    void setHasTransients(bool value) { m_hasTransients = value; }
    bool hasCategories() const { return m_hasCategories; }
    void setHasCategories(bool value) { m_hasCategories = value; }

    const std::vector<TransientEntry>& transients() const { return m_transients; }
    void setTransients(const std::vector<TransientEntry>& transients);
    // Frames at the target rate when one is set and differs from the file's, else the file's own list.
    const std::vector<TransientEntry>& scaledTransients();
    void setTargetSampleRate(double rate);

    void getTextInfo(TextInfo& out) const { out = m_textInfo; }
    void setTextInfo(const TextInfo& info) { m_textInfo = info; }
    // Throws rurize::CParamException while the format has not been read.
    void getFormatInfo(FormatInfo& out) const;
    void setFormatInfo(const FormatInfo& info);

    // Setters keep at most 49 bytes of each field, zero after them.
    void getCategory(CategoryPair& out) const { out = { m_category, m_subcategory }; }
    void setCategory(const CategoryPair& in);
    void getGenre(TextField& out) const { out = m_genre; }
    void setGenre(const TextField& in) { copyField(m_genre, in); }
    void getCollection(TextField& out) const { out = m_collection; }
    void setCollection(const TextField& in) { copyField(m_collection, in); }
    void getTheme(TextField& out) const { out = m_theme; }
    void setTheme(const TextField& in) { copyField(m_theme, in); }
    using Descriptor = TextField;
    void getDescriptors(std::vector<Descriptor>& out) const { out = m_descriptors; }
    void setDescriptors(const std::vector<Descriptor>& descriptors);

    void getMarkers(std::vector<MarkerInfo>& out) const { out = m_markers; }
    void setMarkers(const std::vector<MarkerInfo>& markers) { m_markers = markers; }
    std::size_t markerCount() const { return m_markers.size(); }
    // An index outside the list answers false.
    bool getTake(std::size_t index, TakeInfo& out) const;
    std::size_t takeCount() const { return m_takes.size(); }
    void setTakes(const std::vector<TakeInfo>& takes) { m_takes = takes; }
    rurize::CStringRef path() const { return m_path; }
    void setPath(const rurize::CStringRef& path) { m_path = path; }
    const CURLRef& fileURL() const { return m_fileURL; }
    // The data source of the same file, which the transient detection reads; the file factory
    // sets it once both exist.
    const IFileDataRef& fileData() const { return m_fileData; }
    void setFileData(const IFileDataRef& data) { m_fileData = data; }

    // -1 without a time signature; beats in quarter notes, rounded half to even.
    long lengthInQuarterNotes() const;

    // The steps every parser shares.
    void estimateNumberOfBeats(double seconds); // 0.0: the file's own length
    void validateBasicInfo();
    bool wantsTransients() const;
    void thinTransients();
    void resetBasicInfo();

    TransientDetectionState& detectionBuffer() { return m_detectionBuffer; }
    // A loop is short: audio longer than this gets no transients instead.
    static constexpr double kMaxAnalysisSeconds = 20 * 60;
    // Detection reads the audio in pieces of this many frames.
    static constexpr std::int64_t kAnalysisPieceFrames = 16384;
    // Replaces the transients by those found in the audio (none beyond the limit above). The
    // audio is analysed once (or again with reanalyse); new settings only repeat the picking. An
    // analysis made while the file's transients are parsed is not kept.
    void detectTransients(bool reanalyse);
    // Picks transients from the kept analysis and replaces the list. Without a time signature the
    // grid cannot be sized: the parser's error.
    void pickDetectedTransients();

protected:
    // Raises CParamException "Could not parse file URL '…'.": the parser's own error.
    [[noreturn]] void raiseParseError() const;
    static void copyField(TextField& out, const TextField& in);
    double sampleRate() const; // of a valid format; throws otherwise
    void rebuildScaledTransients();

private:
    void parseParts(std::uint16_t mask);
    bool analysisWithinLimit() const;
    void detectTransientsStreaming(bool reanalyse);

protected:
    CURLRef m_fileURL;
    IFileDataRef m_fileData;
    std::uint16_t m_parsedParts = 0;
    bool m_isOpen = false;
    BasicInfo m_basicInfo;
    std::vector<TransientEntry> m_transients;
    TextInfo m_textInfo;
    FormatInfo m_formatInfo;
    std::uint64_t m_lengthInFrames = 0;
    std::uint32_t m_transientDetectionPercent = 50;
    std::uint16_t m_transientDivision = 16;
    TextField m_category {};
    TextField m_subcategory {};
    TextField m_genre {};
    TextField m_collection {};
    TextField m_theme {};
    std::vector<Descriptor> m_descriptors;
    double m_targetSampleRate = 0.0;
    std::vector<TransientEntry> m_scaledTransients;
    TransientDetectionState m_detectionBuffer;
    std::vector<TakeInfo> m_takes;
    rurize::CStringRef m_path;
    std::vector<MarkerInfo> m_markers;
    std::uint32_t m_fileBeatCount = 0;
    bool m_hasBasicInfo = false;
    bool m_hasTransients = false;
    bool m_hasCategories = false;
};

using IFileParserRef = rurize::CSharedObjectRef<IFileParser>;

// The analysis of transient detection fed piece by piece, so that audio of any length is analysed
// in the memory of one piece: interleaved 32-bit float frames, in order from frame 0; every
// channel of a frame adds to its window's energy. finish() completes the state; audio that ends
// before the frames announced is analysed as if it were all.
class TransientEnergyAnalyser
{
public:
    TransientEnergyAnalyser(
        std::uint64_t frames, std::uint32_t channels, double sampleRate, TransientDetectionState& state);
    void add(const float* interleaved, std::uint64_t frames);
    void finish();

private:
    struct FilterState {
        float x1 = 0, x2 = 0;
        double y1 = 0, y2 = 0;
    };
    std::uint64_t wholeWindowsIn(std::uint64_t frames) const;

    TransientDetectionState& m_state;
    std::uint32_t m_channels;
    std::uint64_t m_position = 0; // frames added so far
    std::uint64_t m_wholeWindows = 0;
    std::array<float, 5> m_filter {}; // b0, b1, b2, c1, c2
    std::vector<FilterState> m_filterStates; // one per channel
};

// Analyses interleaved 32-bit float audio held whole.
void analyseTransientEnergy(const float* interleaved, std::uint64_t frames, std::uint32_t channels,
    double sampleRate, TransientDetectionState& state);
// Picks onsets and fills the gaps with grid points of 1/division notes over quarterNotes quarter
// notes (-1 without a time signature: an allocation failure, std::bad_alloc). Frames are
// converted from the analysis rate to formatSampleRate. Every entry is marked detected.
std::vector<TransientEntry> pickTransients(const TransientDetectionState& state, long quarterNotes,
    std::uint32_t detectionPercent, std::uint16_t division, double formatSampleRate);

} // namespace loop
