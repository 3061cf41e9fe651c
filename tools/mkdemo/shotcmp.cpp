// shotcmp: does a frontend's screenshot show one of the pictures a core
// delivered? The screenshot may be the picture scaled up, letterboxed in
// black, and upside down; colours may differ a little.
//
//   shotcmp SCREENSHOT.png PICTURE.png...
//
// The picture's area in the screenshot is the box around its non-black
// pixels. Each picture pixel is compared with the screenshot pixel at the
// middle of its scaled area. A picture matches when 99 % of all its pixels
// and 97 % of its sprite pixels (those of colours that cover less than 5 %
// of the picture, so not the backdrop) match within 24 per channel. Exit status 0 when one
// picture matches, 1 when none does, 2 when a file cannot be read.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

struct picture {
    unsigned w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t *at(unsigned x, unsigned y) const { return &rgb[((size_t)y * w + x) * 3]; }
};

bool read_png(const char *path, picture *p)
{
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) return false;
    image.format = PNG_FORMAT_RGB;
    p->w = image.width, p->h = image.height;
    p->rgb.resize(PNG_IMAGE_SIZE(image));
    bool ok = png_image_finish_read(&image, nullptr, p->rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok && p->w && p->h;
}

uint32_t key(const uint8_t *c)
{
    return (uint32_t)c[0] << 16 | c[1] << 8 | c[2];
}

bool close(const uint8_t *a, const uint8_t *b)
{
    for (int i = 0; i < 3; i++)
        if (std::abs(a[i] - b[i]) > 24) return false;
    return true;
}

struct box {
    unsigned x = 0, y = 0, w = 0, h = 0;
};

// The box around the screenshot's pixels that are not (nearly) black.
box content(const picture &s)
{
    unsigned x0 = s.w, y0 = s.h, x1 = 0, y1 = 0;
    for (unsigned y = 0; y < s.h; y++)
        for (unsigned x = 0; x < s.w; x++) {
            const uint8_t *c = s.at(x, y);
            if (c[0] <= 8 && c[1] <= 8 && c[2] <= 8) continue;
            if (x < x0) x0 = x;
            if (x > x1) x1 = x;
            if (y < y0) y0 = y;
            if (y > y1) y1 = y;
        }
    if (x0 > x1) return {0, 0, s.w, s.h};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

struct score {
    double all = 0, sprites = 0;
};

score compare(const picture &shot, const box &b, const picture &ref, bool flipped)
{
    std::map<uint32_t, unsigned> counts;
    for (unsigned i = 0; i < ref.w * ref.h; i++)
        counts[key(&ref.rgb[i * 3])]++;
    const unsigned backdrop = ref.w * ref.h / 20;

    unsigned all = 0, matched = 0, sprites = 0, sprites_matched = 0;
    for (unsigned y = 0; y < ref.h; y++)
        for (unsigned x = 0; x < ref.w; x++) {
            unsigned sx = b.x + (unsigned)((2ull * x + 1) * b.w / (2ull * ref.w));
            unsigned sy = (unsigned)((2ull * y + 1) * b.h / (2ull * ref.h));
            sy = b.y + (flipped ? b.h - 1 - sy : sy);
            const uint8_t *r = ref.at(x, y);
            bool ok = close(r, shot.at(sx, sy));
            all++, matched += ok;
            if (counts[key(r)] < backdrop) sprites++, sprites_matched += ok;
        }
    score s;
    s.all = (double)matched / all;
    s.sprites = sprites ? (double)sprites_matched / sprites : 1.0;
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: shotcmp SCREENSHOT.png PICTURE.png...\n");
        return 2;
    }
    picture shot;
    if (!read_png(argv[1], &shot)) {
        fprintf(stderr, "shotcmp: cannot read %s\n", argv[1]);
        return 2;
    }
    box b = content(shot);
    printf("screenshot %ux%u, picture area %ux%u at %u,%u\n", shot.w, shot.h, b.w, b.h, b.x, b.y);
    int status = 1;
    for (int i = 2; i < argc; i++) {
        picture ref;
        if (!read_png(argv[i], &ref)) {
            fprintf(stderr, "shotcmp: cannot read %s\n", argv[i]);
            return 2;
        }
        for (bool flipped : {false, true}) {
            score s = compare(shot, b, ref, flipped);
            bool ok = s.all >= 0.99 && s.sprites >= 0.97;
            printf("%s%s: %.1f %% of the pixels, %.1f %% of the sprite pixels%s\n", argv[i],
                   flipped ? " (upside down)" : "", 100 * s.all, 100 * s.sprites, ok ? ": match" : "");
            if (ok) status = 0;
        }
    }
    return status;
}
