#pragma once
// The run-time seam to the outside EuCon library: the operations the EuCon surfaces use, as one
// table of C functions that the library (or a stand-in for it) hands out through the entry point
// LWEuConSeamOperations. Library objects (nodes, processors, controls, primitives, tables) are
// opaque handles; texts are zero-terminated 32-bit wide characters.
//
// Threads: the library calls the node and primitive callbacks on a thread of its own.

#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct LWEuObject LWEuObject;

// The library's record of the host's data, filled on event 19.
struct LWEuDataRecord {
    std::int32_t reserved;
    std::int32_t length;
    void* data;
};

// The library asks for (event 19) or offers (event 26) the host's opaque data; on event 19 a points
// to an LWEuDataRecord.
typedef void (*LWEuNodeCallback)(void* host, std::int32_t event, void* a, void* b, void* c, int* result);

// A value set on the surface (event 43): b the control id, c the cell's or key's index, d the
// primitive's index within the control; data, for the wheel, points to 32-bit words, the second
// the signed step. The primitive and data are the library's and valid only during the call.
typedef void (*LWEuPrimitiveCallback)(void* host, std::int32_t event, std::uint32_t a, std::uint32_t b,
    std::uint32_t c, std::uint32_t d, LWEuObject* primitive, std::uint16_t index, void* data);

// The ten control classes.
enum LWEuControlKind : std::int32_t {
    LWEuSwitch = 0,
    LWEuFader,
    LWEuTextDisplay,
    LWEuMultiMeter,
    LWEuKnobCell,
    LWEuKnobCellArray,
    LWEuSwitchArray,
    LWEuWheel,
    LWEuDualJoystick,
    LWEuGraph,
};

struct LWEuConOperations {
    // sizeof(LWEuConOperations) as the library was built; a smaller table is refused.
    std::size_t size;

    // The manager: 0 is success.
    std::int32_t (*initialize)(std::int32_t threadPriority, unsigned long interval);
    void (*destroy)(void);

    // Nodes: attached to the library's singleton with a name, detached before deletion.
    LWEuObject* (*newNode)(void* host, LWEuNodeCallback callback);
    void (*deleteNode)(LWEuObject* node);
    void (*attachNode)(LWEuObject* node, const std::int32_t* name);
    void (*detachNode)(LWEuObject* node);
    void (*freeze)(LWEuObject* node);
    void (*thaw)(LWEuObject* node);
    void (*registerProcessor)(LWEuObject* node, LWEuObject* processor);
    void (*unregisterProcessor)(LWEuObject* node, LWEuObject* processor);

    // Processors and what processors and controls have in common.
    LWEuObject* (*newProcessor)(void* host, LWEuPrimitiveCallback callback);
    void (*deleteProcessor)(LWEuObject* processor);
    void (*addControl)(LWEuObject* processor, LWEuObject* control);
    void (*removeControl)(LWEuObject* processor, LWEuObject* control);
    void (*setPersistenceID)(LWEuObject* object, const std::int32_t* id);
    // Copies at most capacity - 1 characters and a terminating zero; answers the characters copied.
    std::size_t (*getSimplePersistenceID)(LWEuObject* object, std::int32_t* buffer, std::size_t capacity);
    void (*setAttributeNumber)(LWEuObject* object, std::int32_t attribute, double value, std::int32_t zero);
    void (*setAttributeText)(
        LWEuObject* object, std::int32_t attribute, const std::int32_t* text, std::int32_t zero);

    // Controls.
    LWEuObject* (*newControl)(LWEuControlKind kind);
    void (*deleteControl)(LWEuObject* control);
    void (*setId)(LWEuObject* control, std::int32_t id);
    void (*freezeControl)(LWEuObject* control);
    // The key's index within the container.
    std::uint32_t (*pushBack)(LWEuObject* container, LWEuObject* key);
    void (*setLedOverride)(LWEuObject* control, bool on);
    void (*setJoystick1Used)(LWEuObject* joystick, bool used);
    // The control's primitive at index; owned by the control.
    LWEuObject* (*primitive)(LWEuObject* control, std::int32_t index);

    // Primitives: kind 0 whole numbers, 1 floating point, 2 text.
    void (*initializeValueTable)(LWEuObject* primitive, std::int32_t kind, std::int32_t count);
    void (*initializeValueTable2D)(
        LWEuObject* primitive, std::int32_t kind, std::int32_t columns, std::int32_t rows);
    void (*loadValueTableInterpolated)(LWEuObject* primitive, double from, double to, std::int32_t two);
    void (*loadValueAt)(LWEuObject* primitive, std::uint16_t index, const std::int32_t* shortText,
        const std::int32_t* mediumText, const std::int32_t* longText);
    void (*setSwitchMode)(LWEuObject* primitive, std::int32_t mode);
    void (*setPositionRingMode)(LWEuObject* primitive, std::int32_t mode);
    void (*setAlternateTable)(LWEuObject* primitive, LWEuObject* table);
    void (*setCurrentValue)(LWEuObject* primitive, double value);
    void (*setCurrentText)(LWEuObject* primitive, const std::int32_t* text);
    void (*setCurrentIndex)(LWEuObject* primitive, std::uint16_t index);
    double (*currentValue)(LWEuObject* primitive);
    double (*valueAt)(LWEuObject* primitive, std::uint16_t index);
    void (*drawPoint)(LWEuObject* primitive, double x, double y);

    // The surface's data: 0 is success; a requested buffer is released with deleteArray.
    std::int32_t (*sendDataToSurfaceNode)(
        LWEuObject* node, const void* data, std::int32_t length, std::int32_t zero);
    std::int32_t (*requestDataFromSurfaceNode)(
        LWEuObject* node, void** data, std::int32_t* length, std::int32_t zero);
    void (*deleteArray)(void* data);

    // Tables, kept by the library's table manager.
    LWEuObject* (*newPrimitiveTable)(void);
    void (*initializePrimitiveTable)(LWEuObject* table, std::int32_t kind, std::int32_t count);
    void (*addTable)(const std::int32_t* name, LWEuObject* table);
    // 0 when found.
    std::int32_t (*getTableByName)(const std::int32_t* name, LWEuObject** table);
};

// The one entry point the seam looks up in the library.
typedef const LWEuConOperations* (*LWEuConSeamEntry)(void);
#define LW_EUCON_SEAM_ENTRY "LWEuConSeamOperations"

} // extern "C"

namespace QZControlSurface
{

// The library's operations, bound at first use from the library named by LOOPWRIGHT_EUCON_LIBRARY
// (default "libEuConDLL.so" on the library search path); null when it does not load or its table
// is incomplete. A failure is not retried.
const LWEuConOperations* EuConOperations();

} // namespace QZControlSurface
