#pragma once
// Ordered trees whose nodes carry one caller-defined info pointer. A parent holds (retains) its
// children; a child knows its parent without holding it, and a parent that goes away leaves its
// children parentless. Not thread-safe: a tree is used by one thread at a time.

#include <CoreFoundation/CFBase.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const void* (*CFTreeRetainCallBack)(const void* info);
typedef void (*CFTreeReleaseCallBack)(const void* info);
typedef CFStringRef (*CFTreeCopyDescriptionCallBack)(const void* info);

typedef struct {
    CFIndex version;
    void* info;
    CFTreeRetainCallBack retain;
    CFTreeReleaseCallBack release;
    CFTreeCopyDescriptionCallBack copyDescription;
} CFTreeContext;

typedef struct __CFTree* CFTreeRef;

// The context's info is retained through its retain callback (when there is one).
CFTreeRef CFTreeCreate(CFAllocatorRef allocator, const CFTreeContext* context);
void CFTreeGetContext(CFTreeRef tree, CFTreeContext* context);

// Borrowed results; NULL when there is none.
CFTreeRef CFTreeGetParent(CFTreeRef tree);
CFTreeRef CFTreeGetNextSibling(CFTreeRef tree);
CFTreeRef CFTreeGetFirstChild(CFTreeRef tree);
CFTreeRef CFTreeGetRoot(CFTreeRef tree);
CFIndex CFTreeGetChildCount(CFTreeRef tree);
CFTreeRef CFTreeGetChildAtIndex(CFTreeRef tree, CFIndex idx);

// A new child must have no parent (CFTreeRemove it first) and must not be the tree or one of
// its ancestors; otherwise nothing happens.
void CFTreeAppendChild(CFTreeRef tree, CFTreeRef newChild);
void CFTreePrependChild(CFTreeRef tree, CFTreeRef newChild);
// Detaches tree from its parent, which lets go of it (it lives on while others hold it).
void CFTreeRemove(CFTreeRef tree);
void CFTreeRemoveAllChildren(CFTreeRef tree);

#ifdef __cplusplus
}
#endif
