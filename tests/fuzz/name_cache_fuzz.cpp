// Runs small programs of file operations, read from the input, on the host
// file layer with its case-insensitive name cache, in a scratch folder made
// anew for each input: first a few files, folders, links and partial files
// made on the host (the set-up walk caches them), then creations, folders
// made, renames, removals, opens, listings and changes of directory through
// the layer, on short names spelled in any case. After each operation every
// name the program can spell, and every entry on the disk, is looked up in
// the cache in a random case and checked against a case-insensitive walk of
// the folder: what is on the disk (no link, no partial file) is found in
// its real case, anything else is not. Listings must list what is on the
// disk. A folder beside the scratch folder, which links point into, must
// stay as it was.
//
// The input: a count of host entries and three bytes for each (kind, path,
// case), then operations of up to four bytes each (operation and how the
// path is spelled, path, case, second path).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/hostfs.h"
#include "platform/log.h"
#include "tests/support/content_dir.h"

namespace fs = std::filesystem;

namespace
{

void quiet_log(int, const char *, ...) {}

// The checks are left out of the coverage the fuzzer follows: none of them
// is under test.
#define REFERENCE_CHECK __attribute__((no_sanitize("coverage")))

// Ends the run with what disagreed.
[[noreturn]] void fail(const char *what, const std::string &path)
{
    fprintf(stderr, "name_cache_fuzz: %s: %s\n", what, path.c_str());
    abort();
}

qnl_content_dir *scratch;
std::string root, outside; // host paths, no trailing "/"

const char *const names[] = {"a", "b", "c.t", "dd"};

std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

// Bytes of the input one at a time, zeros once they run out.
struct reader {
    const uint8_t *data;
    size_t size, at = 0;
    bool more(void) const { return at < size; }
    uint8_t next(void) { return at < size ? data[at++] : 0; }
};

// A path of one to three names of the pool from byte p, spelled in the case
// of the bits of mask (repeated).
std::string spell(uint8_t p, uint8_t mask)
{
    int depth = 1 + p % 3;
    std::string path;
    for (int k = 0; k < depth; k++) {
        if (k) path += '/';
        path += names[(p >> (2 + 2 * k)) & 3];
    }
    int bit = 0;
    for (char &c : path)
        if (c >= 'a' && c <= 'z' && (mask >> (bit++ % 8)) & 1) c = (char)(c - 'a' + 'A');
    return path;
}

// The path spelled another way the layer takes for the same: with a
// trailing slash (bit 0 of how), '\\' between names (bit 1), "./" or a
// climb out of a name before the last one (bit 2).
std::string decorate(std::string path, int how)
{
    if (how & 4) {
        size_t last = path.rfind('/');
        path.insert(last == std::string::npos ? 0 : last + 1, last == std::string::npos ? "./" : "dd/../");
    }
    if (how & 1) path += '/';
    if (how & 2)
        for (char &c : path)
            if (c == '/') c = '\\';
    return path;
}

std::string random_case(const std::string &s, std::mt19937 &rng)
{
    std::string out = s;
    for (char &c : out)
        if (c >= 'a' && c <= 'z' && (rng() & 1)) c = (char)(c - 'a' + 'A');
    return out;
}

// ---- the disk ----

struct entry {
    std::string real; // path below the root in its real case
    bool dir;
};
// What a case-insensitive walk of the root gives: each path in lower case
// and the entries that spell it; and the links and partial files, which are
// no game files.
struct disk {
    std::map<std::string, std::vector<entry>> game;
    std::set<std::string> others;
};

bool partial_name(const std::string &name)
{
    return partial_file_name(name.c_str());
}

REFERENCE_CHECK disk walk(void)
{
    disk d;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = it->path().string().substr(root.size() + 1);
        bool link = it->is_symlink(ec);
        if (link || partial_name(it->path().filename().string())) {
            d.others.insert(lower(rel));
            it.disable_recursion_pending();
            continue;
        }
        d.game[lower(rel)].push_back({rel, it->is_directory(ec)});
    }
    if (ec) abort();
    return d;
}

// Every file and folder under dir with its contents, for the outside folder.
REFERENCE_CHECK std::map<std::string, std::string> snapshot(const std::string &dir)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::ifstream in(it->path(), std::ios::binary);
        out[it->path().string()] =
            it->is_directory(ec) ? "<dir>" : std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}
std::map<std::string, std::string> outside_at_start;

// The entry of the disk spelled by rel in some case that has a name of its
// own in the folder; false on a clash or when another name takes its case.
bool free_on_disk(const disk &d, const std::string &rel)
{
    auto it = d.game.find(lower(rel));
    if (it != d.game.end()) return it->second.size() == 1 && it->second[0].real == rel;
    return !d.others.count(lower(rel));
}

