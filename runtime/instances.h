// Process instances: one INSTANCE per live process of the program, its data
// areas, evaluation stack and place in the code, the process ids and the
// lists that find instances by id, process type and priority.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/dcb.h"

// The lists are read on every process's creation and end: direct addressing
// inside the library.
#define QNL_INSTANCES_HIDDEN __attribute__((visibility("hidden")))

// Byte offsets of the fixed locals at the start of every local area (int32).
enum {
    LOC_ID = 0,
    LOC_PROCESS_TYPE = 4,
    LOC_FRAME_PERCENT = 8,
    LOC_STATUS = 12,
    LOC_SAVED_STATUS = 16,
    LOC_SAVED_PRIORITY = 20,
    LOC_FATHER = 24,
    LOC_SON = 28,
    LOC_SMALLBRO = 32,
    LOC_BIGBRO = 36,
    LOC_PRIORITY = 40,
};

// Values of the status local.
enum {
    STATUS_DEAD = 0, // running its exit handler
    STATUS_KILLED = 1,
    STATUS_RUNNING = 2,
    STATUS_SLEEPING = 3,
    STATUS_FROZEN = 4,
    STATUS_WAITING_MASK = 0x8000, // added while waiting for a called process
};

constexpr int32_t FIRST_INSTANCE_ID = 0x10000;
constexpr int32_t LAST_INSTANCE_ID = 0x1FFFF;
constexpr int32_t PRIORITY_MIN = -32768;
constexpr int32_t PRIORITY_MAX = 32767;

constexpr int32_t STACK_SIZE = 4096; // bytes, word 0 included
constexpr int32_t STACK_WORDS = STACK_SIZE / 4;
// Bit of stack word 0: the caller waits for a value in its top word.
constexpr int32_t STACK_RETURN_VALUE = 0x8000;

struct INSTANCE {
    // Read together for every candidate of a scan by type: first, in one line
    // with what every run reads. Its locals are in its hot record.
    INSTANCE *next_by_type;
    int32_t list_type; // the type it was filed under
    uint32_t slot;     // its hot record, given with the record's memory

    uint32_t *code;     // the procedure's first word
    uint32_t *codeptr;  // where the process resumes
    int32_t *stack;     // STACK_WORDS words at its slot; word 0 the size (and STACK_RETURN_VALUE)
    int32_t *stack_ptr; // first free word
    uint8_t *pridata;   // private_size + 4 bytes; the parameters are its first words
    PROCDEF *proc;

    // The second line: the rest of what a run that ends in FRAME reads.
    INSTANCE *called_by; // waits in CALL or PROCESS for this one
    int32_t first_run;   // 1 until the end of its first run (FIRST_RUN_CALLED below)
    int32_t subcall_level;
    int32_t exitcode;  // exit handler position in words (0 none)
    int32_t errorcode; // error handler position (recorded only)

    // Keys the instance was filed under (the locals may be changed by scripts).
    int32_t list_id;
    int32_t unfiled; // 1 while it waits in instance_unfiled

    uint8_t *pubdata; // public_size + 4 bytes
    int32_t private_size;
    int32_t public_size;

    int32_t switchval;
    int32_t switchval_string;
    int32_t cased;

    int32_t breakpoint;

    // Its links in the list of all instances and its priority bucket are in
    // its hot record.
    INSTANCE *prev_by_type;
};
static_assert(offsetof(INSTANCE, proc) < 64 && offsetof(INSTANCE, breakpoint) < 128);
// first_run of a process made by CALL or PROCESS while that first run is the
// one the call runs and waits for on the native stack: at its end the call,
// not the process, takes its result and releases the caller. The call sets
// it back to 1 when the run hands back with the process alive (it stopped,
// or waits in a call of its own), so that a later end releases the caller as
// usual; nothing else may keep a process of FIRST_RUN_CALLED after its run.
constexpr int32_t FIRST_RUN_CALLED = 2;

// What the scheduler reads of an instance every frame, in one table indexed
// by the record's slot (slot 0 is none, its instance null): the priority
// buckets and the list of all instances are linked through it, so a walk
// stays inside the table and the locals.
struct INSTANCE_HOT {
    // The local area (local_size + 4 bytes): here, not in the record, since
    // the walks read every one's locals and only a running one's record.
    int32_t *locals;
    INSTANCE *instance; // null for a slot no record holds
    uint32_t next_by_priority, prev_by_priority;
    uint32_t next, prev;   // all instances, newest first
    int32_t last_priority; // the bucket it is in
    // k > 0 while its next run would only add k to its frame percentage (it
    // rests in a loop of FRAME k): the scheduler then does that alone,
    // without its record or stack. 0 otherwise; cleared when a record is
    // filed at the slot. The scheduler sets it after each interpreted run
    // from the process's resume position, top stack word, caller and first
    // run (idle_frame_step); its status is looked at before every step. So
    // anything that changes those four of another process between its runs
    // must clear it here; a new per-run side effect goes in quiet_runs.
    int32_t parked;
};
static_assert(sizeof(INSTANCE_HOT) == 40);

