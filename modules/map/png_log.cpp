// libpng messages into the host log.
#include "modules/map/png_log.h"

#include "platform/log.h"

// Errors log at warning level and warnings at debug level; the jump makes setjmp return 1.
void map_png_error(png_structp png, png_const_charp message)
{
    log_cb(QNL_LOG_WARN, "libpng: %s\n", message);
    png_longjmp(png, 1);
}

void map_png_warning(png_structp, png_const_charp message)
{
    log_cb(QNL_LOG_DEBUG, "libpng: %s\n", message);
}
