#pragma once
// Atom containers: a tree of typed, numbered atoms kept in one handle in the stored layout (a
// 10-byte header, then atoms of a 20-byte big-endian header each: size, type, ID, child count,
// then the children or the data). An atom is named by its byte offset in the handle, so any
// insertion makes earlier answers stale. Data is stored as given.

#include <CoreFoundation/MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef Handle QTAtomContainer;
typedef long QTAtom;
typedef long QTAtomType;
typedef long QTAtomID;

enum { kParentAtomIsContainer = 0 };

OSErr QTNewAtomContainer(QTAtomContainer* atomData);
OSErr QTDisposeAtomContainer(QTAtomContainer atomData);
// index: 1-based among the parent's children of the type, 0 (or past the last) to append;
// id 0 takes the next unused ID of the type. paramErr for a parent that holds data, or an ID
// already used by a child of the type.
OSErr QTInsertChild(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, QTAtomID id,
    short index, long dataSize, void* data, QTAtom* newAtom);
// paramErr for an atom with children.
OSErr QTSetAtomData(QTAtomContainer container, QTAtom atom, long dataSize, void* atomData);
short QTCountChildrenOfType(QTAtomContainer container, QTAtom parentAtom, QTAtomType childType);
// 0 when there is no such child. childType 0 counts and finds children of any type.
QTAtom QTFindChildByIndex(
    QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, short index, QTAtomID* id);
QTAtom QTFindChildByID(
    QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, QTAtomID id, short* index);
// The data in place: valid until the container changes.
OSErr QTGetAtomDataPtr(QTAtomContainer container, QTAtom atom, long* dataSize, Ptr* atomData);
// Copies up to size bytes; paramErr when the data is longer and sizeOrLessOK is false.
OSErr QTCopyAtomDataToPtr(QTAtomContainer container, QTAtom atom, Boolean sizeOrLessOK, long size,
    void* returnedPointer, long* sizeCopied);
OSErr QTLockContainer(QTAtomContainer container);
OSErr QTUnlockContainer(QTAtomContainer container);

#ifdef __cplusplus
}
#endif
