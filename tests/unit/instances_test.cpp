/*
 * Tests how a running program's processes are created, found, ordered and destroyed. The fixture
 * builds a small program in memory, loads it and hands its procedures to the tests, which create
 * instances from them and check the records, links, ids, lists and hooks through the runtime's own
 * calls. State is global (the instance list, the next id, the priority iterator, the hook record),
 * so set-up resets what the tests count on and teardown destroys the instances left. Later tests
 * replay random operations against plain models, count the work of searches, and reuse the memory
 * of ended processes to show that nothing of them remains.
 */
#include "runtime/instances.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/alloc.h"
#include "runtime/files.h"
#include "runtime/host_services.h"
#include "runtime/instances_internal.h"
#include "runtime/scheduler.h"
#include "runtime/string_table.h"
#include "runtime/sysprocs.h"
#include "runtime/work.h"
#include "tests/support/content_dir.h"
#include "tests/support/runtime_fixture.h"
#include "tools/qasm/dcb_builder.h"

namespace
{

// Initialising this variable registers the environment before main runs, in time for the test run
// to set it up. The framework owns the object from then on, so it must not be deleted here.
const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

// Creations ('c') and destructions ('d') in the order they happened, written by the two hooks
// below. It outlives a test, so SetUp empties it.
std::vector<std::pair<char, INSTANCE *>> hook_calls;
void on_create(INSTANCE *i)
{
    hook_calls.push_back({'c', i});
}
void on_destroy(INSTANCE *i)
{
    hook_calls.push_back({'d', i});
}

// The loaded program has three procedures, added in the order MAIN, CHILD, BIG. That order gives
// both the index for procdef_get and the process type, so MAIN is type 0 and CHILD is type 1 in
// the type scans.
struct Instances : qnl_program_test {
    PROCDEF *main_proc = nullptr, *child = nullptr, *big = nullptr;
    // Used as indexes into string_uct to watch the use counts. They are -1 until the program has
    // loaded.
    int32_t local_string = -1, private_string = -1, public_string = -1; // string ids in the templates
    uint32_t child_code_words = 0;

