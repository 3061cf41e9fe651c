// A content folder inside an outer temporary folder, for tests of paths that
// try to leave the game's folder: the game's root is <outer>/game, and the
// outer folder holds a file "x" and a folder "victim" (with a file in it)
// that no game path may reach. snapshot() lists every file and folder of the
// outer folder outside the game's one, with file contents.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/content_dir.h"

struct qnl_sandbox {
    qnl_content_dir outer;

    qnl_sandbox();
    ~qnl_sandbox();
    qnl_sandbox(const qnl_sandbox &) = delete;
    qnl_sandbox &operator=(const qnl_sandbox &) = delete;

    // Host path of rel inside the game's folder.
    std::string file(const std::string &rel) const;
    bool write(const std::string &rel, const std::string &data) const;
    std::string read(const std::string &rel) const;
    bool exists(const std::string &rel) const;
    // Starts the host file layer on the game's folder.
    void mount(bool case_insensitive = false);
    std::map<std::string, std::string> snapshot() const;
    bool mounted = false;
};

// Game paths that lead out of the folder or that no host should take:
// climbing, absolute paths outside the root (the outer folder's own file),
// a name too long for any path buffer, backslash climbing. Every one is
// refused by every path-taking call.
std::vector<std::string> qnl_escape_paths(const qnl_sandbox &box);
// Names with odd characters that stay inside the folder: any call may take
// or refuse them, but nothing outside may change.
std::vector<std::string> qnl_odd_paths();