// ---- the host entries made before the set-up ----

void make_host_entry(uint8_t kind, uint8_t p, uint8_t mask)
{
    std::string rel = spell(p, mask);
    disk d = walk();
    // Parents as spelled; every name must be free of another case.
    for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
        std::string parent = rel.substr(0, slash);
        if (!free_on_disk(d, parent)) return;
        auto it = d.game.find(lower(parent));
        if (it != d.game.end() && !it->second[0].dir) return;
    }
    if (!free_on_disk(d, rel) || d.game.count(lower(rel))) return;
    std::error_code ec;
    fs::path at = fs::path(root) / rel;
    fs::create_directories(at.parent_path(), ec);
    switch (kind % 4) {
    case 0: std::ofstream(at, std::ios::binary) << "host " << rel; break;
    case 1: fs::create_directory(at, ec); break;
    case 2: // a link out of the root, to a file or to a folder
        fs::create_symlink(fs::path(outside) / (kind & 4 ? "b" : "a"), at, ec);
        break;
    default: { // a partial file of a write in progress
        fs::path part = at.parent_path() / ("." + at.filename().string() + ".qnl-part");
        std::ofstream(part, std::ios::binary) << "partial";
        break;
    }
    }
}

// ---- checks ----

// The cache agrees with the disk on path (lower case, below the root).
REFERENCE_CHECK void check_lookup(const disk &d, const std::string &path, std::mt19937 &rng)
{
    std::string game = std::string(qnl_dir_root) + random_case(path, rng);
    int status = -1;
    const char *host = to_retro_path(game.c_str(), false, &status);
    if (!host) abort();
    auto it = d.game.find(path);
    if (it != d.game.end()) {
        if (it->second.size() != 1) fail("two names of one spelling", path);
        if (status != QNL_MAP_CACHED) fail("not cached", path);
        if (root + "/" + it->second[0].real != host) fail("cached in another case", host);
    } else if (status != QNL_MAP_UNCACHED) {
        fail("cached but not on the disk", path);
    }
    // For a creation: the real case of the longest parent on the disk, the
    // rest as spelled.
    host = to_retro_path(game.c_str(), true, &status);
    if (!host) abort();
    std::string want = root + "/" + game.substr(qnl_dir_root_len);
    for (size_t len = path.size();;) {
        auto parent = d.game.find(path.substr(0, len));
        if (parent != d.game.end()) {
            want = root + "/" + parent->second[0].real + game.substr(qnl_dir_root_len + len);
            break;
        }
        len = path.rfind('/', len - 1);
        if (len == std::string::npos) break;
    }
    if (want != host) fail("made elsewhere", host + std::string(" for ") + game);
}

REFERENCE_CHECK void check_all(std::mt19937 &rng)
{
    disk d = walk();
    std::set<std::string> paths;
    for (uint8_t p = 0; p < 255; p++)
        paths.insert(spell(p, 0));
    paths.insert(spell(255, 0));
    for (const auto &[path, entries] : d.game)
        paths.insert(path);
    for (const std::string &path : d.others)
        paths.insert(path);
    for (const std::string &path : paths)
        check_lookup(d, path, rng);
    if (snapshot(outside) != outside_at_start) fail("the outside folder changed", outside);
}

// The listing of the folder dir (a game path) is what the disk holds.
REFERENCE_CHECK void check_listing(const std::string &dir)
{
    disk d = walk();
    DIR_HANDLE h = {};
    std::string pattern = dir + "/*";
    h.path = pattern.data();
    const char *resolved = resolve_qnl_path(dir.c_str());
    std::string key = resolved
                          ? lower(std::string(resolved).substr(std::min(strlen(resolved), qnl_dir_root_len)))
                          : std::string();
    while (!key.empty() && key.back() == '/')
        key.pop_back();
    auto it = key.empty() ? d.game.end() : d.game.find(key);
    bool is_root = resolved && key.empty();
    bool is_dir = is_root || (it != d.game.end() && it->second[0].dir);
    int opened = diropen_libretro(&h);
    if (opened != (is_dir ? 1 : 0)) fail(opened ? "listed no folder" : "folder not listed", dir);
    if (!opened) return;
    std::string real = is_root ? "" : it->second[0].real + "/";
    std::set<std::string> want, got;
    for (const auto &[path, entries] : d.game)
        for (const entry &e : entries)
            if (e.real.size() > real.size() && !e.real.compare(0, real.size(), real) &&
                e.real.find('/', real.size()) == std::string::npos)
                want.insert(e.real.substr(real.size()));
    while (dirread_libretro(&h)) {
        // The folder's own entries come as on the host.
        if (!strcmp(h.entry.filename, ".") || !strcmp(h.entry.filename, "..")) continue;
        if (!got.insert(h.entry.filename).second) fail("listed twice", h.entry.filename);
        std::string dir_part = h.dir_part;
        if (std::string(h.entry.fullpath) != dir_part + "/" + h.entry.filename)
            fail("full path", h.entry.fullpath);
    }
    dirclose_libretro(&h);
    if (want != got) {
        std::string both = dir + ": disk";
        for (const std::string &n : want)
            both += " " + n;
        both += "; listed";
        for (const std::string &n : got)
            both += " " + n;
        fail("listing differs", both);
    }
}

