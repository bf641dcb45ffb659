// A stand-in for the outside EuCon library, loaded through the seam as the real one would be. It
// records every call with its arguments, answers the manager's start with a status the test
// chooses, and plays the surface from a thread of its own: a primitive callback or a node event,
// after which it overwrites and frees what it passed, so that a host that kept a library pointer
// reads garbage (and, under AddressSanitizer, is caught).

#include "FakeEuConControl.h"

#include <QZEuConSeam.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Represents nodes, processors, controls, tables and primitives alike with one struct, whose
// unused fields stay at their defaults. Operations reached through the exported function table
// write a line to a shared call list and keep only the state that a later call reads back.
// Callbacks given at creation are stored on the object, and the control table uses them to play
// the surface from a separate thread. Objects belong to the shared state, or to their control in
// the case of primitives, and the delete operations only record, so a pointer or name stays usable
// for the test afterwards.
struct LWEuObject {
    std::string name; // "n1", "p2", "c3", "v4", "t5"
    void* host = nullptr;
    LWEuNodeCallback nodeCallback = nullptr;
    LWEuPrimitiveCallback primitiveCallback = nullptr;
    std::map<std::int32_t, std::unique_ptr<LWEuObject>> primitives;
    std::vector<double> values;
    double current = 0.0;
    std::uint16_t currentIndex = 0;
    std::u32string text, persistenceID;
    std::uint32_t pushed = 0;
};

