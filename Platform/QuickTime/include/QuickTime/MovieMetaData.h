#pragma once
// Key/value metadata of movies and tracks. A movie opened from a file starts with what its
// container says (QuickTime 'mdta' items, user data titles and the like, read through the demuxer;
// the container's brand facts left out), as storage 'mdta', key format 'mdta', UTF-8 values. A
// metadata reference stands for its movie's or track's items: items added through it belong to
// the movie, and flattening writes the movie's 'mdta' items. Statuses are the platform's.

#include <QuickTime/MovieReading.h>

extern "C" {

typedef struct QTMetaDataRecord* QTMetaDataRef;
typedef UInt64 QTMetaDataItem;
typedef OSType QTMetaDataStorageFormat;
typedef OSType QTMetaDataKeyFormat;

enum {
    kQTMetaDataItemUninitialized = 0,
    kQTMetaDataStorageFormatWildcard = 0,
    kQTMetaDataKeyFormatWildcard = 0,
    kQTMetaDataStorageFormatQuickTime = 'mdta',
    kQTMetaDataKeyFormatQuickTime = 'mdta',
    kPropertyClass_MetaDataItem = 'mdit',
    kQTMetaDataItemPropertyID_Value = 'valu',
    kQTMetaDataItemPropertyID_DataType = 'dtyp',
    kQTMetaDataItemPropertyID_StorageFormat = 'sfmt',
    kQTMetaDataItemPropertyID_Key = 'key ',
    kQTMetaDataItemPropertyID_KeyFormat = 'keyf',
    kQTMetaDataTypeBinary = 0,
    kQTMetaDataTypeUTF8 = 1,
};
enum : OSStatus { kQTMetaDataInvalidItemErr = -2177 };

OSStatus QTCopyMovieMetaData(Movie inMovie, QTMetaDataRef* outMetaData);
OSStatus QTCopyTrackMetaData(Track inTrack, QTMetaDataRef* outMetaData);
OSStatus QTMetaDataRelease(QTMetaDataRef inMetaData);
// Items of that storage and key format (0: any) whose key is those bytes (null: any key).
OSStatus QTMetaDataGetItemCountWithKey(QTMetaDataRef inMetaData, QTMetaDataStorageFormat inMetaDataFormat,
    QTMetaDataKeyFormat inKeyFormat, const UInt8* inKeyPtr, ByteCount inKeySize, ItemCount* outCount);
// The item after inCurrentItem (kQTMetaDataItemUninitialized: the first) that matches as above;
// kQTMetaDataInvalidItemErr past the last one.
OSStatus QTMetaDataGetNextItem(QTMetaDataRef inMetaData, QTMetaDataStorageFormat inMetaDataFormat,
    QTMetaDataItem inCurrentItem, QTMetaDataKeyFormat inKeyFormat, const UInt8* inKeyPtr, ByteCount inKeySize,
    QTMetaDataItem* outNextItem);
// Properties of class 'mdit': 'key ' (its bytes, cut to the size given; outSize the whole
// length), 'dtyp', 'sfmt' and 'keyf' (four bytes each).
OSStatus QTMetaDataGetItemProperty(QTMetaDataRef inMetaData, QTMetaDataItem inItem,
    QTPropertyClass inPropClass, QTPropertyID inPropID, ByteCount inPropValueSize,
    QTPropertyValuePtr outPropValueAddress, ByteCount* outPropValueSizeUsed);
// The value's bytes; without a buffer only its size. A buffer too small fails with qtParamErr.
OSStatus QTMetaDataGetItemValue(QTMetaDataRef inMetaData, QTMetaDataItem inItem, UInt8* outValuePtr,
    ByteCount inValueSize, ByteCount* outActualSize);
OSStatus QTMetaDataAddItem(QTMetaDataRef inMetaData, QTMetaDataStorageFormat inMetaDataFormat,
    QTMetaDataKeyFormat inKeyFormat, const UInt8* inKeyPtr, ByteCount inKeySize, const UInt8* inValuePtr,
    ByteCount inValueSize, UInt32 inDataType, QTMetaDataItem* outItem);
}
