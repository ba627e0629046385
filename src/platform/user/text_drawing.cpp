// Formatted text for controls and captions: alignment, word wrapping and the '&' prefix that
// underlines a mnemonic.
#include <string.h>
#include <string>
#include <vector>

#include "platform/user/text_drawing.h"
#include "platform/user/user_internal.h"

// Lays out and draws text in three steps: the "&" marks are stripped and the underlined
// character's index noted, the plain text is broken into lines, and each line is aligned and
// drawn. DrawTextA runs these steps, and draw_text_with_mnemonic wraps it for controls, adding the
// disabled look. The underline travels as an index into the plain text and is converted to an
// index within its line when lines are made. mnemonic_of works apart from drawing, on the raw
// text: it returns the character after the first single "&", or 0 if there is none.
char mnemonic_of(const char *text)
{
    for (const char *p = text; p && *p; p++) {
        if (*p == '&') {
            if (p[1] == '&') {
                p++;
                continue;
            }
            return p[1];
        }
    }
    return 0;
}

// Text without the "&" marks, and where the underlined character is.
static std::string strip_prefix(const char *text, int count, int *underline)
{
    std::string out;
    *underline = -1;
    for (int i = 0; i < count; i++) {
        // A mark and the character after it are taken together: "R&&D" becomes "R&D" with no
        // underline, and "a&bc" becomes "abc" with underline 1. An "&" at the very end has nothing
        // to mark and is kept as text.
        if (text[i] == '&' && i + 1 < count) {
            // The size before the append is the index the marked character is about to get.
            if (text[i + 1] != '&')
                *underline = (int)out.size();
            i++;
        }
        out += text[i];
    }
    return out;
}

static void draw_line_text(HDC dc, const std::string &line, int underline, int x, int y,
                           const RECT &clip, bool clipped)
{
    ExtTextOutA(dc, x, y, clipped ? ETO_CLIPPED : 0, &clip, line.c_str(), (UINT)line.size(),
                nullptr);
    if (underline >= 0 && underline < (int)line.size()) {
        SIZE before, ch;
        TEXTMETRICA tm;
        GetTextMetricsA(dc, &tm);
        GetTextExtentPoint32A(dc, line.c_str(), underline, &before);
        GetTextExtentPoint32A(dc, line.c_str() + underline, 1, &ch);
        int uy = y + tm.tmAscent + 1;
        if (uy >= clip.bottom && clipped)
            uy = clip.bottom - 1;
        hline(dc, x + before.cx, x + before.cx + ch.cx, uy, GetTextColor(dc));
    }
}

namespace {
// One line to draw, with the index of its underlined character (-1 for none).
struct text_line {
    std::string text;
    int underline;
};

// Turns an index into the whole text into one within a line: underline 7 in a line that starts at
// 5 with length 4 gives 2. An index outside the line, or -1, gives -1.
int underline_within(int underline, int start, size_t length)
{
    int u = underline - start;
    return u >= 0 && u < (int)length ? u : -1;
}

// Breaks a paragraph at spaces so that each line fits the width; a word wider than the
// width gets a line of its own. para_start is where it begins in the text, for the underline.
void wrap_paragraph(HDC dc, const std::string &para, int para_start, int underline, int width,
                    std::vector<text_line> &lines)
{
    size_t start = 0;
    // The second condition lets an empty paragraph through once, so a blank line still takes up
    // its height.
    while (start < para.size() || (start == 0 && para.empty())) {
        size_t best = std::string::npos, i = start;
        while (i <= para.size()) {
            size_t next = para.find(' ', i);
            if (next == std::string::npos)
                next = para.size();
            SIZE sz;
            GetTextExtentPoint32A(dc, para.c_str() + start, (int)(next - start), &sz);
            // Each pass tries one more word, measured from the line's start. The first is accepted
            // at any width, which guarantees progress. If "one two" fits but "one two three" does
            // not, best stays 7 and the next line starts at 8.
            if (sz.cx > width && best != std::string::npos)
                break;
            best = next;
            if (next >= para.size())
                break;
            i = next + 1;
        }
        if (best == std::string::npos)
            best = para.size();
        lines.push_back({para.substr(start, best - start),
                         underline_within(underline, para_start + (int)start, best - start)});
        // Skips the space at the break; further spaces after it would begin the next line.
        start = best + 1;
        if (para.empty())
            break;
    }
}

// The lines of the text: at line breaks (CR LF or LF), and at spaces with DT_WORDBREAK.
std::vector<text_line> break_lines(HDC dc, const std::string &plain, int underline, UINT format,
                                   int width)
{
    std::vector<text_line> lines;
    size_t pos = 0;
    // With <= a final line break yields one more, empty line: "a\n" gives two lines, and empty
    // text gives one.
    while (pos <= plain.size()) {
        size_t end = (format & DT_SINGLELINE) ? plain.size() : plain.find('\n', pos);
        if (end == std::string::npos)
            end = plain.size();
        std::string para = plain.substr(pos, end - pos);
        // Dropping the CR shortens only this copy; pos still counts in the full text, so the
        // underline index stays right.
        if (!para.empty() && para.back() == '\r')
            para.pop_back();
        if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE))
            wrap_paragraph(dc, para, (int)pos, underline, width, lines);
        else
            lines.push_back({para, underline_within(underline, (int)pos, para.size())});
        if (end >= plain.size())
            break;
        pos = end + 1;
    }
    return lines;
}