    // A failed ASSERT in here returns at once. The test body is then skipped, but TearDown still
    // runs, with the procedure pointers possibly null.
    void SetUp() override
    {
        qnl_program_test::SetUp();
        sysproc_reset();
        hook_calls.clear();

        dcbb_program p;
        std::string err;
        ASSERT_TRUE(dcbb_prelude(p, &err)) << err;
        uint32_t ls = dcbb_string(p, "local"), ps = dcbb_string(p, "private"), us = dcbb_string(p, "public");
        dcbb_local(p, "NAME", dcbb_t(DCBB_T_STRING), dcbb_i32((int32_t)ls));
        dcbb_op(dcbb_proc_add(p, "MAIN"), QNL_OP_END);
        dcbb_proc &c = dcbb_proc_add(p, "CHILD");
        // The parameter lies in the private area ahead of S: N takes bytes 0 to 3 and S bytes 4 to
        // 7, which gives the private size of 8 that FirstProcess expects.
        dcbb_param(p, c, "N", dcbb_t(DCBB_T_INT));
        dcbb_private(p, c, "S", dcbb_t(DCBB_T_STRING), dcbb_i32((int32_t)ps));
        dcbb_public(p, c, "T", dcbb_t(DCBB_T_STRING), dcbb_i32((int32_t)us));
        dcbb_op(c, QNL_OP_PUSH, 100);
        dcbb_op(c, QNL_OP_FRAME);
        dcbb_op(c, QNL_OP_END);
        // Differs from 0, so that tests can tell the procedure's exit code from a cleared field.
        c.exit_code = 3;
        dcbb_proc &g = dcbb_proc_add(p, "BIG");
        // 256 INTs of 4 bytes make 1024. The bytes run 1, 8, 15 and so on, repeating after 256, so
        // a template copied short or to a shifted place shows up in a comparison. The size also
        // sets BIG far apart from CHILD's 8 private bytes.
        std::vector<uint8_t> numbers(1024);
        for (size_t k = 0; k < numbers.size(); k++)
            numbers[k] = (uint8_t)(k * 7 + 1);
        dcbb_private(p, g, "A", dcbb_t_array(256, dcbb_t(DCBB_T_INT)), numbers);
        dcbb_op(g, QNL_OP_END);
        std::vector<uint8_t> b = qnl_build_ok(p);
        ASSERT_FALSE(b.empty());
        ASSERT_EQ(load(b), 1);
        // The indexes follow the order of the dcbb_proc_add calls above, so a procedure added
        // between them would shift these.
        main_proc = procdef_get(0);
        child = procdef_get(1);
        big = procdef_get(2);
        local_string = (int32_t)ls;
        private_string = (int32_t)ps;
        public_string = (int32_t)us;
        // The tests name ids literally, so each must start from 0x10000 whatever the tests before
        // it used up.
        instance_maxid = FIRST_INSTANCE_ID;
    }
    void TearDown() override
    {
        // Null spares no instance. This comes before the base teardown, while the procedures that
        // the instances point to are still those SetUp loaded.
        instance_destroy_all(nullptr);
        sysproc_reset();
        qnl_program_test::TearDown();
    }
    // Reads the id from the script-visible local, not from the lookup's own record. The two can
    // differ once the local is overwritten, as LookupsMatchWholeIds does.
    static int32_t id(INSTANCE *i) { return instance_local(i, LOC_ID); }
    static int32_t loc(INSTANCE *i, int off) { return instance_local(i, off); }
};

// Pins down the state of a new process: no relatives, code at the start, and the procedure's own
// template and exit code.
TEST_F(Instances, FirstProcess)
{
    INSTANCE *m = instance_new(main_proc, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(id(m), 0x10000);
    EXPECT_EQ(loc(m, LOC_FATHER), 0);
    EXPECT_EQ(loc(m, LOC_BIGBRO), 0);
    EXPECT_EQ(loc(m, LOC_STATUS), STATUS_RUNNING);
    EXPECT_EQ(loc(m, LOC_PROCESS_TYPE), 0);
    EXPECT_EQ(m->proc, main_proc);
    EXPECT_EQ(m->code, main_proc->code);
    EXPECT_EQ(m->codeptr, m->code);
    EXPECT_EQ(m->first_run, 1);
    // Word 0 of a stack holds its size, not a value, so an empty stack has its pointer at word 1.
    EXPECT_EQ(m->stack[0], STACK_SIZE);
    EXPECT_EQ(m->stack_ptr, m->stack + 1);
    EXPECT_EQ(m->called_by, nullptr);
    EXPECT_EQ(instance_last_priority(m), 0);
    EXPECT_EQ(first_instance, m);
    EXPECT_EQ(instance_get(0x10000), m);
    EXPECT_EQ(instance_exists(m), 1);

    INSTANCE *c = instance_new(child, m);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->exitcode, 3);
    EXPECT_EQ(c->private_size, 8);
    EXPECT_EQ(loc(c, LOC_PROCESS_TYPE), 1);
    int32_t s;
    // Offset 4 skips N. The area is plain bytes, hence the copy instead of a cast.
    memcpy(&s, c->pridata + 4, 4);
    EXPECT_EQ(s, private_string) << "private template copied";
    // Without a procedure nothing is created and the result is null, even with a valid father.
    EXPECT_EQ(instance_new(nullptr, m), nullptr);
}

// Each instance holds one use of every string its variables name. The counts are taken first
// because the loaded program may hold uses of its own.
TEST_F(Instances, StringVariablesHoldAUse)
{
    uint32_t l0 = string_uct[local_string], p0 = string_uct[private_string], u0 = string_uct[public_string];
    INSTANCE *a = instance_new(child, nullptr);
    INSTANCE *b = instance_duplicate(a);
    // One use from the creation and one from the duplicate: a clone has to count its own, or
    // destroying both would drop one use too many.
    EXPECT_EQ(string_uct[local_string], l0 + 2);
    EXPECT_EQ(string_uct[private_string], p0 + 2);
    EXPECT_EQ(string_uct[public_string], u0 + 2);
    instance_destroy(a);
    instance_destroy(b);
    EXPECT_EQ(string_uct[local_string], l0);
    EXPECT_EQ(string_uct[private_string], p0);
    EXPECT_EQ(string_uct[public_string], u0);
}

// A father points to his youngest child only. The older ones are reached from brother to brother:
// bigbro leads to the next older, smallbro to the next younger.
TEST_F(Instances, FamilyLinks)
{
    INSTANCE *f = instance_new(main_proc, nullptr);
    INSTANCE *a = instance_new(child, f);
    INSTANCE *b = instance_new(child, f);
    INSTANCE *c = instance_new(child, f);
    EXPECT_EQ(instance_getson(f), c);
    EXPECT_EQ(instance_getbigbro(c), b);
    EXPECT_EQ(instance_getsmallbro(b), c);
    EXPECT_EQ(instance_getbigbro(b), a);
    EXPECT_EQ(instance_getbigbro(a), nullptr);
    EXPECT_EQ(instance_getfather(a), f);
    EXPECT_EQ(instance_getfather(f), nullptr);

    // Taking out the middle one must join its two neighbours, or a walk over the children would
    // run into a destroyed instance.
    instance_destroy(b); // a middle child
    EXPECT_EQ(instance_getsmallbro(a), c);
    EXPECT_EQ(instance_getbigbro(c), a);
    // The father's son link now has to fall back to the next older child, and that child loses its
    // younger brother.
    instance_destroy(c); // the youngest
    EXPECT_EQ(instance_getson(f), a);
    EXPECT_EQ(loc(a, LOC_SMALLBRO), 0);
    // The id stays in the children's father local, but it no longer names a live instance, so the
    // lookup returns null.
    instance_destroy(f);
    EXPECT_EQ(loc(a, LOC_FATHER), 0x10000) << "children keep their father's id";
    EXPECT_EQ(instance_getfather(a), nullptr);
}

// Ids are handed out upward from instance_maxid, and a freed id is not taken again until the
// search has passed the end of the range.
TEST_F(Instances, IdsRiseSkipUsedOnesAndWrap)
{
    INSTANCE *a = instance_new(main_proc, nullptr);
    INSTANCE *b = instance_new(main_proc, nullptr);
    EXPECT_EQ(id(b), 0x10001);
    // Frees 0x10000, yet the next creation gets 0x10002, since the search goes on from where it
    // stood.
    instance_destroy(a);
    EXPECT_EQ(id(instance_new(main_proc, nullptr)), 0x10002);

    // The last id of the range. Taking it moves the next try to 0x20000, out of range, so the
    // search starts over and finds 0x10000, which was freed above.
    instance_maxid = 0x1FFFF;
    INSTANCE *last = instance_new(main_proc, nullptr);
    EXPECT_EQ(id(last), 0x1FFFF);
    EXPECT_EQ(id(instance_new(main_proc, nullptr)), 0x10000) << "the lowest free id after the last";
    EXPECT_EQ(instance_maxid, 0x10001);
    // The next try is 0x10001, but that and 0x10002 are live, so 0x10003 is the first free one.
    EXPECT_EQ(id(instance_new(main_proc, nullptr)), 0x10003) << "skipping the ids in use";

    // With 0x10000 to 0x10003 live, the search passes three used ids to reach 0x10004 and leaves
    // the next try one above it.
    instance_maxid = 0x10001; // in use: search upward from there
    EXPECT_EQ(instance_getid(), 0x10004);
    EXPECT_EQ(instance_maxid, 0x10005);
}

// The range 0x10000 to 0x1FFFF has 65536 ids. With all of them live, creation and duplication both
// return null, and freeing a single id makes exactly that one available.
TEST_F(Instances, NoIdLeft)
{
    for (int32_t i = 0; i < 0x10000; i++)
        ASSERT_NE(instance_new(main_proc, nullptr), nullptr) << i;
    EXPECT_EQ(instance_getid(), -1);
    EXPECT_EQ(instance_new(main_proc, nullptr), nullptr);
    EXPECT_EQ(instance_duplicate(first_instance), nullptr);
    instance_destroy(instance_get(0x12345));
    EXPECT_EQ(id(instance_new(main_proc, nullptr)), 0x12345);
}

// The id rule over a set of free ids: the id tried next if free, else the
// lowest free one above it, else the lowest free one from the start.
struct id_model {
    // The ids not in use, kept sorted so that lower_bound gives the lowest free one at or above a
    // start.
    std::set<int32_t> free;
    // The id tried next, the counterpart of instance_maxid. It may lie past the end of the range.
    int32_t next = FIRST_INSTANCE_ID;
    // Takes an id out of the free set and returns it, or returns -1 when none is left. With
    // 0x10000 and 0x10005 free and next at 0x10003, it returns 0x10005 and sets next to 0x10006.
    int32_t take()
    {
        // The step is made before the search, so next rises by one even when the search then finds
        // nothing.
        int32_t first = next++;
        auto it = free.lower_bound(first < FIRST_INSTANCE_ID ? FIRST_INSTANCE_ID : first);
        // Nothing free from the start id upward: begin again at the lowest free id.
        if (it == free.end()) it = free.begin();
        if (it == free.end()) return -1;
        int32_t id = *it;
        free.erase(it);
        // If the id tried first was free, next already stands one above it. Only a search that
        // moved on, or began again, has to set it.
        if (id != first) next = id + 1;
        return id;
    }
};

// Guards against a search that walks the ids one by one. It counts words read instead of time,
// first with no id free and then with free ids scattered over the range.
TEST_F(Instances, FreeIdsAreFoundInBoundedWorkWhenFullOrFragmented)
{
    // Words read per search, whatever the table holds.
    constexpr uint64_t bound = 40;
    id_model model;
    std::vector<int32_t> live;
    for (int32_t i = 0; i < 0x10000; i++) {
        INSTANCE *p = instance_new(main_proc, nullptr);
        ASSERT_NE(p, nullptr);
        live.push_back(id(p));
    }
    // All ids are in use here, so the model's free set rightly starts empty.
    model.next = instance_maxid;

    // Full: a million creations fail, each in bounded work.
    uint64_t before = instance_id_search_words;
    // The allowance adds up: after k + 1 failed creations the total may be at most 40 * (k + 1)
    // words, so a scan over the whole table would exceed it at once.
    for (int k = 0; k < 1000000; k++) {
        ASSERT_EQ(instance_new(main_proc, nullptr), nullptr);
        ASSERT_LE(instance_id_search_words - before, bound * (k + 1));
    }

    // Fragmented: scattered ids free up, then creations and destructions
    // alternate; the ids are those of the rule.
    uint32_t seed = 12345;
    // The fixed seed makes every run alike. The shift drops the low bits, which repeat after short
    // periods in a generator that wraps at a power of two.
    auto rnd = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int k = 0; k < 8000; k++) {
        size_t at = rnd() % live.size();
        instance_destroy(instance_get(live[at]));
        model.free.insert(live[at]);
        // The last entry fills the gap, so removal takes constant time. The order of live does not
        // matter, as picks from it are random.
        live[at] = live.back();
        live.pop_back();
    }
    // Starting in the middle of the range makes the search go both upward and around the end.
    model.next = instance_maxid = FIRST_INSTANCE_ID + 0x7000;
    before = instance_id_search_words;
    for (int k = 0; k < 200000; k++) {
        INSTANCE *p = instance_new(main_proc, nullptr);
        // The model must take its id before this round's destruction adds another to its free set,
        // in the same order as the runtime.
        int32_t expected = model.take();
        ASSERT_EQ(p ? id(p) : -1, expected) << k;
        ASSERT_EQ(instance_maxid, model.next) << k;
        if (p) live.push_back(id(p));
        // Three rounds create three and destroy two, so each triple uses up one free id. The 8000
        // are gone after about 24000 rounds, and from then on one creation in three fails, which
        // tests the full table again in between.
        if (k % 3 != 2) {
            size_t at = rnd() % live.size();
            instance_destroy(instance_get(live[at]));
            model.free.insert(live[at]);
            live[at] = live.back();
            live.pop_back();
        }
        ASSERT_LE(instance_id_search_words - before, bound * (k + 1));
    }
}

