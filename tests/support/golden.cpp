/*
 * Draws, reads and compares graphs for picture tests. golden_compare() converts a graph to RGBA
 * bytes, optionally writes an enlarged view, and then either writes the golden PNG or reads it and
 * counts differing pixels. The fixture starts the allocator before the graph library and undoes
 * this in reverse, and it owns the pixel memory of the graphs it makes. Conversion of 8-bit and
 * 16-bit pixels depends on the global screen format, so that must be set before comparing.
 */
#include "tests/support/golden.h"

#include "runtime/alloc.h"
#include "runtime/fixed.h"

#include <png.h>

#include <cstdlib>
#include <cstring>

// The graph is not recorded anywhere, unlike those of graphics_test::graph(), so the caller has to
// destroy it.
BITMAP *test_graph(int width, int height, int depth, uint32_t fill)
{
    BITMAP *map = bitmap_new(0, width, height, depth);
    if (!map) return nullptr;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            test_put_pixel(map, x, y, fill);
    return map;
}

uint32_t test_get_pixel(const BITMAP *map, int x, int y)
{
    const uint8_t *row = map->data + (size_t)y * map->pitch;
    switch (map->format->depth) {
    // The leftmost pixel is the highest bit: x = 10 is in byte 1, at bit 7 - 2 = 5.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 8: return row[x];
    case 15:
    case 16: return ((const uint16_t *)row)[x];
    default: return ((const uint32_t *)row)[x];
    }
}

void test_put_pixel(BITMAP *map, int x, int y, uint32_t value)
{
    uint8_t *row = map->data + (size_t)y * map->pitch;
    switch (map->format->depth) {
    case 1:
        // The same bit order as in test_get_pixel(): x = 10 gives the mask 0x80 >> 2 = 0x20, which
        // is bit 5. The other seven pixels of the byte are kept.
        if (value)
            row[x >> 3] |= (uint8_t)(0x80 >> (x & 7));
        else
            row[x >> 3] &= (uint8_t) ~(0x80 >> (x & 7));
        break;
    case 8: row[x] = (uint8_t)value; break;
    case 15:
    case 16: ((uint16_t *)row)[x] = (uint16_t)value; break;
    default: ((uint32_t *)row)[x] = value;
    }
}

std::vector<uint8_t> test_rgba(const BITMAP *map)
{
    std::vector<uint8_t> out;
    PALETTE *sys = sys_pixel_format ? sys_pixel_format->palette : nullptr;
    // The graph's own palette comes first, then the system palette, then the built-in default.
    const uint8_t *pal = map->format->palette ? map->format->palette->rgb : sys ? sys->rgb : default_palette;
    bool f555 = sys_pixel_format && sys_pixel_format->depth == 15;
    for (uint32_t y = 0; y < map->height; y++) {
        for (uint32_t x = 0; x < map->width; x++) {
            uint32_t p = test_get_pixel(map, (int)x, (int)y);
            uint8_t r, g, b, a = 255;
            switch (map->format->depth) {
            case 1: r = g = b = p ? 255 : 0; break;
            case 8: r = pal[p * 3], g = pal[p * 3 + 1], b = pal[p * 3 + 2]; break;
            case 15:
            case 16:
                // The screen format decides the layout, not the graph's depth. Channels are
                // shifted up with their low bits left zero, so 5-6-5 white becomes 248, 252, 248
                // rather than 255; golden files hold these values.
                if (f555)
                    r = (uint8_t)((p >> 10 & 31) << 3), g = (uint8_t)((p >> 5 & 31) << 3);
                else
                    r = (uint8_t)((p >> 11) << 3), g = (uint8_t)((p >> 5 & 63) << 2);
                b = (uint8_t)((p & 31) << 3);
                break;
            default: a = (uint8_t)(p >> 24), r = (uint8_t)(p >> 16), g = (uint8_t)(p >> 8), b = (uint8_t)p;
            }
            out.insert(out.end(), {r, g, b, a});
        }
    }
    return out;
}

static std::string golden_dir(void)
{
    const char *src = getenv("QNL_SOURCE_DIR");
    // The environment variable takes precedence over the directory compiled in, which is joined to
    // the path as a string literal.
    if (src && *src) return std::string(src) + "/tests/golden";
    return QNL_SOURCE_DIR "/tests/golden";
}

static bool write_png(const std::string &path, int w, int h, const std::vector<uint8_t> &rgba)
{
    png_image image;
    // libpng's simplified interface needs a zeroed structure with the version set before its first
    // call.
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)w;
    image.height = (png_uint_32)h;
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

