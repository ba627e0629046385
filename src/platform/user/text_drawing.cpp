// Formatted text for controls and captions: alignment, word wrapping and the '&' prefix that
// underlines a mnemonic.
#include <string.h>
#include <string>

#include "platform/user/text_drawing.h"
#include "platform/user/user_internal.h"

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
        if (text[i] == '&' && i + 1 < count) {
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
    ExtTextOutA(dc, x, y, clipped ? ETO_CLIPPED : 0, &clip, line.c_str(), (UINT)line.size(), nullptr);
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
    // Break into lines: at line breaks, and at spaces with DT_WORDBREAK.
    struct line {
        std::string text;
        int underline;
    };
    std::vector<line> lines;
    int width = rect->right - rect->left;
    size_t pos = 0;
    while (pos <= plain.size()) {
        size_t end = (format & DT_SINGLELINE) ? plain.size() : plain.find('\n', pos);
        if (end == std::string::npos)
            end = plain.size();
        std::string para = plain.substr(pos, end - pos);
        if (!para.empty() && para.back() == '\r')
            para.pop_back();
        int para_start = (int)pos;
        if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE)) {
            size_t start = 0;
            while (start < para.size() || (start == 0 && para.empty())) {
                size_t best = std::string::npos, i = start;
                while (i <= para.size()) {
                    size_t next = para.find(' ', i);
                    if (next == std::string::npos)
                        next = para.size();
                    SIZE sz;
                    GetTextExtentPoint32A(dc, para.c_str() + start, (int)(next - start), &sz);
                    if (sz.cx > width && best != std::string::npos)
                        break;
                    best = next;
                    if (next >= para.size())
                        break;
                    i = next + 1;
                }
                if (best == std::string::npos)
                    best = para.size();
                int u = underline - para_start - (int)start;
                lines.push_back({para.substr(start, best - start), (u >= 0 && u < (int)(best - start)) ? u : -1});
                start = best + 1;
                if (para.empty())
                    break;
            }
        } else {
            int u = underline - para_start;
            lines.push_back({para, (u >= 0 && u < (int)para.size()) ? u : -1});
        }
        if (end >= plain.size())
            break;
        pos = end + 1;
    }
    int total = (int)lines.size() * line_height;
    if (format & DT_CALCRECT) {
        int widest = 0;
        for (auto &l : lines) {
            SIZE sz;
            GetTextExtentPoint32A(dc, l.text.c_str(), (int)l.text.size(), &sz);
            widest = std::max<int>(widest, sz.cx);
        }
        rect->right = rect->left + widest;
        rect->bottom = rect->top + total;
        return total;
    }
    int y = rect->top;
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            y = rect->top + (rect->bottom - rect->top - line_height) / 2;
        else if (format & DT_BOTTOM)
            y = rect->bottom - line_height;
    }
    UINT old_align = SetTextAlign(dc, TA_LEFT | TA_TOP);
    for (auto &l : lines) {
        SIZE sz;
        GetTextExtentPoint32A(dc, l.text.c_str(), (int)l.text.size(), &sz);
        int x = rect->left;
        if (format & DT_CENTER)
            x = rect->left + (width - sz.cx) / 2;
        else if (format & DT_RIGHT)
            x = rect->right - sz.cx;
        draw_line_text(dc, l.text, l.underline, x, y, *rect, !(format & DT_NOCLIP));
        y += line_height;
    }
    SetTextAlign(dc, old_align);
    return total;
}

void draw_text_with_mnemonic(HDC dc, LPCSTR text, RECT rect, UINT format, bool enabled)
{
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
