// Fonts: fontconfig (with our own configuration, never the user's) turns a face name into a
// font file, FreeType renders its glyphs monochrome, so text is crisp and the same pixels
// come out on every run. A realised font (file, size, weight, slant) is made once and keeps a
// cache of the glyphs of the 256 ANSI characters.
#include "platform/gdi/gdi_internal.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

struct gdi_font_face {
    std::string key;
    std::string family; // the face's own family name, as GetTextFaceA reports it
    FT_Face face;       // null when no font file could be found or opened
    int ppem;           // character height in pixels
    TEXTMETRICA metrics;
    int underline_offset;
    int strike_offset;
    int line_thickness;
    std::unique_ptr<gdi_glyph> glyphs[256];
};

namespace {

std::recursive_mutex font_mutex;
bool initialised;
FT_Library library;
FcConfig *config;
std::vector<gdi_font_face *> *faces; // allocated at the first font, freed at process exit

// The code points of the ANSI code page's bytes 0x80 to 0x9F; the rest map to themselves.
const uint16_t cp1252_high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

unsigned code_point(unsigned char ch)
{
    return ch >= 0x80 && ch < 0xA0 ? cp1252_high[ch - 0x80] : ch;
}

void add_font_files(FcConfig *c, const char *dir)
{
    DIR *d = opendir(dir);
    if (!d)
        return;
    std::vector<std::string> files;
    while (struct dirent *e = readdir(d)) {
        const char *dot = strrchr(e->d_name, '.');
        if (dot && (strcasecmp(dot, ".ttf") == 0 || strcasecmp(dot, ".otf") == 0))
            files.push_back(std::string(dir) + "/" + e->d_name);
    }
    closedir(d);
    // In name order, so that the font set is the same on every run.
    std::sort(files.begin(), files.end());
    for (const std::string &f : files)
        FcConfigAppFontAddFile(c, reinterpret_cast<const FcChar8 *>(f.c_str()));
}

FcConfig *load_config_file(const char *path)
{
    if (!path || !*path || access(path, R_OK) != 0)
        return nullptr;
    FcConfig *c = FcConfigCreate();
    if (!c)
        return nullptr;
    if (!FcConfigParseAndLoad(c, reinterpret_cast<const FcChar8 *>(path), FcTrue)) {
        FcConfigDestroy(c);
        return nullptr;
    }
    // The fonts of the configuration's directories are added one file at a time rather than
    // built as system fonts: that way fontconfig neither reads nor writes a cache, and needs
    // no writable cache directory.
    FcStrList *dirs = FcConfigGetFontDirs(c);
    if (dirs) {
        while (FcChar8 *dir = FcStrListNext(dirs))
            add_font_files(c, reinterpret_cast<const char *>(dir));
        FcStrListDone(dirs);
    }
    return c;
}

// Our fonts.conf: named by CORVANE_FONTS_CONF, else beside the platform library (the build
// puts it in fonts/ there), else in share/corvane/ of the installation.
FcConfig *load_config()
{
    FcConfig *c = load_config_file(getenv("CORVANE_FONTS_CONF"));
    if (c)
        return c;
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&gdi_font_realise), &info) && info.dli_fname) {
        char path[4096];
        snprintf(path, sizeof path, "%s", info.dli_fname);
        char *slash = strrchr(path, '/');
        if (slash) {
            snprintf(slash + 1, sizeof path - (size_t)(slash + 1 - path), "fonts/fonts.conf");
            c = load_config_file(path);
            if (c)
                return c;
            // Installed: the library in lib/corvane/, the file in share/corvane/.
            snprintf(slash + 1, sizeof path - (size_t)(slash + 1 - path),
                     "../../share/corvane/fonts.conf");
            c = load_config_file(path);
            if (c)
                return c;
        }
    }
    // Without the file: a configuration of our own over the Liberation fonts alone, so the
    // user's set-up is still never read.
    c = FcConfigCreate();
    if (c) {
        add_font_files(c, "/usr/share/fonts/truetype/liberation2");
        add_font_files(c, "/usr/share/fonts/truetype/liberation");
    }
    return c;
}

void initialise()
{
    if (initialised)
        return;
    initialised = true;
    if (FT_Init_FreeType(&library) != 0)
        library = nullptr;
    config = load_config();
}

// The generic family asked for by lfPitchAndFamily when no face is named.
const char *generic_family(const LOGFONTA *lf)
{
    int family = lf->lfPitchAndFamily & 0xF0;
    if ((lf->lfPitchAndFamily & 0x03) == FIXED_PITCH || family == FF_MODERN)
        return "monospace";
    if (family == FF_ROMAN)
        return "serif";
    return "sans-serif";
}

bool find_font_file(const LOGFONTA *lf, std::string *file, int *index)
{
    if (!config)
        return false;
    FcPattern *pattern = FcPatternCreate();
    if (!pattern)
        return false;
    const char *family = lf->lfFaceName[0] ? lf->lfFaceName : generic_family(lf);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT,
                        lf->lfWeight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, lf->lfItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern *match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return false;
    FcChar8 *path = nullptr;
    bool found = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
    if (found) {
        *file = reinterpret_cast<const char *>(path);
        if (FcPatternGetInteger(match, FC_INDEX, 0, index) != FcResultMatch)
            *index = 0;
    }
    FcPatternDestroy(match);
    return found;
}