// The ids and the pointer tried here resemble valid ones or belong to ended instances, and the
// answer must be null or 0.
TEST_F(Instances, LookupsMatchWholeIds)
{
    INSTANCE *a = instance_new(main_proc, nullptr);
    EXPECT_EQ(instance_get(0x10000), a);
    // This id, 0 and -0x10000 share their low 16 bits with 0x10000, so a lookup that used only
    // those bits would wrongly return a.
    EXPECT_EQ(instance_get(0x20000), nullptr);
    EXPECT_EQ(instance_get(0x0000), nullptr);
    EXPECT_EQ(instance_get(-0x10000), nullptr);
    instance_local(a, LOC_ID) = 5; // a script may overwrite its id local
    EXPECT_EQ(instance_get(0x10000), a);
    instance_destroy(a);
    EXPECT_EQ(instance_get(0x10000), nullptr);
    EXPECT_EQ(instance_exists(a), 0);
    EXPECT_EQ(instance_exists(nullptr), 0);
    // An address that never held an instance must be answered with 0.
    int junk = 0;
    EXPECT_EQ(instance_exists((INSTANCE *)&junk), 0);
}

// A scan keeps its place in the caller's cursor. Null starts a new scan, and each call returns one
// match and moves the cursor to the next. After the last match the cursor holds the end mark, and
// the following call returns null and resets it, so a loop ends once and can then start again.
TEST_F(Instances, TypeScanNewestFirst)
{
    INSTANCE *m = instance_new(main_proc, nullptr);
    INSTANCE *a = instance_new(child, m);
    INSTANCE *b = instance_new(child, m);
    INSTANCE *c = instance_new(child, m);
    INSTANCE *cursor = nullptr;
    EXPECT_EQ(instance_get_by_type(1, &cursor), c);
    EXPECT_EQ(cursor, b);
    EXPECT_EQ(instance_get_by_type(1, &cursor), b);
    EXPECT_EQ(instance_get_by_type(1, &cursor), a);
    EXPECT_EQ(cursor, instance_scan_end());
    // The end mark has to be distinct from null as a script value too, or the call after the last
    // match would start over.
    EXPECT_EQ(qnl_ptr_to_sp(cursor), 0xFFFFFFFFu);
    EXPECT_EQ(instance_get_by_type(1, &cursor), nullptr);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(instance_get_by_type(1, &cursor), c) << "a new scan";

    // MAIN has type 0 and m is live, so null here comes from the type itself and not from a lack
    // of instances.
    EXPECT_EQ(instance_get_by_type(0, &cursor), nullptr) << "type 0 is never scanned";
    EXPECT_EQ(instance_get_by_type(1, nullptr), nullptr);
    INSTANCE *none = nullptr;
    EXPECT_EQ(instance_get_by_type(7, &none), nullptr);
    EXPECT_EQ(none, nullptr);
}

// The cursor is a stored pointer that may outlive its instance, so it has to be checked before
// use.
TEST_F(Instances, TypeScanSurvivesDestruction)
{
    INSTANCE *a = instance_new(child, nullptr);
    INSTANCE *b = instance_new(child, nullptr);
    INSTANCE *c = instance_new(child, nullptr);
    INSTANCE *cursor = nullptr;
    EXPECT_EQ(instance_get_by_type(1, &cursor), c);
    ASSERT_EQ(cursor, b);
    // The scan ends here although a is still live: the way on from b is gone with it. The next
    // call then starts anew at c.
    instance_destroy(b); // the cursor's instance
    EXPECT_EQ(instance_get_by_type(1, &cursor), nullptr);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(instance_get_by_type(1, &cursor), c);
    // The cursor already stands on a, so ending the instance that was returned does not disturb
    // the scan.
    instance_destroy(c); // the one just returned
    EXPECT_EQ(instance_get_by_type(1, &cursor), a);

    int junk = 0;
    cursor = (INSTANCE *)&junk; // a cursor a script overwrote
    EXPECT_EQ(instance_get_by_type(1, &cursor), nullptr);
    EXPECT_EQ(cursor, nullptr);
}

// called_by is a plain pointer to the waiting caller. Left in place after the caller is destroyed,
// it would point to a record that may serve another process.
TEST_F(Instances, DestroyClearsWaiterReferences)
{
    INSTANCE *caller = instance_new(main_proc, nullptr);
    INSTANCE *callee = instance_new(child, caller);
    // Not a child of caller, so clearing its reference cannot rely on the family links.
    INSTANCE *other = instance_new(child, nullptr);
    callee->called_by = caller;
    other->called_by = caller;
    instance_local(caller, LOC_STATUS) |= STATUS_WAITING_MASK;
    instance_destroy(caller);
    EXPECT_EQ(callee->called_by, nullptr);
    EXPECT_EQ(other->called_by, nullptr);

    // A caller whose status a script rewrote: its children are still cleared.
    INSTANCE *parent = instance_new(main_proc, nullptr);
    INSTANCE *kid = instance_new(child, parent);
    kid->called_by = parent;
    instance_local(parent, LOC_STATUS) = STATUS_KILLED;
    instance_destroy(parent);
    EXPECT_EQ(kid->called_by, nullptr);

    INSTANCE *keep = instance_new(main_proc, nullptr);
    INSTANCE *gone = instance_new(child, keep);
    // The reference goes the other way this time: the instance that is spared points to one that
    // is destroyed.
    keep->called_by = gone;
    instance_destroy_all(keep);
    EXPECT_EQ(first_instance, keep);
    EXPECT_EQ(instance_next(keep), nullptr);
    EXPECT_EQ(keep->called_by, nullptr);
}

