#pragma once
// The pieces the encoder settings panels share to write their settings documents: value
// formats, the audio-encode element and the setting document around it. Main thread only.

#include "CXMLService.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <utility>
#include <vector>

namespace EncoderSettingsDocument
{

rurize::CStringRef text(const char* utf8);
// "%ld".
rurize::CStringRef integerText(long value);
// "%f" without trailing zeros, then without a trailing point: 44100.0 gives "44100".
rurize::CStringRef rateText(double hertz);
rurize::CStringRef flagText(bool value);
// Percent-escaped as a URL string, "<", ">", the double quote and "&" too: a blank is "%20".
rurize::CStringRef escapedText(const char* utf8);

// Text children of the audio-encode element, in document order.
using TextChildren = std::vector<std::pair<const char*, rurize::CStringRef>>;

// The audio template filled in: the whole parsed document when whole, else the audio-encode
// element. Failures reach the caller.
rurize::CXMLServiceRef makeAudioEncode(const char* encoderName, double sampleRate, int channels,
    int bitsPerSample, const TextChildren& children, bool whole);

struct Setting {
    const char* panelName; // for the log line
    const char* settingName;
    const char* encoderName;
    const char* fileExtension;
};

// The setting document: encoder gets its file extension and segmenting flag, then fill adds
// the panel's own elements. Any failure is logged as "<panel>: Bad XML Schema !!!" and gives
// the unfilled setting template.
QString makeSettingDocument(
    const Setting& setting, const std::function<void(const rurize::CXMLServiceRef& encoder)>& fill);

// The unfilled setting template.
QString settingTemplate();

// Dictionary values read as NSNumber does: missing gives 0, 0.0 or false; a double read as an
// integer is truncated toward zero.
int intValue(const QVariantMap& settings, const char* key);
double doubleValue(const QVariantMap& settings, const char* key);
bool boolValue(const QVariantMap& settings, const char* key);

QString toQString(const rurize::CStringRef& string);

// A sample rate as a menu tag: truncated toward zero; 0 when it is no number or out of range.
int rateTag(double hertz);

} // namespace EncoderSettingsDocument
