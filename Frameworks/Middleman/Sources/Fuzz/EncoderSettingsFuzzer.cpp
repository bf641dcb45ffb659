// libFuzzer target: any bytes as a property list that a host kept as a panel's settings
// dictionary. Each encoder settings panel takes it (what is not a dictionary gives an empty one)
// and must then write a well-formed settings document that names its encoder.

#include "AC3Settings.h"
#include "MP3Settings.h"
#include "MP4Settings.h"

#include <CString.h>
#include <CXMLService.h>

#include <Foundation/Bridge.h>

#include <CoreFoundation/CFPropertyList.h>

#include <WidgetsTestApp.h>

#include <cstdint>
#include <cstdlib>

namespace
{

void ensureApplication()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    lwtest::widgetsApp();
}

QVariantMap dictionaryOf(const std::uint8_t* bytes, std::size_t size)
{
    CFScoped<CFDataRef> data(CFDataCreate(nullptr, bytes, CFIndex(size)));
    CFScoped<CFPropertyListRef> plist(
        CFPropertyListCreateWithData(nullptr, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
    if (!plist || CFGetTypeID(plist.get()) != CFDictionaryGetTypeID())
        return {};
    return Foundation::toQVariantMap(static_cast<CFDictionaryRef>(plist.get()));
}

void checkDocument(const QString& text, const char* encoderName)
{
    const QByteArray utf8 = text.toUtf8();
    rurize::CXMLServiceRef document(new rurize::CXMLService(utf8.constData(), int(utf8.size())));
    rurize::CXMLServiceRef audio = document->getChildByPath(
        rurize::CStringRef::fromCString("setting/encoder/audio-encode", kCFStringEncodingUTF8));
    if (!audio)
        std::abort();
    const rurize::CStringRef name = audio->getAttribute(
        rurize::CStringRef::fromCString("name", kCFStringEncodingUTF8), rurize::CStringRef());
    if (!name || QString::fromUtf8(name->getUTF8String()) != QLatin1String(encoderName))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    ensureApplication();
    const QVariantMap settings = dictionaryOf(bytes, size);

    auto mp3 = MP3Settings::create();
    mp3->setSettings(settings);
    checkDocument(mp3->toXMLString(), "MP3");

    auto mp4 = MP4Settings::create();
    mp4->setSettings(settings);
    checkDocument(mp4->toXMLString(), "MPEG4");

    auto ac3 = AC3Settings::create();
    ac3->setSettings(settings);
    checkDocument(ac3->toXMLString(), "AC3");
    return 0;
}
