// Message boxes: modal dialogs with a text, a caption and standard buttons.
#pragma once

#include "platform/user/user_types.h"

#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON2 0x00000100u
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_SETFOREGROUND 0x00010000u
// A modal dialog with the text, the caption and the buttons. Every box shown is also reported
// to the hook (tests and the host's console see it); a hook result other than 0 answers the
// box without showing it.
PLATFORM_API int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
typedef int (*platform_message_box_hook)(HWND owner, const char *text, const char *caption,
                                         UINT type, void *context);
PLATFORM_API void platform_set_message_box_hook(platform_message_box_hook hook, void *context);
