// BDF fonts: a text format read line by line; only the glyph keywords are
// read, everything else is passed over.
#include <cerrno>
#include <cstdlib>

#include "engine/font/font.h"
#include "modules/map/map_internal.h"

namespace
{

constexpr int BDF_LINE = 2048;
// Box values beyond this are taken as this.
constexpr long BDF_MAX_VALUE = 4096;

// The next line without its line end (1); a line too long for the buffer
// is read to its end and comes back empty. 0 at the end of the file, -1
// when the call must stop.
int next_line(FILE_HANDLE *fp, char *line)
{
    int n = file_gets(fp, line, BDF_LINE);
    // A line may be read a byte at a time: a unit per 4 bytes.
    if (map_file_work(n / 4 + 1)) return -1;
    if (n <= 0) return 0;
    if (line[n - 1] != '\n' && !file_eof(fp)) {
        char rest[BDF_LINE];
        int m;
        while ((m = file_gets(fp, rest, BDF_LINE)) > 0 && rest[m - 1] != '\n')
            if (map_file_work(m / 4 + 1)) return -1;
        line[0] = 0;
        return 1;
    }
    if (n && line[n - 1] == '\n') line[--n] = 0;
    if (n && line[n - 1] == '\r') line[--n] = 0;
    return 1;
}

// Up to count numbers after the keyword, each following a blank: how many were read.
int numbers(const char *text, long *out, int count)
{
    int got = 0;
    while (got < count) {
        char *end;
        errno = 0;
        long v = strtol(text, &end, 10);
        if (end == text) break;
        if (v > BDF_MAX_VALUE) v = BDF_MAX_VALUE;
        if (v < -BDF_MAX_VALUE) v = -BDF_MAX_VALUE;
        out[got++] = v;
        text = end;
        if (*text != ' ' && *text != '\t') break;
    }
    return got;
}

bool starts(const char *line, const char *keyword)
{
    return !strncmp(line, keyword, strlen(keyword));
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

struct bdf_state {
    long default_dx = 0, default_dy = 0;
    long dx = 0, dy = 0;
    long code = -1;
    long width = 0, height = 0, xoff = 0, yoff = 0;
    bool in_glyph = false;
    int32_t min_yoffset = 0;
};

// Builds the glyph at "BITMAP" and reads its rows: false when the load fails.
bool read_bitmap(FILE_HANDLE *fp, FONT *f, bdf_state &s, char *line)
{
    int code = (int)s.code;
    long width = (s.width + 7) / 8 * 8;
    BITMAP *g = width > 0 ? bitmap_new(code, (int32_t)width, (int32_t)s.height, 1) : nullptr;
    if (!g) return false;
    memset(g->data, 0, (size_t)g->pitch * g->height);
    bitmap_add_cpoint(g, 0, 0);
    GLYPH &gl = f->glyph[code];
    bitmap_destroy(gl.bitmap);
    gl.bitmap = g;
    gl.xadvance = (int32_t)s.dx;
    gl.yadvance = (int32_t)s.dy;
    gl.xoffset = (int32_t)s.xoff;
    gl.yoffset = (int32_t) - (s.yoff + s.height);
    if (width > f->maxwidth) f->maxwidth = (int32_t)width;
    if (s.height > f->maxheight) f->maxheight = (int32_t)s.height;
    if (gl.yoffset < s.min_yoffset) s.min_yoffset = gl.yoffset;
    size_t row_bytes = (size_t)width / 8;
    g->modified = 1;
    // The lines count their work.
    for (long y = 0; y < s.height; y++) {
        if (next_line(fp, line) <= 0) return false;
        uint8_t *row = g->data + (size_t)y * g->pitch;
        for (size_t i = 0; i < row_bytes && line[2 * i] && line[2 * i + 1]; i++)
            row[i] = (uint8_t)(hex_digit(line[2 * i]) << 4 | hex_digit(line[2 * i + 1]));
    }
    return true;
}

} // namespace

FONT *gr_read_bdf(const char *path)
{
    if (!path) return nullptr;
    FILE_HANDLE *fp = file_open(path, "rb");
    if (!fp) return nullptr;
    FONT *f = gr_font_make(0, 1);
    if (!f) {
        file_close(fp);
        return nullptr;
    }
    f->maxwidth = f->maxheight = 0;
    char *line = (char *)malloc(BDF_LINE);
    bool ok = line != nullptr;
    bdf_state s;
    int got = 0;
    while (ok && (got = next_line(fp, line)) > 0) {
        long v[4];
        if (starts(line, "STARTCHAR")) {
            s.in_glyph = true;
            s.code = -1;
            s.height = 0;
            s.dx = s.default_dx;
            s.dy = s.default_dy;
        } else if (s.in_glyph && starts(line, "ENDCHAR")) {
            s.in_glyph = false;
        } else if (starts(line, "DWIDTH ")) {
            int n = numbers(line + 7, v, 2);
            long &x = s.in_glyph ? s.dx : s.default_dx, &y = s.in_glyph ? s.dy : s.default_dy;
            if (n > 0) x = v[0];
            if (n > 1) y = v[1];
        } else if (s.in_glyph && starts(line, "ENCODING ")) {
            int n = numbers(line + 9, v, 2);
            if (n > 0) s.code = v[0];
            if (n > 1 && s.code == -1) s.code = v[1];
        } else if (s.in_glyph && starts(line, "BBX ")) {
            int n = numbers(line + 4, v, 4);
            if (n > 0) s.width = v[0];
            if (n > 1) s.height = v[1];
            if (n > 2) s.xoff = v[2];
            if (n > 3) s.yoff = v[3];
        } else if (starts(line, "BITMAP")) {
            if (s.code >= 0 && s.code <= 255 && s.height >= 1) ok = read_bitmap(fp, f, s, line);
        }
    }
    free(line);
    file_close(fp);
    if (!ok || got < 0) {
        gr_font_free(f);
        return nullptr;
    }
    for (GLYPH &g : f->glyph)
        g.yoffset -= s.min_yoffset;
    if (!f->glyph[32].xadvance) f->glyph[32].xadvance = f->glyph['j'].xadvance;
    return f;
}

int gr_load_bdf(const char *path)
{
    return gr_font_install(gr_read_bdf(path));
}