extern QNL_INSTANCES_HIDDEN INSTANCE *first_instance;
extern QNL_INSTANCES_HIDDEN int32_t instance_maxid; // id tried next
constexpr size_t INSTANCE_HASH_SIZE = 65536;
// By the id's low 16 bits; chains by the type's low 16 bits; first slots of
// the chains by priority + 0x8000.
extern QNL_INSTANCES_HIDDEN INSTANCE *hashed_by_id[INSTANCE_HASH_SIZE];
extern QNL_INSTANCES_HIDDEN INSTANCE *hashed_by_type[INSTANCE_HASH_SIZE];
extern QNL_INSTANCES_HIDDEN uint32_t hashed_by_priority[INSTANCE_HASH_SIZE];
// Bumped whenever a chain by type gains or loses a record, by the chain.
extern QNL_INSTANCES_HIDDEN uint32_t instance_type_changes[INSTANCE_HASH_SIZE];
extern QNL_INSTANCES_HIDDEN int32_t instance_min_actual_prio;
extern QNL_INSTANCES_HIDDEN int32_t instance_max_actual_prio;
extern QNL_INSTANCES_HIDDEN uint32_t iterator_by_priority; // slot, 0 at the walk's end
extern QNL_INSTANCES_HIDDEN int32_t iterator_pos;
// Records of ended instances kept for the next ones, at most.
constexpr int32_t INSTANCE_KEPT_MAX = 256;
// A slot per record: one per id, one per kept record, and slot 0.
constexpr uint32_t INSTANCE_SLOTS = INSTANCE_HASH_SIZE + INSTANCE_KEPT_MAX + 1;
extern QNL_INSTANCES_HIDDEN INSTANCE_HOT instance_hot[INSTANCE_SLOTS];

// The slot of the instance whose run the scheduler is starting, 0 none.
extern QNL_INSTANCES_HIDDEN uint32_t instance_running_slot;
// The slot of an instance: the running one's without reading its record.
inline uint32_t instance_slot_of(const INSTANCE *i)
{
    const uint32_t s = instance_running_slot;
    return instance_hot[s].instance == i ? s : i->slot;
}

// The local area of an instance.
inline uint8_t *instance_locdata(const INSTANCE *i)
{
    return reinterpret_cast<uint8_t *>(instance_hot[i->slot].locals);
}
// A fixed local of a local area: a caller that reads or writes several
// holds the area (a write to a local could be a write to the record's slot,
// for all the compiler knows).
inline int32_t &area_local(uint8_t *locdata, int offset)
{
    return *reinterpret_cast<int32_t *>(locdata + offset);
}
// A fixed local of an instance.
inline int32_t &instance_local(INSTANCE *i, int offset)
{
    return area_local(instance_locdata(i), offset);
}

// The instance after i in the list of all instances (from first_instance,
// newest first), null at the end.
inline INSTANCE *instance_next(const INSTANCE *i)
{
    return instance_hot[instance_hot[i->slot].next].instance;
}
// The bucket an instance is in.
inline int32_t instance_last_priority(const INSTANCE *i)
{
    return instance_hot[i->slot].last_priority;
}

// A process made by CALL or PROCESS is filed by id and in the list of all
// instances and by type and priority only when something could look at
// those lists or the id table (most end first): it waits in
// instance_unfiled, oldest first, and instance_get finds it there. The
// waiting ones are always the innermost runs of the current nesting, their
// ids given one after the other since the table was last emptied (a search
// for a free id empties it first). Whatever reads or changes those lists or
// tables, or hands control out of the interpreter, files them first
// (instance_file_pending); they are then as if each had been filed when it
// was made.
constexpr int32_t INSTANCE_UNFILED_MAX = 64;
extern QNL_INSTANCES_HIDDEN INSTANCE *instance_unfiled[INSTANCE_UNFILED_MAX];
extern QNL_INSTANCES_HIDDEN int32_t instance_unfiled_count;
// Files every waiting instance, oldest first, and empties the table.
void instance_file_waiting(void);
// The same when any waits.
inline void instance_file_pending(void)
{
    if (__builtin_expect(instance_unfiled_count != 0, 0)) instance_file_waiting();
}
// The waiting instance with that id, null none.
INSTANCE *instance_get_unfiled(int32_t id);