// A walk goes from the highest priority to the lowest, and newest first among equals. Its position
// has to survive the destruction of instances on the way.
TEST_F(Instances, PriorityWalk)
{
    INSTANCE *low = instance_new(main_proc, nullptr);
    INSTANCE *zero1 = instance_new(main_proc, nullptr);
    INSTANCE *zero2 = instance_new(main_proc, nullptr);
    INSTANCE *high = instance_new(main_proc, nullptr);
    INSTANCE *top = instance_new(main_proc, nullptr);
    instance_local(low, LOC_PRIORITY) = -5;
    instance_local(high, LOC_PRIORITY) = 10;
    // Above the range, so filing it must bring both the local and the recorded priority down to
    // 32767.
    instance_local(top, LOC_PRIORITY) = 40000;
    // Writing the local alone moves nothing. This call files the instance under its new priority.
    for (INSTANCE *i : {low, high, top})
        instance_dirty(i);
    EXPECT_EQ(instance_local(top, LOC_PRIORITY), 32767);
    EXPECT_EQ(instance_last_priority(top), 32767);
    EXPECT_EQ(instance_max_actual_prio, 32767);
    EXPECT_EQ(instance_min_actual_prio, -5);

    std::vector<INSTANCE *> order;
    instance_reset_iterator_by_priority();
    while (INSTANCE *i = instance_next_by_priority())
        order.push_back(i);
    EXPECT_EQ(order, (std::vector<INSTANCE *>{top, high, zero2, zero1, low}));

    // Destroying the next one, and the one just returned, during a walk.
    order.clear();
    instance_reset_iterator_by_priority();
    order.push_back(instance_next_by_priority());
    // The walk has returned top and high would be next, so destroying high has to move the
    // position on to zero2.
    instance_destroy(high);
    order.push_back(instance_next_by_priority());
    // This one was just returned. The walk already stands on zero1 and continues from there. The
    // list still contains the pointer afterwards, but it is only compared, not followed.
    instance_destroy(zero2);
    while (INSTANCE *i = instance_next_by_priority())
        order.push_back(i);
    EXPECT_EQ(order, (std::vector<INSTANCE *>{top, zero2, zero1, low}));

    instance_destroy(top);
    // The bounds shrink as the outermost instances go: first the upper one to 0, then the lower
    // one.
    EXPECT_EQ(instance_max_actual_prio, 0);
    instance_destroy(low);
    EXPECT_EQ(instance_min_actual_prio, 0);
    instance_destroy(zero1);
    // With no instance left the bounds are crossed, the minimum at the top of the range and the
    // maximum at the bottom.
    EXPECT_EQ(instance_min_actual_prio, PRIORITY_MAX);
    EXPECT_EQ(instance_max_actual_prio, PRIORITY_MIN);
    instance_reset_iterator_by_priority();
    EXPECT_EQ(instance_next_by_priority(), nullptr);
}

// A clone takes over the source's place in the code, its variables and exit code, but starts with
// an empty stack, its own id and a priority brought into range.
TEST_F(Instances, CloneIsTheYoungestChild)
{
    INSTANCE *src = instance_new(child, nullptr);
    INSTANCE *older = instance_new(child, src);
    src->codeptr = src->code + 2;
    src->subcall_level = 1;
    // The procedure's exit code is 3, so a 0 in the clone can only come from the source instance.
    src->exitcode = 0;
    // Below the range and not filed with instance_dirty, so the clone has to clamp it to
    // PRIORITY_MIN itself.
    instance_local(src, LOC_PRIORITY) = -70000;
    instance_local(src, LOC_FRAME_PERCENT) = 50;
    *src->stack_ptr++ = 99;
    // Written over N, the first private variable, to tell a copy of the source's data from the
    // procedure's template.
    int32_t v = 1234;
    memcpy(src->pridata, &v, 4);

    INSTANCE *c = instance_duplicate(src);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(id(c), id(src));
    EXPECT_EQ(instance_getfather(c), src);
    EXPECT_EQ(instance_getson(src), c);
    EXPECT_EQ(instance_getbigbro(c), older);
    EXPECT_EQ(c->codeptr, src->code + 2);
    EXPECT_EQ(c->subcall_level, 1);
    EXPECT_EQ(c->exitcode, 0);
    EXPECT_EQ(c->stack_ptr, c->stack + 1) << "an empty stack";
    EXPECT_EQ(c->stack[0], STACK_SIZE);
    EXPECT_EQ(loc(c, LOC_FRAME_PERCENT), 50);
    EXPECT_EQ(loc(c, LOC_PRIORITY), PRIORITY_MIN);
    EXPECT_EQ(instance_last_priority(c), PRIORITY_MIN);
    EXPECT_EQ(loc(c, LOC_STATUS), STATUS_RUNNING);
    int32_t got;
    memcpy(&got, c->pridata, 4);
    EXPECT_EQ(got, 1234);
    INSTANCE *cursor = nullptr;
    EXPECT_EQ(instance_get_by_type(1, &cursor), c);
}

// A duplicate counts as a creation for the hooks, and a second destroy of the same instance must
// not report it twice.
TEST_F(Instances, CreateAndDestroyHooks)
{
    hook_list_add(instance_create_hook_list, on_create);
    hook_list_add(instance_destroy_hook_list, on_destroy);
    INSTANCE *a = instance_new(main_proc, nullptr);
    INSTANCE *b = instance_duplicate(a);
    instance_destroy(a);
    instance_destroy(a); // already gone: nothing happens
    std::vector<std::pair<char, INSTANCE *>> want = {{'c', a}, {'c', b}, {'d', a}};
    EXPECT_EQ(hook_calls, want);
}

} // namespace

