// Graphics of the platform layer: device contexts over in-memory pixel surfaces, pens, brushes,
// fonts (fontconfig finds the file, FreeType renders it, monochrome), and the raster
// operations the module's windows use, under their Win32 names and meanings.
//
// A device context draws onto a GDI_SURFACE (32-bit 0x00RRGGBB pixels) with an origin (the
// surface position of logical 0,0) and a clip rectangle in surface coordinates. The windowing
// layer makes one for a window's client or whole area; tests make one over a small surface.
#pragma once

#include "platform/kernel/kernel.h"

typedef DWORD COLORREF; // 0x00BBGGRR, as RGB() builds it
#define RGB(r, g, b)                                                                               \
    ((COLORREF)(((BYTE)(r)) | (((DWORD)(BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)((c)&0xFF))
#define GetGValue(c) ((BYTE)(((c) >> 8) & 0xFF))
#define GetBValue(c) ((BYTE)(((c) >> 16) & 0xFF))
#define CLR_INVALID 0xFFFFFFFFu

typedef struct {
    LONG left, top, right, bottom;
} RECT, *LPRECT;
typedef const RECT *LPCRECT;
typedef struct {
    LONG x, y;
} POINT, *LPPOINT;
typedef struct {
    LONG cx, cy;
} SIZE, *LPSIZE;

typedef struct gdi_dc *HDC;
typedef struct gdi_object *HGDIOBJ;
typedef HGDIOBJ HPEN;
typedef HGDIOBJ HBRUSH;
typedef HGDIOBJ HFONT;
typedef HGDIOBJ HBITMAP;
typedef HGDIOBJ HRGN;

// ---- surfaces and device contexts --------------------------------------------------------
typedef struct {
    uint32_t *pixels; // 0x00RRGGBB
    int width;
    int height;
    int stride; // pixels per row
} GDI_SURFACE;
PLATFORM_API HDC gdi_create_dc(GDI_SURFACE *surface, int origin_x, int origin_y, const RECT *clip);
PLATFORM_API void gdi_delete_dc(HDC dc);
// Surface pixel <-> COLORREF.
PLATFORM_INTERNAL uint32_t gdi_pixel_from_color(COLORREF color);
PLATFORM_API COLORREF gdi_color_from_pixel(uint32_t pixel);

// ---- rectangles ---------------------------------------------------------------------------
PLATFORM_INTERNAL BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom);
PLATFORM_API BOOL SetRectEmpty(LPRECT rect);
PLATFORM_API BOOL OffsetRect(LPRECT rect, int dx, int dy);
PLATFORM_API BOOL InflateRect(LPRECT rect, int dx, int dy);
PLATFORM_API BOOL IntersectRect(LPRECT out, const RECT *a, const RECT *b);
PLATFORM_API BOOL UnionRect(LPRECT out, const RECT *a, const RECT *b);
PLATFORM_INTERNAL BOOL IsRectEmpty(const RECT *rect);
PLATFORM_API BOOL PtInRect(const RECT *rect, POINT point);
PLATFORM_API BOOL EqualRect(const RECT *a, const RECT *b);

// ---- objects ------------------------------------------------------------------------------
#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_NULL 5
// Width 0 or 1 is one pixel. PS_DOT draws every other pixel along the line (the pattern runs
// on through LineTo after LineTo and restarts at MoveToEx); in OPAQUE background mode the gaps
// are drawn in the background colour, through the same ROP2 mix.
PLATFORM_API HPEN CreatePen(int style, int width, COLORREF color);
PLATFORM_API HBRUSH CreateSolidBrush(COLORREF color);
PLATFORM_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object); // the previous object of its kind
// Stock objects are never deleted (the call still succeeds). An object still selected into a
// context, or kept by SaveDC, goes when the last of those lets it go. Stale handles are refused.
PLATFORM_API BOOL DeleteObject(HGDIOBJ object);
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define OEM_FIXED_FONT 10
#define ANSI_FIXED_FONT 11
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEVICE_DEFAULT_FONT 14
#define SYSTEM_FIXED_FONT 16
#define DEFAULT_GUI_FONT 17
PLATFORM_API HGDIOBJ GetStockObject(int index);

// Object descriptions, as GetObjectA fills them.
typedef struct {
    UINT lopnStyle;
    POINT lopnWidth; // x is the width
    COLORREF lopnColor;
} LOGPEN;
#define BS_SOLID 0
#define BS_NULL 1
#define BS_HOLLOW BS_NULL
#define BS_PATTERN 3
typedef struct {
    UINT lbStyle;
    COLORREF lbColor;
    ULONG_PTR lbHatch;
} LOGBRUSH;
typedef struct {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
} BITMAP;
// Fills buffer with the LOGPEN, LOGBRUSH, LOGFONTA or BITMAP of the object; returns the bytes
// written, or the size needed when buffer is null; 0 for a bad handle.
PLATFORM_API int GetObjectA(HGDIOBJ object, int size, LPVOID buffer);
#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_FONT 6
#define OBJ_BITMAP 7
PLATFORM_API DWORD GetObjectType(HGDIOBJ object);
PLATFORM_API HGDIOBJ GetCurrentObject(HDC dc, UINT type);
// Monochrome bitmaps (1 bit per pixel, rows padded to 16 bits) for pattern brushes: in a
// pattern brush a 0 bit takes the text colour of the device context and a 1 bit its
// background colour; the pattern repeats every 8 pixels from the device origin.
PLATFORM_API HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel,
                                  const void *bits);