// An open for reading through the layer finds what the disk holds.
REFERENCE_CHECK void check_open(const std::string &path)
{
    disk d = walk();
    const char *resolved = resolve_qnl_path(path.c_str());
    if (!resolved) abort();
    std::string key = lower(std::string(resolved).substr(qnl_dir_root_len));
    // A folder's spelling: nothing to open.
    if (key.empty() || key.back() == '/') return;
    auto it = d.game.find(key);
    if (it != d.game.end() && it->second[0].dir) return;
    FILESTREAM *f = fopen_libretro(path.c_str(), "rb");
    if ((f != nullptr) != (it != d.game.end())) fail(f ? "opened no file" : "file not opened", path);
    if (!f) return;
    std::string text;
    char buf[256];
    size_t n;
    while ((n = fread_libretro(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose_libretro(f);
    std::ifstream in(root + "/" + it->second[0].real, std::ios::binary);
    if (text != std::string(std::istreambuf_iterator<char>(in), {})) fail("read other bytes", path);
}

void reset_scratch(void)
{
    cleanup_filesystem();
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directory(root, ec);
    if (ec) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!scratch) {
        log_cb = quiet_log;
        scratch = new qnl_content_dir;
        if (scratch->path.empty()) abort();
        root = scratch->path + "/content";
        outside = scratch->path + "/outside";
        scratch->write("outside/a", "outside a");
        scratch->write("outside/b/c.t", "outside c");
        outside_at_start = snapshot(outside);
        atexit([] {
            cleanup_filesystem();
            delete scratch;
        });
    }
    reset_scratch();
    std::mt19937 rng(0);
    reader in{data, size};
    int host_entries = in.next() % 8;
    for (int i = 0; i < host_entries; i++) {
        uint8_t kind = in.next(), p = in.next(), mask = in.next();
        make_host_entry(kind, p, mask);
    }
    init_filesystem((root + "/game.dcb").c_str(), nullptr, nullptr, true);
    check_all(rng);
    for (int op = 0; in.more() && op < 32; op++) {
        uint8_t code = in.next(), p = in.next(), mask = in.next();
        rng.seed(code << 16 | p << 8 | mask);
        // Relative to the current directory, or from the root.
        int how = (code & 7) == 5 ? 0 : (code >> 3) & 7;
        std::string path = decorate(spell(p, mask), how);
        if (!(code & 0x80)) path = std::string(qnl_dir_root) + path;
        switch (code & 7) {
        case 0:
        case 7: {
            FILESTREAM *f = fopen_libretro(path.c_str(), code & 7 ? "wbx" : "wb");
            if (f) {
                std::string text = "op " + std::to_string(op);
                fwrite_libretro(text.data(), 1, text.size(), f);
                fclose_libretro(f);
            }
            break;
        }
        case 1: mkdir_libretro(path.c_str()); break;
        case 2: {
            uint8_t q = in.next();
            std::string to = decorate(spell(q, mask ^ q), how ^ (q & 7));
            if (!(code & 0x40)) to = std::string(qnl_dir_root) + to;
            rename_libretro(path.c_str(), to.c_str());
            break;
        }
        case 3: remove_libretro(path.c_str()); break;
        case 4: check_open(path); break;
        case 5: {
            // A folder of the path, or the root.
            std::string dir = path;
            size_t top = code & 0x80 ? 0 : qnl_dir_root_len;
            for (int up = (code >> 3) & 3;
                 up > 0 && dir.rfind('/') != std::string::npos && dir.rfind('/') >= top; up--)
                dir.erase(dir.rfind('/'));
            if ((code >> 3 & 3) == 3) dir = qnl_dir_root;
            check_listing(dir);
            break;
        }
        case 6: chdir_libretro(code & 0x40 ? "/fake_root_dir/" : path.c_str()); break;
        }
        check_all(rng);
    }
    cleanup_filesystem();
    return 0;
}