namespace
{

// A process made after others ended (in a block a destroyed one may have
// left) starts as fresh as the first: nothing of the ended one's record.
TEST_F(Instances, AProcessAfterDestroyedOnesStartsFresh)
{
    INSTANCE *m = instance_new(main_proc, nullptr);
    ASSERT_NE(m, nullptr);
    std::vector<INSTANCE *> gone;
    for (int k = 0; k < 4; k++) {
        INSTANCE *c = instance_new(child, m);
        ASSERT_NE(c, nullptr);
        // From here on, fields of the record are set to values a new process never has, so that
        // any one left over is noticed below.
        c->subcall_level = 3;
        c->switchval = 9;
        c->cased = 2;
        c->breakpoint = 1;
        c->errorcode = 7;
        c->first_run = 0;
        c->stack_ptr = c->stack + 40;
        c->stack[0] |= STACK_RETURN_VALUE;
        c->called_by = m;
        gone.push_back(c);
    }
    // All four end before the next is made, so their blocks can be available together for the four
    // new ones.
    for (INSTANCE *c : gone)
        instance_destroy(c);
    for (int k = 0; k < 4; k++) {
        INSTANCE *c = instance_new(child, m);
        ASSERT_NE(c, nullptr);
        SCOPED_TRACE(k);
        EXPECT_EQ(c->subcall_level, 0);
        EXPECT_EQ(c->switchval, 0);
        EXPECT_EQ(c->switchval_string, 0);
        EXPECT_EQ(c->cased, 0);
        EXPECT_EQ(c->breakpoint, 0);
        // This one comes from the procedure, so it is compared with that instead of 0.
        EXPECT_EQ(c->errorcode, child->errorcode);
        EXPECT_EQ(c->first_run, 1);
        EXPECT_EQ(c->stack[0], STACK_SIZE);
        EXPECT_EQ(c->stack_ptr, c->stack + 1);
        EXPECT_EQ(c->called_by, nullptr);
        EXPECT_EQ(loc(c, LOC_SON), 0);
        EXPECT_EQ(loc(c, LOC_FATHER), id(m));
        EXPECT_EQ(instance_exists(c), 1);
    }
}

TEST_F(Instances, AProcessInAnEndedOnesMemoryGetsTheTemplates)
{
    INSTANCE *m = instance_new(main_proc, nullptr);
    ASSERT_NE(m, nullptr);
    // The whole local area, which is larger than local_size by the zero bytes behind the locals.
    const size_t loc_bytes = instance_local_area_size();
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        INSTANCE *c = instance_new(child, m);
        ASSERT_NE(c, nullptr);
        // The templates with the 4 zero bytes behind each area, the local
        // template's bytes (the fixed locals set as for every process).
        EXPECT_EQ(memcmp(c->pridata, child->pridata, (size_t)child->private_size), 0);
        EXPECT_EQ(memcmp(c->pubdata, child->pubdata, (size_t)child->public_size), 0);
        EXPECT_EQ(memcmp(c->pridata + child->private_size, "\0\0\0\0", 4), 0);
        EXPECT_EQ(memcmp(c->pubdata + child->public_size, "\0\0\0\0", 4), 0);
        // Starts behind the priority, since the locals up to there are set for each process and
        // need not match the template.
        EXPECT_EQ(memcmp(instance_locdata(c) + LOC_PRIORITY + 4, localdata + LOC_PRIORITY + 4,
                         (size_t)local_size - LOC_PRIORITY - 4),
                  0);
        EXPECT_EQ(memcmp(instance_locdata(c) + local_size, "\0\0\0\0", loc_bytes - (size_t)local_size), 0);
        EXPECT_EQ(loc(c, LOC_PRIORITY), 0);
        // What the ended process leaves behind (its string variables kept,
        // their uses are dropped at its end).
        memset(c->pridata, 0x5A, 4);
        memset(c->pridata + child->private_size, 0x5A, 4);
        memset(c->pubdata + child->public_size, 0x5A, 4);
        // Gives a priority of 0x5A5A5A5A, far out of range. The next process must start at 0 all
        // the same.
        memset(instance_locdata(c) + LOC_PRIORITY, 0x5A, 4);
        memset(instance_locdata(c) + local_size, 0x5A, loc_bytes - (size_t)local_size);
        instance_destroy(c);
    }
}

// Kept blocks of ended processes come back for processes of another size:
// each new one still gets its own procedure's templates, in areas that
// overlap no other live process's.
TEST_F(Instances, KeptBlocksOfAnotherSizeServeTheNextProcesses)
{
    INSTANCE *m = instance_new(main_proc, nullptr);
    ASSERT_NE(m, nullptr);
    const size_t loc_bytes = instance_local_area_size();
    // Checks that an instance carries the data of procedure p alone, whatever its block held
    // before.
    auto fresh = [&](INSTANCE *i, PROCDEF *p) {
        EXPECT_EQ(i->proc, p);
        EXPECT_EQ(i->private_size, p->private_size);
        EXPECT_EQ(i->public_size, p->public_size);
        EXPECT_EQ(memcmp(i->pridata, p->pridata, (size_t)p->private_size), 0);
        EXPECT_EQ(memcmp(i->pubdata, p->pubdata, (size_t)p->public_size), 0);
        EXPECT_EQ(memcmp(i->pridata + p->private_size, "\0\0\0\0", 4), 0);
        EXPECT_EQ(memcmp(i->pubdata + p->public_size, "\0\0\0\0", 4), 0);
        EXPECT_EQ(memcmp(instance_locdata(i) + local_size, "\0\0\0\0", loc_bytes - (size_t)local_size), 0);
        // The private area begins where the local area ends, rounded up to a multiple of 8: 100
        // bytes would put it at 104.
        EXPECT_EQ(i->pridata, instance_locdata(i) + ((loc_bytes + 7) & ~size_t(7)));
        EXPECT_GE(i->pubdata, i->pridata + p->private_size + 4);
    };
    // Copies the three areas of an instance, with the 4 zero bytes behind the private and public
    // ones, so that they can be compared later.
    auto areas_of = [&](INSTANCE *i) {
        std::vector<uint8_t> v(instance_locdata(i), instance_locdata(i) + loc_bytes);
        v.insert(v.end(), i->pridata, i->pridata + i->private_size + 4);
        v.insert(v.end(), i->pubdata, i->pubdata + i->public_size + 4);
        return v;
    };
    // Fills the areas with a byte pattern, including the zero bytes behind them, but spares the
    // locals up to and including the priority.
    auto spoil = [&](INSTANCE *i) {
        memset(instance_locdata(i) + LOC_PRIORITY + 4, 0x5A, loc_bytes - LOC_PRIORITY - 4);
        memset(i->pridata, 0x5A, (size_t)i->private_size + 4);
        memset(i->pubdata, 0x5A, (size_t)i->public_size + 4);
    };
    // Both orders are needed: in one pass CHILD's 8 private bytes follow a block last used by BIG,
    // in the other BIG's 1024 follow one used by CHILD.
    for (bool child_first : {true, false}) {
        SCOPED_TRACE(child_first);
        PROCDEF *first = child_first ? child : big, *second = child_first ? big : child;
        INSTANCE *a = instance_new(first, m);
        INSTANCE *b = instance_new(second, m);
        ASSERT_TRUE(a && b);
        spoil(a);
        spoil(b);
        instance_destroy(a);
        instance_destroy(b);
        // The newest kept block (b's) is taken first, for a's procedure.
        INSTANCE *c = instance_new(first, m);
        INSTANCE *d = instance_new(second, m);
        ASSERT_TRUE(c && d);
        fresh(c, first);
        fresh(d, second);
        // Made from the templates once, on the host side.
        EXPECT_FALSE(qnl_ptr_in_range(first->image));
        // Writing all of both leaves the father's areas as they were.
        const std::vector<uint8_t> before = areas_of(m);
        spoil(c);
        spoil(d);
        EXPECT_EQ(areas_of(m), before);
        instance_destroy(c);
        instance_destroy(d);
    }
}

} // namespace

