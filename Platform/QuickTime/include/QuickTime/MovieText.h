#pragma once
// Timed text of movies: samples of text and caption media read as stored, text samples and
// user data items added to new tracks, and sample descriptions replaced. Statuses are the
// platform's. One thread at a time per movie.

#include <QuickTime/MovieEditing.h>
#include <QuickTime/QuickDraw.h>

extern "C" {

typedef unsigned char Style;

enum { dfClipToTextBox = 1 << 2 };
enum : OSErr { noSampleFoundErr = -2024 };

// The sample that plays at time (media units) as stored in its media, into the caller's handle,
// which is resized to it; maxSizeToGrow 0 sets no limit, else a larger sample fails with
// qtParamErr. One sample is answered whatever maxNumberOfSamples asks.
OSErr GetMediaSample(Media theMedia, Handle dataOut, long maxSizeToGrow, long* size, TimeValue time,
    TimeValue* sampleTime, TimeValue* durationPerSample, SampleDescriptionHandle sampleDescriptionH,
    long* sampleDescriptionIndex, long maxNumberOfSamples, long* numberOfSamples, short* sampleFlags);

// Replaces the index-th (from 1) item of that type with size bytes from data; index 0, or one
// past the items there, adds one.
OSErr SetUserDataItem(UserData theUserData, void* data, long size, OSType udType, long index);

// Replaces the stored description index (from 1) of a media.
OSErr SetMediaSampleDescription(Media theMedia, long index, SampleDescriptionHandle descH);

// Data for the next text sample of a text media: 'encd' (a 32-bit text encoding) goes out as an
// encoding box after the text.
ComponentResult TextMediaSetTextSampleData(MediaHandler mh, void* data, OSType dataType);

// Adds one text sample (a 16-bit big-endian length, then the text as given) under a text
// description of the font, size, face, colours, justification, box and display flags given.
// Inside an edit session of the media.
ComponentResult TextMediaAddTextSample(MediaHandler mh, Ptr text, unsigned long size, short fontNumber,
    short fontSize, Style textFace, RGBColor* textColor, RGBColor* backColor, short textJustification,
    Rect* textBox, long displayFlags, TimeValue scrollDelay, short hiliteStart, short hiliteEnd,
    RGBColor* rgbHiliteColor, TimeValue duration, TimeValue* sampleTime);
}
