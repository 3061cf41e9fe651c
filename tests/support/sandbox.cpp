/*
 * Builds a game folder inside an outer folder that also holds bait files, so a test can tell
 * whether a path got out. The file helpers prefix "game/" and go straight to the host's folder,
 * while mount starts the host file layer on it. A test compares snapshot() before and after using
 * the escape or odd paths.
 */
#include "tests/support/sandbox.h"

#include <filesystem>
#include <system_error>

#include "platform/hostfs.h"

namespace fs = std::filesystem;

qnl_sandbox::qnl_sandbox()
{
    outer.mkdir("game");
    outer.write("x", "outside");
    outer.write("victim/keep.txt", "keep");
}

qnl_sandbox::~qnl_sandbox()
{
    // Ends the host layer only if mount started it, and while the member outer still exists, as
    // members are destroyed after this body.
    if (mounted) cleanup_filesystem();
}

std::string qnl_sandbox::file(const std::string &rel) const
{
    return outer.file("game/" + rel);
}

bool qnl_sandbox::write(const std::string &rel, const std::string &data) const
{
    return outer.write("game/" + rel, data);
}

std::string qnl_sandbox::read(const std::string &rel) const
{
    return outer.read("game/" + rel);
}

bool qnl_sandbox::exists(const std::string &rel) const
{
    return outer.exists("game/" + rel);
}

void qnl_sandbox::mount(bool case_insensitive)
{
    init_filesystem(file("game.dcb").c_str(), nullptr, nullptr, case_insensitive);
    mounted = true;
}

std::map<std::string, std::string> qnl_sandbox::snapshot() const
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    fs::path game = fs::path(outer.path) / "game";
    for (auto it = fs::recursive_directory_iterator(outer.path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path() == game) {
            // The game's folder is neither listed nor entered, so changes inside it leave the
            // snapshot the same. The entries made by the constructor that do show are x, victim
            // and victim/keep.txt.
            it.disable_recursion_pending();
            continue;
        }
        std::string rel = fs::relative(it->path(), outer.path, ec).string();
        out[rel] = it->is_directory(ec) ? "<dir>" : outer.read(rel);
    }
    return out;
}

std::vector<std::string> qnl_escape_paths(const qnl_sandbox &box)
{
    // In a/../../x the first climb only cancels a, and the second leaves the folder. The absolute
    // paths are made from this box's outer folder, so the list fits that box alone.
    return {
        "../x",
        "a/../../x",
        "../victim/keep.txt",
        "../victim",
        "..\\x",
        "sub\\..\\..\\x",
        "/fake_root_dir/../x",
        box.outer.file("x"),
        box.outer.file("victim"),
        std::string(5000, 'a'),
        "../" + std::string(3000, 'b'),
    };
}

std::vector<std::string> qnl_odd_paths()
{
    return {"%s%n%x", "name with spaces", "tab\there", "star*?", "colon:semi;", "\xff\xfe", "new\nline", "..."};
}