namespace
{

// A plain model of the lists: all instances newest first, the buckets by
// priority (newest first in each), the ids, and the cursor of the walk.
struct list_model {
    std::vector<INSTANCE *> all;
    // Sorted from the highest priority down, so that joining the buckets in map order gives the
    // order of a walk.
    std::map<int32_t, std::vector<INSTANCE *>, std::greater<int32_t>> buckets;
    std::map<INSTANCE *, int32_t> ids;
    int32_t next_id = FIRST_INSTANCE_ID;
    // The instance the next step of the walk should return, or null at its end.
    INSTANCE *cursor = nullptr;

    std::vector<INSTANCE *> walk_order() const
    {
        std::vector<INSTANCE *> o;
        for (const auto &[p, b] : buckets)
            o.insert(o.end(), b.begin(), b.end());
        return o;
    }
    // The next in walk order, or null for the last. The instance must be in a bucket, so this has
    // to be asked before it is taken out.
    INSTANCE *after(INSTANCE *i) const
    {
        std::vector<INSTANCE *> o = walk_order();
        auto it = std::find(o.begin(), o.end(), i);
        return it + 1 < o.end() ? *(it + 1) : nullptr;
    }
    int32_t bucket_of(INSTANCE *i) const
    {
        for (const auto &[p, b] : buckets)
            if (std::find(b.begin(), b.end(), i) != b.end()) return p;
        // Lies above the range that bucket priorities are clamped to, so it cannot be mistaken for
        // a bucket.
        return 0x7FFFFFFF;
    }
    void take_out(INSTANCE *i)
    {
        // Must come before the removal: once i has left its bucket, its successor can no longer be
        // found.
        if (cursor == i) cursor = after(i);
        const int32_t p = bucket_of(i);
        std::vector<INSTANCE *> &b = buckets[p];
        b.erase(std::find(b.begin(), b.end(), i));
        if (b.empty()) buckets.erase(p);
    }
    void place(INSTANCE *i, int32_t p)
    {
        // The bucket is clamped, but the instance's own local is left as it is.
        std::vector<INSTANCE *> &b = buckets[std::clamp(p, PRIORITY_MIN, PRIORITY_MAX)];
        b.insert(b.begin(), i);
    }
    void add(INSTANCE *i)
    {
        // Ids only rise here. The test makes fewer than 4000 instances, far below the 65536 ids,
        // so the model needs no return to the start of the range.
        while (std::any_of(ids.begin(), ids.end(), [&](const auto &e) { return e.second == next_id; }))
            next_id++;
        ids[i] = next_id++;
        all.insert(all.begin(), i);
        // A new instance has priority 0, whatever its father's is.
        place(i, 0);
    }
    void remove(INSTANCE *i)
    {
        take_out(i);
        all.erase(std::find(all.begin(), all.end(), i));
        ids.erase(i);
    }
    // The frame close's moves: newest first, to the head of the bucket (a
    // priority out of range moves to the head of the end bucket again).
    void close_frame()
    {
        // Moves change the buckets only, so going through all stays valid. As each goes to the
        // head, instances moved to the same bucket in one close end up oldest first: with a newer
        // N and an older O both going to 3, N is placed first and O then lands ahead of it.
        for (INSTANCE *i : all) {
            int32_t p = instance_local(i, LOC_PRIORITY);
            // A priority of 40000 never equals its bucket, 32767, so such an instance moves to the
            // head again at each close.
            if (p == bucket_of(i)) continue;
            take_out(i);
            place(i, p);
        }
    }
};

// Processes made, ended and moved between buckets at random, some during a
// priority walk, reusing the slots and blocks of ended ones: the walk, the
// list of all instances and the ids stay those of the model.
TEST_F(Instances, ManyMadeAndEndedKeepTheOrderAndIdsOfAPlainModel)
{
    list_model m;
    uint32_t seed = 12345;
    auto rnd = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    std::vector<int32_t> ended_ids;
    bool walking = false;
    for (int step = 0; step < 4000; step++) {
        // Of 16 draws, 6 create, 5 destroy, 2 set a priority, 1 closes the frame and 2 advance a
        // walk. The list therefore tends to grow slowly while slots are reused all the time.
        const uint32_t op = rnd(16);
        if (op < 6 || m.all.empty()) {
            INSTANCE *father = m.all.empty() || rnd(2) ? nullptr : m.all[rnd((uint32_t)m.all.size())];
            INSTANCE *i = instance_new(rnd(2) ? child : main_proc, father);
            ASSERT_NE(i, nullptr);
            m.add(i);
        } else if (op < 11) {
            INSTANCE *i = m.all[rnd((uint32_t)m.all.size())];
            // The id has to be noted first, since the removal erases it from the model.
            ended_ids.push_back(m.ids[i]);
            m.remove(i);
            instance_destroy(i);
        } else if (op < 13) {
            INSTANCE *i = m.all[rnd((uint32_t)m.all.size())];
            // Mostly -3 to 3, so that buckets are shared, and 40000 in one case of eight. The
            // instance stays in its old bucket until a frame close.
            instance_local(i, LOC_PRIORITY) = rnd(8) ? (int32_t)rnd(7) - 3 : 40000;
        } else if (op < 14) {
            // The model goes first and decides from the priority locals as they stand before the
            // runtime's own close.
            m.close_frame();
            instance_frame_close();
        } else if (!walking) {
            instance_reset_iterator_by_priority();
            std::vector<INSTANCE *> o = m.walk_order();
            m.cursor = o.empty() ? nullptr : o[0];
            walking = true;
        } else {
            // One step per turn, so that creations, destructions and moves fall between the steps
            // of a walk.
            INSTANCE *got = instance_next_by_priority();
            ASSERT_EQ(got, m.cursor) << "step " << step;
            if (got) m.cursor = m.after(got);
            // Some walks are given up halfway, so the next reset starts from a position that was
            // not the end.
            if (!got || rnd(8) == 0) walking = false;
        }

        ASSERT_EQ(first_instance, m.all.empty() ? nullptr : m.all[0]) << "step " << step;
        std::vector<INSTANCE *> all;
        for (INSTANCE *i = first_instance; i; i = instance_next(i))
            all.push_back(i);
        ASSERT_EQ(all, m.all) << "step " << step;
        // The full walk below resets the one global iterator and would lose the place of the walk
        // in progress.
        if (walking) continue; // the walk's own cursor is checked above
        std::vector<INSTANCE *> walk;
        instance_reset_iterator_by_priority();
        while (INSTANCE *i = instance_next_by_priority())
            walk.push_back(i);
        ASSERT_EQ(walk, m.walk_order()) << "step " << step;
    }
    for (const auto &[i, want] : m.ids) {
        EXPECT_EQ(loc(i, LOC_ID), want);
        EXPECT_EQ(instance_get(want), i);
        EXPECT_EQ(instance_exists(i), 1);
    }
    for (int32_t gone : ended_ids) {
        // Only ids that no live instance holds have to be gone.
        if (std::none_of(m.ids.begin(), m.ids.end(), [&](const auto &e) { return e.second == gone; })) {
            EXPECT_EQ(instance_get(gone), nullptr) << gone;
        }
    }
}

// More processes end at once than blocks are kept: the kept blocks and the
// freed ones are found by no lookup, and new processes in either kind of
// memory are found again (a sanitizer build frees every block).
TEST_F(Instances, MoreEndedThanKeptAreFoundByNoLookup)
{
    INSTANCE *m = instance_new(main_proc, nullptr);
    ASSERT_NE(m, nullptr);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        std::vector<INSTANCE *> made;
        // 100 more than are kept, so that both ways of giving up a block occur in one round.
        for (int k = 0; k < INSTANCE_KEPT_MAX + 100; k++) {
            made.push_back(instance_new(k % 2 ? child : big, m));
            ASSERT_NE(made.back(), nullptr);
        }
        for (INSTANCE *c : made)
            EXPECT_EQ(instance_exists(c), 1);
        std::vector<int32_t> gone;
        for (INSTANCE *c : made) {
            gone.push_back(id(c));
            instance_destroy(c);
        }
        EXPECT_EQ(first_instance, m);
        EXPECT_EQ(instance_next(m), nullptr);
        // These pointers lead into memory that is kept or already freed, so the answer must not
        // depend on what is stored there.
        for (INSTANCE *c : made)
            EXPECT_EQ(instance_exists(c), 0);
        for (int32_t g : gone)
            EXPECT_EQ(instance_get(g), nullptr);
        INSTANCE *cursor = nullptr;
        EXPECT_EQ(instance_get_by_type(child->type, &cursor), nullptr);
        EXPECT_EQ(loc(m, LOC_SON), 0);
    }
}