PLATFORM_API HBRUSH CreatePatternBrush(HBITMAP bitmap);

// ---- fonts and text -----------------------------------------------------------------------
#define FW_NORMAL 400
#define FW_BOLD 700
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
// tmPitchAndFamily bits. As in the classic system, TMPF_FIXED_PITCH set means the font is
// NOT fixed pitch.
#define TMPF_FIXED_PITCH 0x01
#define TMPF_VECTOR 0x02
#define TMPF_TRUETYPE 0x04
typedef struct {
    LONG lfHeight; // < 0: character height in pixels; > 0: cell height
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[32];
} LOGFONTA;
// The face name goes through the library's own font configuration ("MS Sans Serif" is
// Liberation Sans, "Courier New" Liberation Mono, anything unknown Liberation Sans). Used:
// lfHeight, lfWeight (600 and up is bold), lfItalic, lfUnderline, lfStrikeOut, the face name,
// and lfPitchAndFamily when no face is named; lfWidth and the angles are not.
PLATFORM_API HFONT CreateFontIndirectA(const LOGFONTA *font);
PLATFORM_API HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight,
                               DWORD italic, DWORD underline, DWORD strike_out, DWORD charset,
                               DWORD out_precision, DWORD clip_precision, DWORD quality,
                               DWORD pitch_and_family, LPCSTR face);
typedef struct {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    CHAR tmFirstChar;
    CHAR tmLastChar;
    CHAR tmDefaultChar;
    CHAR tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
} TEXTMETRICA;
PLATFORM_API BOOL GetTextMetricsA(HDC dc, TEXTMETRICA *metrics);
// The family name of the font file that the selected font was matched to; with a null name
// the size needed, with the terminating zero.
PLATFORM_API int GetTextFaceA(HDC dc, int size, LPSTR name);
PLATFORM_API BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, LPSIZE size);
PLATFORM_API COLORREF SetTextColor(HDC dc, COLORREF color);
PLATFORM_API COLORREF SetBkColor(HDC dc, COLORREF color);
PLATFORM_API COLORREF GetTextColor(HDC dc);
PLATFORM_API COLORREF GetBkColor(HDC dc);
#define TRANSPARENT 1
#define OPAQUE 2
PLATFORM_API int SetBkMode(HDC dc, int mode);
#define TA_LEFT 0
#define TA_RIGHT 2
#define TA_CENTER 6
#define TA_TOP 0
#define TA_BOTTOM 8
#define TA_BASELINE 24
PLATFORM_API UINT SetTextAlign(HDC dc, UINT align);
#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004
// ETO_OPAQUE fills rect with the background colour (also with no text); ETO_CLIPPED keeps the
// text inside rect. In OPAQUE background mode the text cell (extent x cell height) is filled
// with the background colour too. (x, y) is placed by SetTextAlign; TA_UPDATECP is not kept.
PLATFORM_API BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT *rect, LPCSTR text,
                              UINT count, const INT *dx);
PLATFORM_API BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count);
// Advance widths of the characters first..last (bytes of the ANSI code page).
PLATFORM_API BOOL GetCharWidthA(HDC dc, UINT first, UINT last, INT *widths);