namespace
{

// The lock guards the call list, the object list, the numbering, the named tables and the creation
// of primitives. It is not recursive, so code that holds it must not call record or make, which
// take it themselves.
struct State {
    std::mutex lock;
    std::vector<std::string> calls;
    std::vector<std::unique_ptr<LWEuObject>> objects;
    std::map<std::u32string, LWEuObject*> tables;
    // One counter serves every kind of object, so a node n1 is followed by a processor p2. Taking
    // the calls does not reset it.
    int next = 1;
    std::int32_t initializeStatus = 0;
    std::int32_t requestStatus = 0;
    std::string surfaceData;
    int outstandingArrays = 0;
};

State& state()
{
    // Built on first use, so it is ready whichever exported function is called first.
    static State s;
    return s;
}

std::string narrow(const std::int32_t* text)
{
    std::string out;
    // ASCII is copied and anything higher is written as its code, so 0xE4 becomes <00E4> and
    // 0x1F3B8 becomes <1F3B8>. This keeps the expected strings in tests plain ASCII.
    for (; text && *text; ++text) {
        if (*text < 0x80) {
            out += char(*text);
        } else {
            char code[16];
            std::snprintf(code, sizeof code, "<%04X>", unsigned(*text));
            out += code;
        }
    }
    // A null pointer still is null after the loop, while an empty string is not, so the log can
    // tell the two apart.
    if (!text)
        return "(null)";
    return out;
}

std::string number(double value)
{
    char text[32];
    // %g drops trailing zeros, so 5.0 is logged as "5" and 0.5 as "0.5". It keeps six significant
    // digits: 99999 prints whole, but 1000000 would print as 1e+06.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string nameOf(const LWEuObject* object)
{
    // A null object is logged as "null", so passing one is visible in the call list.
    return object ? object->name : std::string("null");
}

void record(const std::string& call)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().calls.push_back(call);
}

LWEuObject* make(char prefix)
{
    // The guard covers only this function; callers record the new object after it has returned,
    // when the lock is free again.
    std::lock_guard<std::mutex> guard(state().lock);
    auto object = std::make_unique<LWEuObject>();
    object->name = prefix + std::to_string(state().next++);
    // The list holds pointers, so growing it moves no object and the addresses handed out stay
    // valid.
    state().objects.push_back(std::move(object));
    return state().objects.back().get();
}

std::u32string wide(const std::int32_t* text)
{
    std::u32string out;
    for (; text && *text; ++text)
        out += char32_t(*text);
    return out;
}

std::int32_t initialize(std::int32_t priority, unsigned long interval)
{
    // The start is recorded before the status is answered, so a refused start appears in the list
    // as well.
    record("initialize " + std::to_string(priority) + " " + std::to_string(interval));
    return state().initializeStatus;
}
void destroy()
{
    record("destroy");
}
LWEuObject* newNode(void* host, LWEuNodeCallback callback)
{
    LWEuObject* node = make('n');
    // The host pointer and callback are kept unread until a test delivers an event to this node.
    node->host = host;
    node->nodeCallback = callback;
    record("newNode " + node->name);
    return node;
}
void deleteNode(LWEuObject* node)
{
    record("deleteNode " + nameOf(node));
}
void attachNode(LWEuObject* node, const std::int32_t* name)
{
    record("attachNode " + nameOf(node) + " \"" + narrow(name) + "\"");
}
void detachNode(LWEuObject* node)
{
    record("detachNode " + nameOf(node));
}
void freeze(LWEuObject* node)
{
    record("freeze " + nameOf(node));
}
void thaw(LWEuObject* node)
{
    record("thaw " + nameOf(node));
}
void registerProcessor(LWEuObject* node, LWEuObject* processor)
{
    record("registerProcessor " + nameOf(node) + " " + nameOf(processor));
}
void unregisterProcessor(LWEuObject* node, LWEuObject* processor)
{
    record("unregisterProcessor " + nameOf(node) + " " + nameOf(processor));
}
LWEuObject* newProcessor(void* host, LWEuPrimitiveCallback callback)
{
    LWEuObject* processor = make('p');
    processor->host = host;
    processor->primitiveCallback = callback;
    record("newProcessor " + processor->name);
    return processor;
}
void deleteProcessor(LWEuObject* processor)
{
    record("deleteProcessor " + nameOf(processor));
}
void addControl(LWEuObject* processor, LWEuObject* control)
{
    record("addControl " + nameOf(processor) + " " + nameOf(control));
}
void removeControl(LWEuObject* processor, LWEuObject* control)
{
    record("removeControl " + nameOf(processor) + " " + nameOf(control));
}
void setPersistenceID(LWEuObject* object, const std::int32_t* id)
{
    // Kept as well as logged, because getSimplePersistenceID hands it back.
    object->persistenceID = wide(id);
    record("setPersistenceID " + nameOf(object) + " \"" + narrow(id) + "\"");
}
std::size_t getSimplePersistenceID(LWEuObject* object, std::int32_t* buffer, std::size_t capacity)
{
    // Also keeps capacity - 1 below from wrapping round when the capacity is 0.
    if (!buffer || capacity == 0)
        return 0;
    // The capacity includes the terminating zero: "uid-1" into 4 cells gives "uid" and returns 3.
    const std::size_t n = std::min(object->persistenceID.size(), capacity - 1);
    for (std::size_t i = 0; i < n; ++i)
        buffer[i] = std::int32_t(object->persistenceID[i]);
    buffer[n] = 0;
    return n;
}
void setAttributeNumber(LWEuObject* object, std::int32_t attribute, double value, std::int32_t zero)
{
    // The last argument is expected to be zero and is mentioned only when it is not, so an exact
    // match on the short form checks it too.
    record("setAttribute " + nameOf(object) + " " + std::to_string(attribute) + " " + number(value)
        + (zero ? " nonzero" : ""));
}
void setAttributeText(LWEuObject* object, std::int32_t attribute, const std::int32_t* text, std::int32_t zero)
{
    record("setAttribute " + nameOf(object) + " " + std::to_string(attribute) + " \"" + narrow(text) + "\""
        + (zero ? " nonzero" : ""));
}
LWEuObject* newControl(LWEuControlKind kind)
{
    LWEuObject* control = make('c');
    record("newControl " + control->name + " " + std::to_string(int(kind)));
    return control;
}
void deleteControl(LWEuObject* control)
{
    record("deleteControl " + nameOf(control));
}
void setId(LWEuObject* control, std::int32_t id)
{
    record("setId " + nameOf(control) + " " + std::to_string(id));
}
void freezeControl(LWEuObject* control)
{
    record("freezeControl " + nameOf(control));
}
std::uint32_t pushBack(LWEuObject* container, LWEuObject* key)
{
    // Indices are counted per container from 0 in the order of pushing. The host needs them later,
    // because a callback names a key by this index.
    const std::uint32_t index = container->pushed++;
    record("pushBack " + nameOf(container) + " " + nameOf(key) + " " + std::to_string(index));
    return index;
}
void setLedOverride(LWEuObject* control, bool on)
{
    record("setLedOverride " + nameOf(control) + " " + std::to_string(on));
}
void setJoystick1Used(LWEuObject* joystick, bool used)
{
    record("setJoystick1Used " + nameOf(joystick) + " " + std::to_string(used));
}
LWEuObject* primitive(LWEuObject* control, std::int32_t index)
{
    std::lock_guard<std::mutex> guard(state().lock);
    // A primitive is made the first time it is asked for, and the same pointer is returned from
    // then on, so what was set on it can be read back. The request itself is not recorded.
    auto& slot = control->primitives[index];
    if (!slot) {
        slot = std::make_unique<LWEuObject>();
        slot->name = control->name + "." + std::to_string(index);
    }
    return slot.get();
}
void initializeValueTable(LWEuObject* p, std::int32_t kind, std::int32_t count)
{
    // Any earlier contents are replaced by zeros, and a negative count gives an empty table.
    p->values.assign(std::size_t(count > 0 ? count : 0), 0.0);
    record("initializeValueTable " + nameOf(p) + " " + std::to_string(kind) + " " + std::to_string(count));
}
void initializeValueTable2D(LWEuObject* p, std::int32_t kind, std::int32_t columns, std::int32_t rows)
{
    // Only recorded: no values are stored for a two-dimensional table, so this call does not
    // change what valueAt answers.
    record("initializeValueTable2D " + nameOf(p) + " " + std::to_string(kind) + " " + std::to_string(columns)
        + " " + std::to_string(rows));
}
void loadValueTableInterpolated(LWEuObject* p, double from, double to, std::int32_t two)
{
    // The size comes from initializeValueTable, which must have been called before; on an empty
    // table nothing is filled.
    const std::size_t n = p->values.size();
    // Both ends are included: 101 entries from -120 to 0 put -60 at index 50 and 0 at index 100. A
    // single entry takes the start value, which avoids dividing by n - 1 = 0.
    for (std::size_t i = 0; i < n; ++i)
        p->values[i] = n > 1 ? from + (to - from) * double(i) / double(n - 1) : from;
    record("loadValueTableInterpolated " + nameOf(p) + " " + number(from) + " " + number(to) + " "
        + std::to_string(two));
}
void loadValueAt(
    LWEuObject* p, std::uint16_t index, const std::int32_t* s, const std::int32_t* m, const std::int32_t* l)
{
    record("loadValueAt " + nameOf(p) + " " + std::to_string(index) + " \"" + narrow(s) + "\" \"" + narrow(m)
        + "\" \"" + narrow(l) + "\"");
}
void setSwitchMode(LWEuObject* p, std::int32_t mode)
{
    record("setSwitchMode " + nameOf(p) + " " + std::to_string(mode));
}
void setPositionRingMode(LWEuObject* p, std::int32_t mode)
{
    record("setPositionRingMode " + nameOf(p) + " " + std::to_string(mode));
}
void setAlternateTable(LWEuObject* p, LWEuObject* table)
{
    record("setAlternateTable " + nameOf(p) + " " + nameOf(table));
}
void setCurrentValue(LWEuObject* p, double value)
{
    // Read back by currentValue. Setting an index does not change it.
    p->current = value;
    record("setCurrentValue " + nameOf(p) + " " + number(value));
}
void setCurrentText(LWEuObject* p, const std::int32_t* text)
{
    p->text = wide(text);
    record("setCurrentText " + nameOf(p) + " \"" + narrow(text) + "\"");
}
void setCurrentIndex(LWEuObject* p, std::uint16_t index)
{
    p->currentIndex = index;
    record("setCurrentIndex " + nameOf(p) + " " + std::to_string(index));
}
double currentValue(LWEuObject* p)
{
    return p->current;
}
double valueAt(LWEuObject* p, std::uint16_t index)
{
    // An index past the table answers 0 rather than reading beyond it.
    return index < p->values.size() ? p->values[index] : 0.0;
}
void drawPoint(LWEuObject* p, double x, double y)
{
    record("drawPoint " + nameOf(p) + " " + number(x) + " " + number(y));
}
std::int32_t sendDataToSurfaceNode(LWEuObject* node, const void* data, std::int32_t length, std::int32_t)
{
    record("sendDataToSurfaceNode " + nameOf(node) + " "
        + (data ? "\"" + std::string(static_cast<const char*>(data), std::size_t(length)) + "\"" : "null")
        + " " + std::to_string(length));
    return 0;
}
std::int32_t requestDataFromSurfaceNode(LWEuObject* node, void** data, std::int32_t* length, std::int32_t)
{
    record("requestDataFromSurfaceNode " + nameOf(node));
    // On a failed request the caller's pointer and length are left untouched, and no buffer is
    // counted as handed out.
    if (state().requestStatus != 0)
        return state().requestStatus;
    // The copy has a terminating zero that the reported length leaves out: "abc" takes 4 bytes and
    // reports 3. The caller owns it until it passes it to deleteArray.
    char* copy = new char[state().surfaceData.size() + 1];
    std::memcpy(copy, state().surfaceData.c_str(), state().surfaceData.size() + 1);
    ++state().outstandingArrays;
    *data = copy;
    *length = std::int32_t(state().surfaceData.size());
    return 0;
}
void deleteArray(void* data)
{
    record(std::string("deleteArray") + (data ? "" : " null"));
    // A null release is logged but not counted, so the number of outstanding buffers stays true.
    if (data)
        --state().outstandingArrays;
    delete[] static_cast<char*>(data);
}
LWEuObject* newPrimitiveTable()
{
    LWEuObject* table = make('t');
    record("newPrimitiveTable " + table->name);
    return table;
}
void initializePrimitiveTable(LWEuObject* table, std::int32_t kind, std::int32_t count)
{
    record("initializePrimitiveTable " + nameOf(table) + " " + std::to_string(kind) + " "
        + std::to_string(count));
}
void addTable(const std::int32_t* name, LWEuObject* table)
{
    {
        // The inner scope releases the lock before record takes it again; holding it across that
        // call would deadlock. A table added under a name already in use replaces the earlier
        // entry.
        std::lock_guard<std::mutex> guard(state().lock);
        state().tables[wide(name)] = table;
    }
    record("addTable \"" + narrow(name) + "\" " + nameOf(table));
}
std::int32_t getTableByName(const std::int32_t* name, LWEuObject** table)
{
    std::lock_guard<std::mutex> guard(state().lock);
    auto found = state().tables.find(wide(name));
    // An unknown name gives -1 and leaves the caller's pointer as it was. Names are not removed,
    // so a table added by one test can be found by a later one while the library stays loaded.
    if (found == state().tables.end())
        return -1;
    *table = found->second;
    return 0;
}

// The entries are matched by position and must keep the order of LWEuConOperations. Several
// neighbours, such as freeze and thaw, have the same signature, so swapping them would still
// compile.
const LWEuConOperations kOperations = {
    sizeof(LWEuConOperations),
    initialize,
    destroy,
    newNode,
    deleteNode,
    attachNode,
    detachNode,
    freeze,
    thaw,
    registerProcessor,
    unregisterProcessor,
    newProcessor,
    deleteProcessor,
    addControl,
    removeControl,
    setPersistenceID,
    getSimplePersistenceID,
    setAttributeNumber,
    setAttributeText,
    newControl,
    deleteControl,
    setId,
    freezeControl,
    pushBack,
    setLedOverride,
    setJoystick1Used,
    primitive,
    initializeValueTable,
    initializeValueTable2D,
    loadValueTableInterpolated,
    loadValueAt,
    setSwitchMode,
    setPositionRingMode,
    setAlternateTable,
    setCurrentValue,
    setCurrentText,
    setCurrentIndex,
    currentValue,
    valueAt,
    drawPoint,
    sendDataToSurfaceNode,
    requestDataFromSurfaceNode,
    deleteArray,
    newPrimitiveTable,
    initializePrimitiveTable,
    addTable,
    getTableByName,
};

// Test control.

void setInitializeStatus(std::int32_t status)
{
    // Stays in force until it is set again, which is why test setup puts it back to 0.
    state().initializeStatus = status;
}

std::vector<std::string> takeCalls()
{
    std::lock_guard<std::mutex> guard(state().lock);
    std::vector<std::string> calls;
    // Swapped out under the lock, so a call recorded by another thread lands either in this list
    // or in the next one.
    calls.swap(state().calls);
    return calls;
}

// From the library's own thread: a primitive whose value table holds value at index, and wheel
// data whose second word is step; both are overwritten and freed once the callback returns.
void deliverPrimitive(LWEuObject* processor, std::int32_t event, std::uint32_t b, std::uint32_t c,
    std::uint32_t d, std::uint16_t index, double value, std::int32_t step)
{
    // The join at the end makes this return only after the callback has finished, so a test can
    // read its effects at once. A caller must not hold a lock that the callback needs.
    std::thread([=] {
        auto primitive = std::make_unique<LWEuObject>();
        primitive->name = "delivered";
        // The table is just long enough for the index, with zeros before it, so a host reading the
        // wrong entry gets 0 instead of the value.
        primitive->values.assign(std::size_t(index) + 1, 0.0);
        primitive->values[index] = value;
        // The same value is also the current one, so both ways of reading the primitive agree.
        primitive->current = value;
        auto* data = new std::int32_t[2] { 0, step };
        processor->primitiveCallback(processor->host, event, 0, b, c, d, primitive.get(), index, data);
        primitive->values.assign(primitive->values.size(), -12345.0);
        data[1] = -12345;
        delete[] data;
    }).join();
}

void deliverNodeEvent(LWEuObject* node, std::int32_t event, LWEuDataRecord* recordOut)
{
    std::thread([=] {
        LWEuDataRecord record { 7, 0, nullptr };
        int result = 0;
        node->nodeCallback(node->host, event, &record, nullptr, nullptr, &result);
        // This copies the record's fields only: a pointer the host stored in it still points to
        // the host's own memory.
        if (recordOut)
            *recordOut = record;
    }).join();
}

void setSurfaceData(const char* data, std::int32_t requestStatus)
{
    // Null counts as empty. The text is taken as a C string, so it ends at its first zero byte.
    state().surfaceData = data ? data : "";
    state().requestStatus = requestStatus;
}

int outstandingArrays()
{
    return state().outstandingArrays;
}

// The control table needs a function taking a non-const pointer, and nameOf takes a const one, so
// its address would not fit there.
std::string nameOfObject(LWEuObject* object)
{
    return nameOf(object);
}

// Matched by position with the fields of FakeEuConControl, so the order must stay the same in
// both.
const FakeEuConControl kControl = {
    setInitializeStatus,
    takeCalls,
    deliverPrimitive,
    deliverNodeEvent,
    setSurfaceData,
    outstandingArrays,
    nameOfObject,
};

} // namespace

// C linkage and default visibility keep the name unmangled and exported, so that it can be looked
// up in the loaded library. It has to stay outside the unnamed namespace for that.
extern "C" __attribute__((visibility("default"))) const LWEuConOperations* LWEuConSeamOperations()
{
    return &kOperations;
}

// The tests look this up with dlsym by exactly this name. The table it returns is part of the
// library, so the pointer is good only while the library stays loaded.
extern "C" __attribute__((visibility("default"))) const FakeEuConControl* LWFakeEuConControl()
{
    return &kControl;
}