int scale(long units, int ppem, int units_per_em)
{
    if (units_per_em <= 0)
        return 0;
    double v = (double)units * ppem / units_per_em;
    return (int)floor(v + 0.5);
}

// Metrics in the classic system's terms: ascent and descent from the font's Windows metrics,
// the cell height their sum, internal leading what the cell has above the em square.
void fill_metrics(gdi_font_face *f, const LOGFONTA *lf)
{
    TEXTMETRICA &tm = f->metrics;
    memset(&tm, 0, sizeof tm);
    FT_Face face = f->face;
    int ppem = f->ppem;
    int upem = face ? face->units_per_EM : 0;
    bool fixed = false;
    int family = FF_SWISS;
    if (face) {
        TT_OS2 *os2 = static_cast<TT_OS2 *>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        TT_HoriHeader *hhea = static_cast<TT_HoriHeader *>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
        long win_ascent = os2 ? os2->usWinAscent : face->ascender;
        long win_descent = os2 ? os2->usWinDescent : -face->descender;
        if (lf->lfHeight > 0 && win_ascent + win_descent > 0) {
            // A cell height was asked for: the cell is exactly that high.
            LONG height = lf->lfHeight > 1000 ? 1000 : lf->lfHeight;
            tm.tmAscent =
                (LONG)floor((double)win_ascent * height / (double)(win_ascent + win_descent) + 0.5);
            tm.tmDescent = height - tm.tmAscent;
        } else {
            tm.tmAscent = scale(win_ascent, ppem, upem);
            tm.tmDescent = scale(win_descent, ppem, upem);
        }
        long gap = 0;
        if (hhea)
            gap =
                hhea->Line_Gap - ((win_ascent + win_descent) - (hhea->Ascender - hhea->Descender));
        tm.tmExternalLeading = gap > 0 ? scale(gap, ppem, upem) : 0;
        tm.tmAveCharWidth = os2 && os2->xAvgCharWidth > 0
                                ? scale(os2->xAvgCharWidth, ppem, upem)
                                : scale(face->max_advance_width / 2, ppem, upem);
        tm.tmMaxCharWidth = scale(face->max_advance_width, ppem, upem);
        fixed = FT_IS_FIXED_WIDTH(face);
        if (fixed)
            family = FF_MODERN;
        else if (os2 && (os2->sFamilyClass >> 8) >= 1 && (os2->sFamilyClass >> 8) <= 7)
            family = FF_ROMAN;
        tm.tmWeight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? FW_BOLD : FW_NORMAL;
        tm.tmItalic = (face->style_flags & FT_STYLE_FLAG_ITALIC) ? 1 : 0;
        f->underline_offset = scale(-face->underline_position, ppem, upem);
        f->line_thickness = scale(face->underline_thickness, ppem, upem);
        f->strike_offset = os2 && os2->yStrikeoutPosition > 0
                               ? -scale(os2->yStrikeoutPosition, ppem, upem)
                               : -tm.tmAscent / 3;
    } else {
        // No font at all: keep the layout sane, text simply does not show.
        tm.tmAscent = ppem * 9 / 10;
        tm.tmDescent = ppem - tm.tmAscent + 1;
        tm.tmAveCharWidth = ppem / 2;
        tm.tmMaxCharWidth = ppem;
        tm.tmWeight = lf->lfWeight >= 600 ? FW_BOLD : FW_NORMAL;
        f->underline_offset = 1;
        f->line_thickness = 1;
        f->strike_offset = -tm.tmAscent / 3;
    }
    if (f->underline_offset < 1)
        f->underline_offset = 1;
    if (f->line_thickness < 1)
        f->line_thickness = 1;
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    tm.tmInternalLeading = tm.tmHeight - ppem > 0 ? tm.tmHeight - ppem : 0;
    tm.tmOverhang = 0;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = 30;
    tm.tmLastChar = (CHAR)255;
    tm.tmDefaultChar = 31;
    tm.tmBreakChar = 32;
    tm.tmUnderlined = lf->lfUnderline ? 1 : 0;
    tm.tmStruckOut = lf->lfStrikeOut ? 1 : 0;
    tm.tmPitchAndFamily =
        (BYTE)(family | TMPF_TRUETYPE | TMPF_VECTOR | (fixed ? 0 : TMPF_FIXED_PITCH));
    tm.tmCharSet = ANSI_CHARSET;
}

// The em size in pixels for lfHeight: negative is the character height, positive the cell
// height (ascent plus descent), 0 a 16-pixel cell like the system font's.
int pixel_size(FT_Face face, LONG height)
{
    if (height < 0)
        return height < -1000 ? 1000 : (int)-height;
    if (height == 0)
        height = 16;
    if (height > 1000)
        height = 1000;
    if (!face || face->units_per_EM == 0)
        return (int)height;
    TT_OS2 *os2 = static_cast<TT_OS2 *>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    long cell = os2 ? (long)os2->usWinAscent + os2->usWinDescent : face->ascender - face->descender;
    if (cell <= 0)
        return (int)height;
    int ppem = (int)floor((double)height * face->units_per_EM / (double)cell + 0.5);
    return ppem < 1 ? 1 : ppem;
}

} // namespace