int text_width(HDC dc, const std::string &text)
{
    SIZE sz;
    GetTextExtentPoint32A(dc, text.c_str(), (int)text.size(), &sz);
    return sz.cx;
}

void draw_lines(HDC dc, const std::vector<text_line> &lines, const RECT &rect, UINT format,
                int line_height)
{
    int y = rect.top;
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            y = rect.top + (rect.bottom - rect.top - line_height) / 2;
        else if (format & DT_BOTTOM)
            y = rect.bottom - line_height;
    }
    // The positions below are top-left corners, so the caller's alignment is set aside and
    // restored afterwards.
    UINT old_align = SetTextAlign(dc, TA_LEFT | TA_TOP);
    for (const text_line &l : lines) {
        int w = text_width(dc, l.text);
        int x = rect.left;
        // A line wider than the rectangle sticks out evenly on both sides: 120 in 100 starts at
        // -10.
        if (format & DT_CENTER)
            x = rect.left + (rect.right - rect.left - w) / 2;
        else if (format & DT_RIGHT)
            x = rect.right - w;
        draw_line_text(dc, l.text, l.underline, x, y, rect, !(format & DT_NOCLIP));
        y += line_height;
    }
    SetTextAlign(dc, old_align);
}
} // namespace

int DrawTextA(HDC dc, LPCSTR text, int count, LPRECT rect, UINT format)
{
    if (!text || !rect)
        return 0;
    if (count < 0)
        count = (int)strlen(text);
    int underline = -1;
    std::string plain = (format & DT_NOPREFIX) ? std::string(text, (size_t)count)
                                               : strip_prefix(text, count, &underline);
    TEXTMETRICA tm;
    GetTextMetricsA(dc, &tm);
    int line_height = tm.tmHeight + tm.tmExternalLeading;
    std::vector<text_line> lines =
        break_lines(dc, plain, underline, format, rect->right - rect->left);
    int total = (int)lines.size() * line_height;
    if (format & DT_CALCRECT) {
        int widest = 0;
        for (const text_line &l : lines)
            widest = std::max(widest, text_width(dc, l.text));
        rect->right = rect->left + widest;
        rect->bottom = rect->top + total;
        return total;
    }
    draw_lines(dc, lines, *rect, format, line_height);
    return total;
}

void draw_text_with_mnemonic(HDC dc, LPCSTR text, RECT rect, UINT format, bool enabled)
{
    // An opaque background would paint over the control's fill and, when disabled, let the grey
    // copy wipe out the white one.
    int old_mode = SetBkMode(dc, TRANSPARENT);
    if (enabled) {
        DrawTextA(dc, text, -1, &rect, format);
    } else {
        // The classic engraved look: a white copy one pixel down and right, then grey.
        COLORREF old = SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
        RECT r = rect;
        OffsetRect(&r, 1, 1);
        DrawTextA(dc, text, -1, &r, format);
        SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
        DrawTextA(dc, text, -1, &rect, format);
        SetTextColor(dc, old);
    }
    SetBkMode(dc, old_mode);
}
