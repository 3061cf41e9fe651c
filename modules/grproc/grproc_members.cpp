// The members of a process type in the order of its chain, for scans that
// visit many of them: an array walked in order, so the records ahead can be
// fetched while one is tested. A copy is taken only once the chain stayed
// the same from one scan to the next (a chain that changes between every
// two scans is walked directly), and is good while the chain's change count
// (instance_type_changes) is what it was taken at.
#include "modules/grproc/grproc.h"

namespace
{

constexpr int COPIES = 8;
TYPE_MEMBERS copies[COPIES];
uint32_t uses = 0;

uint32_t changes_of(int32_t type)
{
    return instance_type_changes[type & 0xFFFF];
}

void take(TYPE_MEMBERS &m)
{
    m.members.clear();
    for (INSTANCE *i = hashed_by_type[m.type & 0xFFFF]; i; i = i->next_by_type)
        if (i->list_type == m.type) m.members.push_back({i, instance_locdata(i), i->slot});
    m.taken = true;
    m.resume = 0;
}

} // namespace

TYPE_MEMBERS *grproc_type_members(int32_t type)
{
    uint32_t now = changes_of(type);
    TYPE_MEMBERS *m = nullptr, *oldest = &copies[0];
    for (TYPE_MEMBERS &c : copies) {
        if (c.last_use && c.type == type) m = &c;
        if (c.last_use < oldest->last_use) oldest = &c;
    }
    if (!m) { // first seen: the chain is walked this time
        m = oldest;
        m->type = type;
        m->taken = false;
        m->changes = now;
        m->members.clear();
        m->last_use = ++uses;
        return nullptr;
    }
    m->last_use = ++uses;
    if (m->changes != now) {
        m->taken = false;
        m->changes = now;
        return nullptr;
    }
    if (!m->taken) take(*m);
    return m;
}

bool grproc_type_members_current(const TYPE_MEMBERS *m)
{
    return m->taken && m->changes == changes_of(m->type);
}

size_t grproc_type_member_index(const TYPE_MEMBERS *m, const INSTANCE *i)
{
    size_t count = m->members.size();
    if (m->resume < count && m->members[m->resume].i == i) return m->resume;
    for (size_t k = 0; k < count; k++)
        if (m->members[k].i == i) return k;
    return count;
}

void grproc_type_members_reset(void)
{
    for (TYPE_MEMBERS &c : copies)
        c = TYPE_MEMBERS{};
    uses = 0;
}
