// Until the windowing layer is in the platform library, the few window calls of the service
// resolve here; the platform library's own definitions take precedence once they exist.
#include "platform/user/user.h"

extern "C" {
__attribute__((weak, visibility("default"))) BOOL PeekMessageA(LPMSG, HWND, UINT, UINT, UINT) { return FALSE; }
__attribute__((weak, visibility("default"))) LRESULT SendDlgItemMessageA(HWND, int, UINT, WPARAM, LPARAM) { return 0; }
__attribute__((weak, visibility("default"))) BOOL SetDlgItemTextA(HWND, int, LPCSTR) { return FALSE; }
}