static bool read_png(const std::string &path, int *w, int *h, std::vector<uint8_t> *rgba)
{
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Reading the header sets the format to that of the file. Asking for RGBA must come before
    // PNG_IMAGE_SIZE, which computes the buffer size from the format.
    image.format = PNG_FORMAT_RGBA;
    rgba->resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    *w = (int)image.width;
    *h = (int)image.height;
    return true;
}

static void write_view(const std::string &name, int w, int h, const std::vector<uint8_t> &rgba)
{
    const char *dir = getenv("QNL_GOLDEN_VIEW");
    if (!dir || !*dir) return;
    const int k = 8;
    std::vector<uint8_t> big((size_t)w * k * h * k * 4);
    // Each source pixel becomes an 8 by 8 square: target pixel (17, 9) is copied from (2, 1).
    for (int y = 0; y < h * k; y++)
        for (int x = 0; x < w * k; x++)
            memcpy(&big[((size_t)y * w * k + x) * 4], &rgba[((size_t)(y / k) * w + x / k) * 4], 4);
    write_png(std::string(dir) + "/" + name + ".png", w * k, h * k, big);
}

std::string golden_compare(const std::string &name, const BITMAP *map)
{
    std::string path = golden_dir() + "/" + name + ".png";
    int w = (int)map->width, h = (int)map->height;
    std::vector<uint8_t> rgba = test_rgba(map);
    // Written before the comparison, so the view also exists when the golden file is missing or
    // differs.
    write_view(name, w, h, rgba);
    const char *update = getenv("QNL_UPDATE_GOLDEN");
    // Only the exact value "1" updates. A successful write returns the empty string and so counts
    // as a match.
    if (update && strcmp(update, "1") == 0) return write_png(path, w, h, rgba) ? "" : "cannot write " + path;

    int gw, gh;
    std::vector<uint8_t> want;
    if (!read_png(path, &gw, &gh, &want)) return "cannot read " + path;
    if (gw != w || gh != h)
        return "size " + std::to_string(w) + "x" + std::to_string(h) + ", golden " + std::to_string(gw) +
               "x" + std::to_string(gh);
    int diffs = 0;
    std::string first;
    for (int i = 0; i < w * h; i++) {
        if (memcmp(&rgba[i * 4], &want[i * 4], 4) == 0) continue;
        // The position is taken only when the count was still zero. At width 10, index 23 is
        // reported as (3, 2).
        if (!diffs++) first = " first at (" + std::to_string(i % w) + ", " + std::to_string(i / w) + ")";
    }
    return diffs ? std::to_string(diffs) + " pixels differ from " + path + first : "";
}

void graphics_test::SetUp()
{
    ASSERT_EQ(qnl_malloc_initialize(), 1);
    libgrbase_module_initialize();
    init_cos_tables();
    screen_depth(16);
}

void graphics_test::screen_depth(int depth)
{
    PIXEL_FORMAT *old = sys_pixel_format;
    // The palette pointer moves to the new format and only the old structure is freed, so the
    // palette outlives the change. On the first call there may be no old format.
    sys_pixel_format = bitmap_create_format(depth);
    if (old) sys_pixel_format->palette = old->palette;
    free(old);
    if (sys_pixel_format->palette) pal_refresh(sys_pixel_format->palette);
    pal_refresh(nullptr);
}

void graphics_test::TearDown()
{
    // The graphs point into the buffers in pixels, so they are destroyed before those are
    // released, and both go before the library and the allocator.
    for (BITMAP *map : graphs)
        bitmap_destroy(map);
    graphs.clear();
    pixels.clear();
    libgrbase_reset();
    qnl_malloc_cleanup();
}

BITMAP *graphics_test::graph(int width, int height, int depth, uint32_t fill)
{
    uint32_t widthb, pitch;
    if (!bitmap_row_size(width, height, depth, &widthb, &pitch)) return nullptr;
    // When the outer vector grows, the inner vectors are moved and their heap blocks stay where
    // they are, so data pointers of earlier graphs remain valid.
    pixels.emplace_back((size_t)widthb * (size_t)height);
    // The row bytes serve as the pitch in place of the computed pitch, which leaves no padding to
    // hide an overrun.
    BITMAP *map = bitmap_new_ex(0, width, height, depth, pixels.back().data(), (int32_t)widthb);
    if (!map) return nullptr;
    graphs.push_back(map);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            test_put_pixel(map, x, y, fill);
    return map;
}