// The ids and pointers of ended processes name nothing once new processes
// took their slots and blocks (a sanitizer build checks that nothing of an
// ended record is read).
TEST_F(Instances, EndedProcessesAreGoneAfterTheirSlotsAreReused)
{
    std::vector<std::pair<INSTANCE *, int32_t>> ended;
    for (int round = 0; round < 3; round++) {
        std::vector<INSTANCE *> made;
        for (int k = 0; k < 40; k++)
            made.push_back(instance_new(k % 3 ? child : big, nullptr));
        // Every second one ends and the other 20 stay, so the next round mixes reused slots with
        // fresh ones. The list of ended ones grows over all rounds.
        for (size_t k = 0; k < made.size(); k += 2) {
            ended.push_back({made[k], id(made[k])});
            instance_destroy(made[k]);
        }
        std::set<INSTANCE *> live;
        for (INSTANCE *i = first_instance; i; i = instance_next(i))
            live.insert(i);
        for (const auto &[p, gone] : ended) {
            EXPECT_EQ(instance_get(gone), nullptr) << gone;
            // A new process may have taken the very same address, in which case the old pointer
            // rightly names a live instance. The ids do not return, because so few are used here.
            EXPECT_EQ(instance_exists(p), live.count(p) ? 1 : 0);
        }
        // A walk visits each live instance once.
        std::multiset<INSTANCE *> walked;
        instance_reset_iterator_by_priority();
        while (INSTANCE *i = instance_next_by_priority())
            walked.insert(i);
        EXPECT_EQ(walked, std::multiset<INSTANCE *>(live.begin(), live.end()));
    }
}

// Processes over several chunks of records and stacks, some ended and made
// again: every stack holds all its words without touching another stack or
// any record, and records and stacks stay out of the script range while the
// areas are in it.
TEST_F(Instances, EveryStackIsWholeAndApartFromTheRecords)
{
    // One and a half chunks' worth of slots, so that instances lie in more than one chunk.
    const int n = 3 * (int)INSTANCE_CHUNK_SLOTS / 2;
    std::vector<INSTANCE *> made;
    for (int k = 0; k < n; k++) {
        made.push_back(instance_new(k % 2 ? child : big, nullptr));
        ASSERT_NE(made.back(), nullptr);
    }
    for (int k = 0; k < n; k += 3) {
        instance_destroy(made[k]);
        // Keeps the procedure that belongs to k, so the check by odd and even k below still holds.
        made[k] = instance_new(k % 2 ? child : big, nullptr);
        ASSERT_NE(made[k], nullptr);
        EXPECT_EQ(made[k]->stack_ptr, made[k]->stack + 1) << k;
    }
    // A value that depends on both the instance and the word: 32 for the first value word of
    // instance 0, 7951 for that of instance 1. The sum is unsigned so that it may wrap.
    auto word = [](int k, int w) { return (int32_t)((uint32_t)k * 7919u + (uint32_t)w * 31u + 1u); };
    // All stacks are filled before any is checked, so a write that reached into another stack
    // would be seen. Word 0 is left alone, as it holds the size.
    for (int k = 0; k < n; k++)
        for (int w = 1; w < STACK_WORDS; w++)
            made[k]->stack[w] = word(k, w);
    for (int k = 0; k < n; k++) {
        SCOPED_TRACE(k);
        INSTANCE *i = made[k];
        EXPECT_FALSE(qnl_ptr_in_range(i));
        EXPECT_FALSE(qnl_ptr_in_range(i->stack));
        EXPECT_TRUE(qnl_ptr_in_range(instance_locdata(i)));
        EXPECT_TRUE(qnl_ptr_in_range(i->pridata));
        EXPECT_EQ(instance_get(id(i)), i);
        EXPECT_EQ(i->proc, k % 2 ? child : big);
        EXPECT_EQ(i->stack[0], STACK_SIZE);
        EXPECT_EQ(i->stack_ptr, i->stack + 1);
        int spoilt = 0;
        for (int w = 1; w < STACK_WORDS; w++)
            spoilt += i->stack[w] != word(k, w);
        EXPECT_EQ(spoilt, 0);
    }
}