// Gives the faces, FreeType and the font configuration back when the library goes away, so
// that leak checkers see a clean exit.
__attribute__((destructor)) static void release_fonts()
{
    std::lock_guard<std::recursive_mutex> guard(font_mutex);
    if (faces) {
        for (gdi_font_face *f : *faces) {
            if (f->face)
                FT_Done_Face(f->face);
            delete f;
        }
        delete faces;
        faces = nullptr;
    }
    if (library)
        FT_Done_FreeType(library);
    library = nullptr;
    if (config)
        FcConfigDestroy(config);
    config = nullptr;
}

void gdi_font_lock()
{
    font_mutex.lock();
}
void gdi_font_unlock()
{
    font_mutex.unlock();
}

gdi_font_face *gdi_font_realise(const LOGFONTA *lf)
{
    std::lock_guard<std::recursive_mutex> guard(font_mutex);
    initialise();
    std::string file;
    int index = 0;
    bool found = find_font_file(lf, &file, &index);
    char key[4200];
    snprintf(key, sizeof key, "%s|%d|%ld|%d", found ? file.c_str() : "", index, (long)lf->lfHeight,
             lf->lfWeight >= 600 ? 1 : 0);
    if (!faces)
        faces = new std::vector<gdi_font_face *>();
    for (gdi_font_face *f : *faces)
        if (f->key == key)
            return f;
    gdi_font_face *f = new gdi_font_face();
    f->key = key;
    f->face = nullptr;
    if (found && library && FT_New_Face(library, file.c_str(), index, &f->face) != 0)
        f->face = nullptr;
    f->ppem = pixel_size(f->face, lf->lfHeight);
    if (f->face && FT_Set_Pixel_Sizes(f->face, 0, (FT_UInt)f->ppem) != 0) {
        FT_Done_Face(f->face);
        f->face = nullptr;
    }
    if (f->face && f->face->family_name)
        f->family = f->face->family_name;
    fill_metrics(f, lf);
    faces->push_back(f);
    return f;
}

const gdi_glyph *gdi_font_glyph(gdi_font_face *f, unsigned char ch)
{
    std::lock_guard<std::recursive_mutex> guard(font_mutex);
    if (f->glyphs[ch])
        return f->glyphs[ch].get();
    auto g = std::make_unique<gdi_glyph>();
    g->left = g->top = g->width = g->rows = g->pitch = 0;
    g->advance = f->metrics.tmAveCharWidth;
    FT_Face face = f->face;
    if (face) {
        FT_UInt index = FT_Get_Char_Index(face, code_point(ch));
        // FreeType's own hinter, in its monochrome mode, snaps stems to whole pixels: one
        // pixel for regular faces and two for bold at dialog sizes, as bitmap system fonts
        // look. The fonts' bytecode gives uneven stems and touching letters in monochrome.
        if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_MONO | FT_LOAD_FORCE_AUTOHINT) == 0 &&
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) == 0) {
            FT_GlyphSlot slot = face->glyph;
            const FT_Bitmap &bm = slot->bitmap;
            // The hinted advance: with it every letter keeps at least one pixel of space,
            // as in bitmap system fonts. (The font's unhinted advances would make text about
            // a twentieth narrower, with letters touching at dialog sizes.)
            g->advance = (int)((slot->advance.x + 32) >> 6);
            if (bm.pixel_mode == FT_PIXEL_MODE_MONO && bm.width > 0 && bm.rows > 0) {
                g->left = slot->bitmap_left;
                g->top = slot->bitmap_top;
                g->width = (int)bm.width;
                g->rows = (int)bm.rows;
                g->pitch = (g->width + 7) / 8;
                g->bits.resize((size_t)g->pitch * (size_t)g->rows);
                int src_pitch = bm.pitch;
                for (int y = 0; y < g->rows; y++) {
                    const unsigned char *row =
                        src_pitch >= 0
                            ? bm.buffer + (size_t)y * src_pitch
                            : bm.buffer + (size_t)(g->rows - 1 - y) * (size_t)(-src_pitch);
                    memcpy(&g->bits[(size_t)y * g->pitch], row, (size_t)g->pitch);
                }
            }
        }
    }
    f->glyphs[ch] = std::move(g);
    return f->glyphs[ch].get();
}

void gdi_font_metrics(gdi_font_face *f, TEXTMETRICA *metrics)
{
    *metrics = f->metrics;
}

void gdi_font_decorations(gdi_font_face *f, int *underline_offset, int *strike_offset,
                          int *thickness)
{
    *underline_offset = f->underline_offset;
    *strike_offset = f->strike_offset;
    *thickness = f->line_thickness;
}

const char *gdi_font_family(gdi_font_face *f)
{
    return f->family.c_str();
}
