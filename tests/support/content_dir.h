// A temporary directory for tests that need files: made unique on
// construction, removed with everything in it on destruction. mount() makes
// it the game's virtual root "/fake_root_dir/" (as if a content file
// "game.dcb" in it were loaded); the host file layer is cleaned up again on
// destruction.
#pragma once

#include <string>

struct qnl_content_dir {
    std::string path; // host path, no trailing "/"; empty when it could not be made

    qnl_content_dir();
    ~qnl_content_dir();
    qnl_content_dir(const qnl_content_dir &) = delete;
    qnl_content_dir &operator=(const qnl_content_dir &) = delete;

    // Host path of rel inside the directory.
    std::string file(const std::string &rel) const;
    // Writes data to rel, making missing parent directories; false on failure.
    bool write(const std::string &rel, const std::string &data) const;
    bool mkdir(const std::string &rel) const;
    // Content of rel; empty when it cannot be read.
    std::string read(const std::string &rel) const;
    bool exists(const std::string &rel) const;

    // Starts the host file layer on this directory; files made on the host
    // before the call are in the name cache when case_insensitive is set.
    void mount(bool case_insensitive = false);
    bool mounted = false;
};

// Gzip-compressed form of data (level 6), and data decompressed from the
// first gzip member of gz (empty when it is not valid gzip data).
std::string qnl_gzip(const std::string &data);
std::string qnl_gunzip(const std::string &gz);
