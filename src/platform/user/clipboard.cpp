// The clipboard: one owner, one open at a time, CF_TEXT as a global memory block. When the
// display has a desktop clipboard, text set here is handed to it, and text changed there is
// taken back when the clipboard is opened.
#include <stdlib.h>
#include <string.h>

#include "platform/user/clipboard.h"
#include "platform/user/user_internal.h"

namespace {
// Keeps a single text block and the open state for the whole process, both guarded by g_user_lock.
// A caller opens the clipboard, empties, sets or reads it, and closes it. Calls to the display are
// made outside the lock.
HWND g_owner = nullptr;
// Meaningful only while g_open is true; closing does not reset it.
DWORD g_open_thread = 0;
bool g_open = false;
HGLOBAL g_text = nullptr;

void free_data()
{
    if (g_text)
        GlobalFree(g_text);
    g_text = nullptr;
}

HGLOBAL copy_to_block(const char *text)
{
    // The block includes the terminating zero and belongs to the caller; null means the allocation
    // failed.
    size_t n = strlen(text);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, n + 1);
    if (!block)
        return nullptr;
    char *p = (char *)GlobalLock(block);
    memcpy(p, text, n + 1);
    GlobalUnlock(block);
    return block;
}
} // namespace

BOOL OpenClipboard(HWND owner)
{
    char *outside = nullptr;
    if (g_display && g_display->get_clipboard_text)
        outside = g_display->get_clipboard_text();
    user_guard guard(g_user_lock);
    // The thread that has it open may open it again, which replaces the owner. The outside text is
    // freed on this path too.
    if (g_open && g_open_thread != GetCurrentThreadId()) {
        free(outside);
        return FALSE;
    }
    g_open = true;
    g_open_thread = GetCurrentThreadId();
    g_owner = owner;
    if (outside) {
        // Outside text replaces the block held so far, even if the copy then fails and leaves
        // none.
        free_data();
        g_text = copy_to_block(outside);
        free(outside);
    }
    return TRUE;
}

BOOL CloseClipboard(void)
{
    user_guard guard(g_user_lock);
    if (!g_open) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    g_open = false;
    return TRUE;
}

BOOL EmptyClipboard(void)
{
    user_guard guard(g_user_lock);
    if (!g_open) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    free_data();
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data)
{
    std::string text;
    {
        user_guard guard(g_user_lock);
        if (!g_open) {
            SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
            return nullptr;
        }
        if (format != CF_TEXT && format != CF_OEMTEXT) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // Setting the same handle again must not free it, or g_text would hold a dead block.
        if (g_text && g_text != data)
            GlobalFree(g_text);
        g_text = data;
        if (data) {
            const char *p = (const char *)GlobalLock(data);
            SIZE_T size = GlobalSize(data);
            if (p) {
                // The length is bounded by the block size, so text without a terminating zero is
                // not read past its end.
                text.assign(p, strnlen(p, size));
                GlobalUnlock(data);
            }
        }
    }
    if (g_display && g_display->set_clipboard_text)
        g_display->set_clipboard_text(text.c_str());
    return data;
}

HANDLE GetClipboardData(UINT format)
{
    user_guard guard(g_user_lock);
    if (!g_open || (format != CF_TEXT && format != CF_OEMTEXT))
        return nullptr;
    // The block stays with the clipboard; the caller must not free it, and a later set or empty
    // call ends its life.
    return g_text;
}

HWND GetClipboardOwner(void)
{
    user_guard guard(g_user_lock);
    // The last window to open the clipboard, still reported after it is closed.
    return g_owner;
}
