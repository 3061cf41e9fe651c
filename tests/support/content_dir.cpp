// Temporary test directory.
#include "tests/support/content_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <zlib.h>

#include "platform/hostfs.h"

namespace fs = std::filesystem;

qnl_content_dir::qnl_content_dir()
{
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "qnl_test_XXXXXX").string();
    // mkdtemp replaces the six X's in place, hence the writable string. On failure path stays
    // empty, which write(), mkdir() and the destructor test for.
    if (mkdtemp(pattern.data())) path = pattern;
}

qnl_content_dir::~qnl_content_dir()
{
    // The host file layer is shut down while its directory still exists; the files go afterwards.
    if (mounted) cleanup_filesystem();
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::string qnl_content_dir::file(const std::string &rel) const
{
    return path + "/" + rel;
}

bool qnl_content_dir::write(const std::string &rel, const std::string &data) const
{
    // With an empty path, file() would give "/" + rel, a place at the root of the host.
    if (path.empty()) return false;
    fs::path p = file(rel);
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), (std::streamsize)data.size());
    // Errors in ec are not looked at: if a parent directory could not be made, the open fails and
    // the stream's state reports it here.
    return (bool)out;
}

bool qnl_content_dir::mkdir(const std::string &rel) const
{
    if (path.empty()) return false;
    std::error_code ec;
    fs::create_directories(file(rel), ec);
    // create_directories returns false for a directory that already exists, so the result is asked
    // for separately.
    return fs::is_directory(file(rel), ec);
}

std::string qnl_content_dir::read(const std::string &rel) const
{
    std::ifstream in(file(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool qnl_content_dir::exists(const std::string &rel) const
{
    std::error_code ec;
    return fs::exists(file(rel), ec);
}

void qnl_content_dir::mount(bool case_insensitive)
{
    init_filesystem(file("game.dcb").c_str(), nullptr, nullptr, case_insensitive);
    mounted = true;
}

std::string qnl_gzip(const std::string &data)
{
    z_stream zs{};
    // Window bits 31 are 15 (a 32 KiB window) plus 16, which selects the gzip wrapper instead of
    // the zlib one.
    if (deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
    std::string out(deflateBound(&zs, (uLong)data.size()) + 64, '\0');
    zs.next_in = (Bytef *)data.data();
    zs.avail_in = (uInt)data.size();
    zs.next_out = (Bytef *)out.data();
    zs.avail_out = (uInt)out.size();
    int rc = deflate(&zs, Z_FINISH);
    // The output was sized by deflateBound so that one call can finish; any other result gives an
    // empty string.
    out.resize(rc == Z_STREAM_END ? zs.total_out : 0);
    deflateEnd(&zs);
    return out;
}

std::string qnl_gunzip(const std::string &gz)
{
    z_stream zs{};
    if (inflateInit2(&zs, 31) != Z_OK) return "";
    zs.next_in = (Bytef *)gz.data();
    zs.avail_in = (uInt)gz.size();
    std::string out;
    char piece[4096];
    int rc;
    do {
        zs.next_out = (Bytef *)piece;
        zs.avail_out = sizeof piece;
        rc = inflate(&zs, Z_NO_FLUSH);
        // Only the bytes produced in this round are appended. Cut-off input ends the loop too:
        // inflate then returns Z_BUF_ERROR instead of Z_OK, and the partial output is dropped
        // below.
        out.append(piece, sizeof piece - zs.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? out : "";
}
