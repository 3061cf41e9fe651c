// Installing a staged program as the loaded one, and releasing programs.
#include "runtime/dcb_program.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/alloc.h"
#include "runtime/files.h"
#include "runtime/string_table.h"
#include "runtime/sysprocs.h"
#include "runtime/vm.h"

// Copes with a partly filled stage: an array is tested before its rows are walked. The row counts
// come from s.dcb.data, so they must match the arrays, and rows not yet read must be zero. What
// the rows own goes first, as it is reachable only through them.
void dcb_program_free(dcb_program &s)
{
    DCB_HEADER &d = s.dcb;
    const DCB_HEADER_DATA &h = d.data;
    if (d.proc)
        for (uint32_t i = 0; i < h.NProcs; i++) {
            free(d.proc[i].privar);
            free(d.proc[i].pubvar);
        }
    if (s.procs)
        for (uint32_t i = 0; i < h.NProcs; i++) {
            PROCDEF &p = s.procs[i];
            qnl_free(p.pridata);
            qnl_free(p.pubdata);
            dcb_host_free(p.code);
            dcb_starts_free(p.starts);
            vm_release_code(&p);
            free(p.image);
            free(p.strings);
            free(p.pubstrings);
        }
    if (d.varspace_vars)
        for (uint32_t i = 0; i < h.NVarSpaces; i++)
            free(d.varspace_vars[i]);
    if (d.sourcefiles)
        for (uint32_t i = 0; i < h.NSourceFiles; i++) {
            free(d.sourcefiles[i]);
            // Allocated separately from sourcefiles, so it can be null when memory ran out between
            // the two.
            if (d.sourcelines) {
                free(d.sourcelines[i].text);
                free(d.sourcelines[i].starts);
            }
        }
    if (s.refs)
        for (uint32_t i = 0; i < h.NSysProcsCodes; i++)
            free(s.refs[i].ParamTypes);
    if (s.packed)
        for (uint32_t i = 0; i < h.NFiles; i++)
            free(s.packed[i].name);
    if (s.source_names)
        for (uint32_t i = 0; i < h.NSourceFiles; i++)
            free(s.source_names[i]);

    for (void *p : {(void *)d.id,
                    (void *)d.glovar,
                    (void *)d.locvar,
                    (void *)d.proc,
                    (void *)d.varspace,
                    (void *)d.varspace_vars,
                    (void *)d.varspace_size,
                    (void *)d.imports,
                    (void *)d.sourcefiles,
                    (void *)d.sourcelines,
                    (void *)d.sourcecount,
                    (void *)s.localstr,
                    (void *)s.procs,
                    (void *)s.refs,
                    (void *)s.string_offsets,
                    (void *)s.string_text,
                    (void *)s.packed,
                    (void *)s.source_names})
        free(p);
    // The data areas scripts address live in the script range.
    qnl_free(s.globaldata);
    qnl_free(s.localdata);
    s = dcb_program{};
}

// Gathers the globals into a temporary stage so that dcb_program_free does the releasing for both
// cases. Fields used only while staging stay null there. The globals dangle after that call until
// they are reset below.
void dcb_unload(void)
{
    dcb_program s{};
    s.dcb = dcb;
    s.globaldata = globaldata;
    s.localdata = localdata;
    s.localstr = localstr;
    s.procs = procs;
    s.refs = sysproc_code_ref;
    dcb_program_free(s);
    // The index is recognised by table address and count alone, so a new table at the same address
    // could pass for the old one if this stayed.
    dcb_ids_free();
    dcb = DCB_HEADER{};
    globaldata = localdata = nullptr;
    localstr = nullptr;
    local_size = local_strings = 0;
    procs = mainproc = nullptr;
    procdef_count = 0;
    sysproc_code_ref = nullptr;
}

bool dcb_program_install(dcb_program &s, FILE_HANDLE *file, const char *path, uint32_t base, char *err)
{
    // A copy, not a reference: s is cleared below while the counts are still needed.
    const DCB_HEADER_DATA h = s.dcb.data;
    dcb_unload();

    // Packed files replace the previous program's.
    if (!xfile_init((int)h.NFiles)) {
        snprintf(err, DCB_ERROR_MAX, "out of memory for packed files");
        return false;
    }
    for (uint32_t i = 0; i < h.NFiles; i++) {
        const dcb_packed_file &f = s.packed[i];
        // Offsets count from the program's start, so base moves them to file positions: base 4096
        // and offset 100 give 4196. A failure here returns with s still owning its blocks.
        if (!file_add_xfile(file, path, (int32_t)(base + f.offset), f.name, (int32_t)f.size)) {
            snprintf(err, DCB_ERROR_MAX, "cannot register packed file %s", f.name);
            return false;
        }
    }
    if (!string_load_static(s.string_offsets, (int)h.NStrings, s.string_text, (int)h.SText)) {
        snprintf(err, DCB_ERROR_MAX, "out of memory for strings");
        return false;
    }

    // From here the globals own these blocks; the copy is shallow.
    dcb = s.dcb;
    dcb.data.OStrings += base;
    dcb.data.OText += base;
    globaldata = s.globaldata;
    localdata = s.localdata;
    local_size = (int32_t)h.SLocal;
    localstr = s.localstr;
    local_strings = (int32_t)h.NLocStrings;
    procs = s.procs;
    procdef_count = (int32_t)h.NProcs;
    sysproc_code_ref = s.refs;

    char **names = s.source_names;
    for (uint32_t i = 0; i < h.NFiles; i++)
        free(s.packed[i].name);
    free(s.packed);
    free(s.string_offsets);
    free(s.string_text);
    // Clearing s keeps a later dcb_program_free(s) from freeing what the globals now own.
    s = dcb_program{};

    // Takes over names even on failure. By then the blocks belong to the globals, so dcb_unload
    // releases them, not s.
    if (!dcb_read_sources(dcb, names, h.NSourceFiles)) {
        snprintf(err, DCB_ERROR_MAX, "out of memory for source files");
        dcb_unload();
        return false;
    }

    // Needs dcb in place, and comes before the loop so that each getid_name is a binary search
    // instead of a table walk.
    dcb_ids_index();
    // The names point into the id table or at the "(?)" literal; they are borrowed and never freed
    // per procedure.
    for (int32_t i = 0; i < procdef_count; i++)
        procs[i].name = getid_name((uint32_t)procs[i].id);
    // Compares procs[i].name, so it must follow the loop; null when no procedure matches.
    mainproc = procdef_get_by_name("MAIN");
    sysprocs_fixup();
    return true;
}