// ---- lines and shapes ---------------------------------------------------------------------
PLATFORM_API BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous);
PLATFORM_API BOOL LineTo(HDC dc, int x, int y); // the end point is not drawn
PLATFORM_API BOOL Polyline(HDC dc, const POINT *points, int count);
// Outline with the pen inside the box (right and bottom edges excluded), inside with the
// brush, both through the ROP2 mix. With the null pen the fill stops one pixel short of the
// right and bottom edges, as in the classic system.
PLATFORM_API BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
// Never leaves its box (right and bottom excluded); symmetric about the box's centre lines.
PLATFORM_API BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
// FillRect and FrameRect copy the brush (no ROP2). The brush may be a system colour index
// plus one, (HBRUSH)(COLOR_WINDOW + 1), as window classes give it.
PLATFORM_API int FillRect(HDC dc, const RECT *rect, HBRUSH brush);
PLATFORM_API int FrameRect(HDC dc, const RECT *rect, HBRUSH brush);
PLATFORM_API BOOL InvertRect(HDC dc, const RECT *rect);
PLATFORM_API BOOL DrawFocusRect(HDC dc, const RECT *rect); // XOR: twice leaves nothing
PLATFORM_API COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
PLATFORM_API COLORREF GetPixel(HDC dc, int x, int y);
#define R2_BLACK 1
#define R2_NOT 6
#define R2_XORPEN 7
#define R2_NOP 11
#define R2_COPYPEN 13
#define R2_WHITE 16
PLATFORM_API int SetROP2(HDC dc, int mode);
PLATFORM_API BOOL GetCurrentPositionEx(HDC dc, LPPOINT point);
// Raster operations of PatBlt (pattern P = the selected brush, destination D).
#define DSTINVERT 0x00550009u
#define PATCOPY 0x00F00021u
#define PATINVERT 0x005A0049u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u
PLATFORM_API BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
PLATFORM_API COLORREF GetNearestColor(HDC dc, COLORREF color);
// Scrolls the pixels of scroll (clipped to clip) by dx, dy; the uncovered part comes back in
// update (update_region is not supported and must be null).
PLATFORM_API BOOL ScrollDC(HDC dc, int dx, int dy, const RECT *scroll, const RECT *clip,
                           HRGN update_region, LPRECT update);
PLATFORM_API BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous);
// Region kinds returned by the clipping calls.
#ifndef ERROR
#define ERROR 0
#endif
#define NULLREGION 1
#define SIMPLEREGION 2
PLATFORM_API int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
PLATFORM_API int GetClipBox(HDC dc, LPRECT rect); // logical coordinates
PLATFORM_API int SaveDC(HDC dc);
PLATFORM_API BOOL RestoreDC(HDC dc, int saved);

// ---- the fixed classic palette and metrics --------------------------------------------------
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
PLATFORM_API DWORD GetSysColor(int index);
PLATFORM_API HBRUSH GetSysColorBrush(int index);

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CYVTHUMB 9
#define SM_CXHTHUMB 10
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_CYMENU 15
#define SM_CYVSCROLL 20
#define SM_CXHSCROLL 21
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_MOUSEPRESENT 19
#define SM_SWAPBUTTON 23
#define SM_CXMIN 28
#define SM_CYMIN 29
#define SM_CXSIZE 30
#define SM_CYSIZE 31
#define SM_CXMINTRACK 34
#define SM_CYMINTRACK 35
#define SM_CXEDGE 45
#define SM_CYEDGE 46
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SM_CYSMCAPTION 51
#define SM_CXDRAG 68
#define SM_CYDRAG 69
#define SM_CXFOCUSBORDER 83
#define SM_CYFOCUSBORDER 84
#define SM_CXFIXEDFRAME SM_CXDLGFRAME
#define SM_CYFIXEDFRAME SM_CYDLGFRAME
#define SM_CXSIZEFRAME SM_CXFRAME
#define SM_CYSIZEFRAME SM_CYFRAME
PLATFORM_API int GetSystemMetrics(int index);
// The display backend tells the metrics table the screen size (default 1024 x 768).
PLATFORM_API void gdi_set_screen_size(int width, int height);

// ---- surfaces in memory and PNG files -----------------------------------------------------
// A surface of width x height pixels, filled with fill (0x00RRGGBB); gdi_free_surface releases
// the pixels. Both return or take surfaces whose stride is their width.
PLATFORM_API BOOL gdi_alloc_surface(GDI_SURFACE *surface, int width, int height, uint32_t fill);
PLATFORM_API void gdi_free_surface(GDI_SURFACE *surface);
// Writes the surface as an 8-bit RGB PNG file.
PLATFORM_API BOOL gdi_write_png(const GDI_SURFACE *surface, const char *path);
// Reads a PNG file into a new surface (gdi_free_surface releases it); alpha is dropped.
PLATFORM_API BOOL gdi_read_png(const char *path, GDI_SURFACE *surface);
