#include "module/window_classes.h"

#include "controls/header_control.h"
#include "controls/list_control.h"
#include "dialogs/config_dialog.h"
#include "module/status_window.h"
#include "module/status_window_observer.h"
#include "resources/module_resources.h"

#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))
// The frame title: string 1, at most this many characters.
#define FRAME_TITLE_MAX 79

int register_module_classes(HINSTANCE instance)
{
    if (!status_window_register(instance)) {
        MessageBoxA(nullptr, "Dialog registration failed.", MODULE_CAPTION, MB_OK);
        return 0;
    }
    if (!list_register_classes(instance)) {
        MessageBoxA(nullptr, "ListDU registration failed.", MODULE_CAPTION, MB_OK);
        return 0;
    }
    return header_register_class(instance) != 0;
}

void unregister_module_classes(HINSTANCE instance)
{
    static const char *const names[] = {STATUS_WINDOW_CLASS, "LDUwin", "Frame3DH", "HEADCTRL_DH"};
    for (const char *name : names)
        UnregisterClassA(name, instance);
}

MODULE_EXPORT void *_cpmi_create_dialog(void *frame_handle)
{
    HWND frame = (HWND)frame_handle;
    char title[FRAME_TITLE_MAX + 1];
    if (module_load_string(MODULE_STRING_TITLE, title, sizeof title) > 0)
        SetWindowTextA(frame, title);
    // status_window_set gets the result even when it is null. Failure to make the lists does not
    // change the handle returned.
    HWND window = status_window_create(frame);
    status_window_set(window);
    if (window)
        status_window_create_lists(window);
    return window;
}

MODULE_EXPORT int _cpmi_config(void)
{
    return config_dialog_run();
}
