// Surfaces in memory and as PNG files (snapshots for people, pixels for tests).
#include "platform/gdi/gdi.h"

#include <png.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

// Allocates and frees pixel buffers and converts them to and from PNG files through libpng's
// simplified API. A pixel is a 32-bit value with red in bits 16 to 23, green in 8 to 15 and blue
// in 0 to 7, while the PNG side uses packed 3-byte RGB, so both directions go through a temporary
// buffer. Reading allocates its surface with the same function callers use, and gdi_free_surface
// releases it.
BOOL gdi_alloc_surface(GDI_SURFACE *surface, int width, int height, uint32_t fill)
{
    if (!surface)
        return 0;
    // Cleared before the size check, so after a failure the surface is empty and can still be
    // passed to gdi_free_surface.
    surface->pixels = nullptr;
    surface->width = surface->height = surface->stride = 0;
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return 0;
    uint32_t *pixels =
        static_cast<uint32_t *>(malloc((size_t)width * (size_t)height * sizeof(uint32_t)));
    if (!pixels)
        return 0;
    for (size_t i = 0; i < (size_t)width * (size_t)height; i++)
        pixels[i] = fill & 0xFFFFFF;
    surface->pixels = pixels;
    surface->width = width;
    surface->height = height;
    surface->stride = width;
    return 1;
}

void gdi_free_surface(GDI_SURFACE *surface)
{
    if (!surface)
        return;
    free(surface->pixels);
    // With the pointer cleared, freeing the same surface twice does no harm.
    surface->pixels = nullptr;
    surface->width = surface->height = surface->stride = 0;
}

BOOL gdi_write_png(const GDI_SURFACE *surface, const char *path)
{
    if (!surface || !surface->pixels || !path || surface->width <= 0 || surface->height <= 0)
        return 0;
    std::vector<uint8_t> rgb((size_t)surface->width * (size_t)surface->height * 3);
    for (int y = 0; y < surface->height; y++) {
        // The stride counts pixels, not bytes, and may differ from the width, whereas the RGB rows
        // are packed without gaps.
        const uint32_t *row = surface->pixels + (size_t)y * (size_t)surface->stride;
        uint8_t *out = &rgb[(size_t)y * (size_t)surface->width * 3];
        for (int x = 0; x < surface->width; x++) {
            // The pixel 0x112233 becomes the bytes 0x11, 0x22, 0x33.
            out[3 * x] = (uint8_t)(row[x] >> 16);
            out[3 * x + 1] = (uint8_t)(row[x] >> 8);
            out[3 * x + 2] = (uint8_t)row[x];
        }
    }
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)surface->width;
    image.height = (png_uint_32)surface->height;
    image.format = PNG_FORMAT_RGB;
    int ok = png_image_write_to_file(&image, path, 0, rgb.data(), 0, nullptr);
    png_image_free(&image);
    return ok ? 1 : 0;
}

BOOL gdi_read_png(const char *path, GDI_SURFACE *surface)
{
    if (!path || !surface)
        return 0;
    // Old pixels are dropped, not freed; a surface that still owns a buffer must be released
    // before this call.
    surface->pixels = nullptr;
    surface->width = surface->height = surface->stride = 0;
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path))
        return 0;
    // Set between the two read calls: libpng converts palette or grey files to this format, and
    // PNG_IMAGE_SIZE depends on it.
    image.format = PNG_FORMAT_RGB;
    if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
        png_image_free(&image);
        return 0;
    }
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return 0;
    }
    // png_image_finish_read has already released libpng's state, so this failure path needs no
    // png_image_free.
    if (!gdi_alloc_surface(surface, (int)image.width, (int)image.height, 0))
        return 0;
    for (size_t i = 0; i < (size_t)image.width * image.height; i++)
        surface->pixels[i] =
            ((uint32_t)rgb[3 * i] << 16) | ((uint32_t)rgb[3 * i + 1] << 8) | rgb[3 * i + 2];
    return 1;
}
