// Players: opening, reading frames in step with the clock, the render object.
#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/blit/blit.h"
#include "engine/render/render.h"
#include "modules/flic/flic.h"
#include "runtime/files.h"

static uint32_t media_ticks(void)
{
    return SDL_GetTicks();
}
uint32_t (*flic_ticks)(void) = media_ticks;

static uint16_t le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}
static uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void flic_close(FLIC *f)
{
    if (!f) return;
    if (f->object) gr_destroy_object(f->object);
    file_close(f->fp);
    bitmap_destroy(f->bitmap);
    free(f->chunk);
    delete f;
}

FLIC *flic_open(const char *path)
{
    FLIC *f = new (std::nothrow) FLIC{};
    if (!f) return nullptr;
    f->size = 100;
    f->fp = file_open(path, "rb");
    f->chunk_size = 8192;
    f->chunk = (uint8_t *)malloc(f->chunk_size);
    if (!f->fp || !f->chunk || file_read(f->fp, f->header, FLIC_HEADER_SIZE) != FLIC_HEADER_SIZE) {
        flic_close(f);
        return nullptr;
    }
    f->type = le16(f->header + 4);
    f->frames = le16(f->header + 6);
    f->width = le16(f->header + 8);
    f->height = le16(f->header + 10);
    f->speed = le32(f->header + 16);
    f->first_frame = le32(f->header + 80);
    if ((f->type != FLIC_TYPE_FLI && f->type != FLIC_TYPE_FLC) || !(f->bitmap = bitmap_new(0, f->width, f->height, 8))) {
        flic_close(f);
        return nullptr;
    }
    memset(f->bitmap->data, 0, (size_t)f->bitmap->pitch * f->bitmap->height);
    f->file_size = file_size(f->fp);
    if (!f->first_frame) f->first_frame = FLIC_HEADER_SIZE;
    file_seek(f->fp, (int32_t)f->first_frame, SEEK_SET);
    // FLI speeds are in 1/70 s; the product is cut to the clock's range.
    f->frame_time = f->type == FLIC_TYPE_FLC ? f->speed : (uint32_t)std::min((double)f->speed * 14.285714, 4294967295.0);
    f->last_tick = flic_ticks();
    f->object = gr_new_object(0, info_fli, draw_fli, f);
    if (!f->object) {
        flic_close(f);
        return nullptr;
    }
    return f;
}

void flic_reset(FLIC *f)
{
    f->current_frame = 0;
    f->finished = false;
    file_seek(f->fp, (int32_t)f->first_frame, SEEK_SET);
}

bool flic_read_frame(FLIC *f)
{
    constexpr int max_prefixes = 16;
    int prefixes = 0;
    for (;;) {
        uint8_t head[FLIC_CHUNK_HEADER];
        if (file_read(f->fp, head, FLIC_CHUNK_HEADER) != FLIC_CHUNK_HEADER) return false;
        uint32_t size = le32(head);
        uint16_t type = le16(head + 4);
        if ((type != FLIC_CHUNK_FRAME && type != FLIC_CHUNK_PREFIX) || size < FLIC_CHUNK_HEADER) return false;
        // No chunk is larger than what is left of the file.
        int64_t left = f->file_size - file_pos(f->fp);
        if ((int64_t)size - FLIC_CHUNK_HEADER > left) return false;
        // A prefix chunk is passed over unread; a few of them at most, as
        // this runs while the frame is drawn.
        if (type == FLIC_CHUNK_PREFIX) {
            if (++prefixes > max_prefixes) return false;
            if (file_seek(f->fp, (int32_t)(file_pos(f->fp) + size - FLIC_CHUNK_HEADER), SEEK_SET) < 0) return false;
            continue;
        }
        // The chunk buffer stays within twice the frame's pixels and its
        // palette: no frame of the animation's size needs more.
        if (size > (uint64_t)f->width * f->height * 2 + 65536) return false;
        if (size > f->chunk_size) {
            uint8_t *grown = (uint8_t *)realloc(f->chunk, size);
            if (!grown) return false;
            f->chunk = grown;
            f->chunk_size = size;
        }
        memcpy(f->chunk, head, FLIC_CHUNK_HEADER);
        int rest = (int)(size - FLIC_CHUNK_HEADER);
        if (rest && file_read(f->fp, f->chunk + FLIC_CHUNK_HEADER, rest) != rest) return false;
        return flic_decode(f->bitmap, f->chunk + FLIC_CHUNK_HEADER, (size_t)rest, le16(head + 6));
    }
}

int info_fli(void *what, REGION *bbox, int *z, int *ready)
{
    FLIC *f = (FLIC *)what;
    *ready = 1;
    *z = f->z;
    bool changed = false;
    const int32_t now[6] = {f->x, f->y, f->z, f->angle, f->size, f->flags};
    if (memcmp(now, f->shown, sizeof now)) {
        memcpy(f->shown, now, sizeof now);
        changed = true;
    }
    uint32_t tick = flic_ticks();
    // Unsigned difference: the clock may wrap.
    if (!f->finished && tick - f->last_tick > f->frame_time) {
        f->current_frame++;
        // The header's count leaves out the ring frame: frames 1 to count
        // are shown, then the animation stays on the last one.
        if (f->current_frame > f->frames) {
            file_seek(f->fp, (int32_t)f->first_frame, SEEK_SET);
            f->current_frame = 1;
            f->finished = true;
            changed = true;
        } else if (flic_read_frame(f)) {
            f->last_tick += f->frame_time;
            changed = true;
        } else {
            f->current_frame--;
        }
    }
    if (!changed) return 0;
    if (f->angle == 0 && f->size == 100) {
        *bbox = REGION{f->x, f->y, f->x + f->width, f->y + f->height};
    } else {
        gr_get_bbox(bbox, nullptr, f->x + f->width / 2, f->y + f->height / 2, f->flags, f->angle, f->size, f->size,
                    f->bitmap);
    }
    return 1;
}

void draw_fli(void *what, REGION *clip)
{
    FLIC *f = (FLIC *)what;
    int cx = f->x + f->width / 2, cy = f->y + f->height / 2;
    if (f->angle == 0 && f->size == 100) gr_blit(scrbitmap, clip, cx, cy, f->flags, f->bitmap);
    else gr_rotated_blit(scrbitmap, clip, cx, cy, f->flags, f->angle, f->size, f->size, f->bitmap);
}