// A running process of proc, the youngest child of father (may be null);
// null when proc is null, no id is free or memory runs out.
INSTANCE *instance_new(PROCDEF *proc, INSTANCE *father);
// A clone of a process, its youngest child, with a new empty stack; the
// caller sets its codeptr.
INSTANCE *instance_duplicate(INSTANCE *source);
void instance_destroy(INSTANCE *instance);
// Destroys the instance the interpreter is running, at its end (END,
// RETURN, killed); it is live.
void instance_end(INSTANCE *running);
// Destroys every instance but except (null: all).
void instance_destroy_all(INSTANCE *except);

// The instance filed under exactly that id (none waiting in instance_unfiled).
inline INSTANCE *instance_get_filed(int32_t id)
{
    INSTANCE *r = hashed_by_id[id & 0xFFFF];
    return r && r->list_id == id ? r : nullptr;
}
// The live instance with exactly that id; null for 0 or none.
inline INSTANCE *instance_get(int32_t id)
{
    if (!id) return nullptr;
    if (INSTANCE *r = instance_get_filed(id)) return r;
    return instance_unfiled_count ? instance_get_unfiled(id) : nullptr;
}
// Next free id (advancing instance_maxid), or -1.
int32_t instance_getid(void);
inline INSTANCE *instance_getfather(INSTANCE *i)
{
    return i ? instance_get(instance_local(i, LOC_FATHER)) : nullptr;
}
inline INSTANCE *instance_getson(INSTANCE *i)
{
    return i ? instance_get(instance_local(i, LOC_SON)) : nullptr;
}
inline INSTANCE *instance_getbigbro(INSTANCE *i)
{
    return i ? instance_get(instance_local(i, LOC_BIGBRO)) : nullptr;
}
inline INSTANCE *instance_getsmallbro(INSTANCE *i)
{
    return i ? instance_get(instance_local(i, LOC_SMALLBRO)) : nullptr;
}
// 1 when the pointer is a live instance, in a bounded number of steps
// however many there are; any pointer may be asked about (it is read only
// once its slot's hot record names it).
int instance_exists(const INSTANCE *i);

// Scan of the instances of one type, newest first. The caller keeps *cursor,
// null to start: it holds the next instance to look at, or instance_scan_end()
// once the last one has been returned; the call after that returns null and
// resets it to null. A cursor whose instance was destroyed (or that was never
// a cursor) ends the scan: null is returned and the cursor reset. Type 0 or a
// null cursor gives null.
INSTANCE *instance_get_by_type(int32_t type, INSTANCE **cursor);
// The first instance of that type from c on along the chains by type, null
// none.
inline INSTANCE *instance_of_type_from(INSTANCE *c, int32_t type)
{
    while (c && c->list_type != type)
        c = c->next_by_type;
    return c;
}
// The end mark of a type scan (its script pointer is 0xFFFFFFFF).
INSTANCE *instance_scan_end(void);

// Priority walk: highest priority first, newest first within a priority;
// destroying instances during the walk is safe.
void instance_reset_iterator_by_priority(void);
INSTANCE *instance_next_by_priority(void);
// Moves an instance to the bucket of its priority local (clamped and written back).
void instance_dirty(INSTANCE *i);

// Bytes of every process's local area (the program's local size, at least
// the fixed locals, plus 4).
size_t instance_local_area_size(void);

// The lists are static: always ready (true).
bool instance_tables_ready(void);
// Empties the lists and the id table.
void instance_tables_clear(void);
// Forgets every process and the lists at the end of a run (the allocator's
// cleanup frees their memory): the lists as at start.
void instances_release(void);

// List primitives.
void instance_add_to_list_by_id(INSTANCE *i, int32_t id);
void instance_add_to_list_by_type(INSTANCE *i, int32_t type);
void instance_add_to_list_by_priority(INSTANCE *i, int32_t priority);
void instance_remove_from_list_by_id(INSTANCE *i);
void instance_remove_from_list_by_type(INSTANCE *i);
void instance_remove_from_list_by_priority(INSTANCE *i);
// Files an instance in the list of all instances (first) and in the three
// lists above; takes it out of all four.
void instance_file(INSTANCE *i, int32_t id, int32_t type, int32_t priority);
void instance_unfile(INSTANCE *i);

// The lowest id in [from, to) that no filed instance has, or -1; in a
// bounded number of steps however full or fragmented the table is.
int32_t instance_free_id(int32_t from, int32_t to);
// Words of the id tables read by instance_free_id so far (a measure of work).
extern uint64_t instance_id_search_words;