// Tens of thousands of processes over many chunks, their records at the
// same offsets in every chunk: a lookup by record reads a few places
// whatever their number, and any other pointer (outside every chunk, in one
// but not at a record's start, at a block never used, kept or freed) is
// answered no without being read (a sanitizer build checks that).
TEST_F(Instances, LookupByRecordIsBoundedAndSafeForAnyPointer)
{
    const int n = 40000;
    std::vector<INSTANCE *> made;
    std::set<uintptr_t> chunks;
    for (int k = 0; k < n; k++) {
        made.push_back(instance_new(child, nullptr));
        ASSERT_NE(made.back(), nullptr);
        // Clearing the low bits gives the start of the chunk, which works because chunks are
        // aligned to their size, a power of two.
        chunks.insert((uintptr_t)made.back() & ~(uintptr_t)(INSTANCE_CHUNK_BYTES - 1));
    }
    ASSERT_GE(chunks.size(), (size_t)n / INSTANCE_CHUNK_SLOTS);
    constexpr uint64_t few = 4;
    uint64_t most = 0;
    const uint64_t start = instance_chunk_places_read;
    for (INSTANCE *i : made) {
        const uint64_t before = instance_chunk_places_read;
        ASSERT_EQ(instance_exists(i), 1);
        most = std::max(most, instance_chunk_places_read - before);
    }
    EXPECT_LE(most, few);
    // Single lookups may read up to 4 places, but on average no more than 2.
    EXPECT_LE(instance_chunk_places_read - start, 2u * n) << "most lookups read one place";

    // Ended ones: the first are kept (not in a sanitizer build), the rest freed.
    std::vector<INSTANCE *> ended(made.begin(), made.begin() + INSTANCE_KEPT_MAX + 100);
    for (INSTANCE *i : ended)
        instance_destroy(i);
    // Taken from the middle of the list, which must lie beyond those just ended, as the places
    // around this record are tried below and it is expected to be live at the end.
    uint8_t *const rec = reinterpret_cast<uint8_t *>(made[n / 2]);
    const uintptr_t chunk = (uintptr_t)rec & ~(uintptr_t)(INSTANCE_CHUNK_BYTES - 1);
    // Beyond the slots handed out so far. If it would open a new chunk, the table below falls back
    // to null, since there is no chunk to compute an address in.
    const uint32_t next_slot = instance_slots_used + 1;
    int on_stack = 0;
    struct {
        const char *what;
        // Kept as an integer, so the addresses can be computed without forming pointers to places
        // that may not exist.
        uintptr_t at;
    } const other[] = {
        {"null", 0},
        {"a made-up low address", 0x40},
        {"a block's place in the first 2 MiB", INSTANCE_CHUNK_BLOCKS_AT},
        {"a block's place at the top of memory",
         (~(uintptr_t)0 & ~(uintptr_t)(INSTANCE_CHUNK_BYTES - 1)) + INSTANCE_CHUNK_BLOCKS_AT},
        {"a block's place beside the stack",
         ((uintptr_t)&on_stack & ~(uintptr_t)(INSTANCE_CHUNK_BYTES - 1)) + INSTANCE_CHUNK_BLOCKS_AT},
        {"the stack", (uintptr_t)&on_stack},
        {"inside a record", (uintptr_t)(rec + 8)},
        {"a record's second line", (uintptr_t)(rec + 64)},
        {"behind a record in its block", (uintptr_t)(rec + sizeof(INSTANCE))},
        {"the block before's tail", (uintptr_t)(rec - 64)},
        {"a record's stack", (uintptr_t)made[n / 2]->stack},
        {"a chunk's start", chunk},
        {"past a chunk's blocks",
         chunk + INSTANCE_CHUNK_BLOCKS_AT + INSTANCE_CHUNK_SLOTS * sizeof(INSTANCE_BLOCK)},
        {"a chunk's last line", chunk + INSTANCE_CHUNK_BYTES - 64},
        {"slot 0's block", (uintptr_t)instance_chunks[0] + INSTANCE_CHUNK_BLOCKS_AT},
        {"the block of a slot never used",
         next_slot % INSTANCE_CHUNK_SLOTS
             ? (uintptr_t)instance_chunks[next_slot / INSTANCE_CHUNK_SLOTS] + INSTANCE_CHUNK_BLOCKS_AT +
                   next_slot % INSTANCE_CHUNK_SLOTS * sizeof(INSTANCE_BLOCK)
             : 0},
        {"a kept or freed record", (uintptr_t)ended.front()},
        {"a freed record", (uintptr_t)ended.back()},
    };
    for (const auto &o : other) {
        SCOPED_TRACE(o.what);
        const uint64_t before = instance_chunk_places_read;
        EXPECT_EQ(instance_exists(reinterpret_cast<const INSTANCE *>(o.at)), 0);
        EXPECT_LE(instance_chunk_places_read - before, few);
        INSTANCE *cursor = reinterpret_cast<INSTANCE *>(o.at);
        // A null cursor would start a new scan and find one of the live children, so only the
        // other values are tried as a stale cursor.
        if (cursor) {
            EXPECT_EQ(instance_get_by_type(child->type, &cursor), nullptr);
        }
    }
    for (INSTANCE *i : ended)
        EXPECT_EQ(instance_exists(i), 0);
    EXPECT_EQ(instance_exists(made[n / 2]), 1);
}

} // namespace

namespace
{

// Processes made by CALL or PROCESS wait to be filed: lookups by id and
// address find them, and a search for a free id never hands out theirs.
TEST_F(Instances, WaitingProcessesAreFoundAndTheirIdsStayTheirs)
{
    INSTANCE *a = instance_new_called(main_proc, nullptr);
    INSTANCE *b = instance_new_called(child, a);
    ASSERT_TRUE(a && b);
    // Neither creation has filed anything yet, so the lookups that follow have to consider the
    // waiting ones as well.
    ASSERT_EQ(instance_unfiled_count, 2);
    EXPECT_EQ(instance_get(id(a)), a);
    EXPECT_EQ(instance_get(id(b)), b);
    EXPECT_EQ(instance_getfather(b), a);
    EXPECT_EQ(instance_getson(a), b);
    EXPECT_TRUE(instance_exists(a));
    EXPECT_TRUE(instance_exists(b));
    EXPECT_EQ(instance_get(id(b) + 1), nullptr);

    // The search starts over at the first id, where a and b wait.
    instance_maxid = LAST_INSTANCE_ID + 1;
    // This creation files the two waiting ones first, and its search from the start of the range
    // has to pass over their ids, which leaves the third id for c.
    INSTANCE *c = instance_new(main_proc, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(instance_unfiled_count, 0);
    EXPECT_EQ(id(c), id(b) + 1);
    EXPECT_EQ(instance_get(id(a)), a);
    EXPECT_EQ(instance_get(id(b)), b);

    // The innermost one ends waiting: it is no longer found.
    INSTANCE *d = instance_new_called(child, c);
    const int32_t gone = id(d);
    instance_end(d);
    EXPECT_EQ(instance_get(gone), nullptr);
    EXPECT_EQ(instance_getson(c), nullptr);
    EXPECT_EQ(instance_count, 3);
}

// The hand-back of a look at the clock (the default host's, and the one a
// host calls before it takes over) files the waiting processes, oldest
// first, as they would have been filed when made.
TEST_F(Instances, TheHandBackFilesTheWaitingProcesses)
{
    // The first pass goes through work_pause and the second calls host_hand_back directly. Both
    // must leave the same lists behind.
    for (int by_look : {1, 0}) {
        INSTANCE *a = instance_new_called(main_proc, nullptr);
        INSTANCE *b = instance_new_called(child, a);
        ASSERT_TRUE(a && b);
        ASSERT_EQ(instance_unfiled_count, 2);
        if (by_look)
            EXPECT_FALSE(work_pause());
        else
            host_hand_back(0);
        EXPECT_EQ(instance_unfiled_count, 0) << by_look;
        // Filing the oldest first puts the newest at the head, the same order that creations filed
        // at once would give.
        EXPECT_EQ(first_instance, b) << by_look;
        EXPECT_EQ(instance_next(b), a) << by_look;
        // instance_get finds waiting processes too, so it could not show that they have been
        // filed.
        EXPECT_EQ(instance_get_filed(id(a)), a) << by_look;
        EXPECT_EQ(instance_get_filed(id(b)), b) << by_look;
        INSTANCE *cursor = nullptr;
        EXPECT_EQ(instance_get_by_type(child->type, &cursor), b) << by_look;
        instance_reset_iterator_by_priority();
        // Both have priority 0, so the newer one comes first.
        EXPECT_EQ(instance_next_by_priority(), b) << by_look;
        EXPECT_EQ(instance_next_by_priority(), a) << by_look;
        EXPECT_EQ(instance_next_by_priority(), nullptr) << by_look;
        // The second pass expects to find only its own two instances.
        instance_destroy_all(nullptr);
    }
}

} // namespace
