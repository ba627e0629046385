// The status window as an observer of the service: what the service tells becomes the requests
// of the window's two lists, sent from the telling thread (the service has left its locks by
// then). module_setup adds it and module_teardown removes it.
#pragma once

#include "ph/service_observer.h"
#include "platform/user/user.h"

// The status window: none until the status window is made (cpmi_create_dialog stores it).
void status_window_set(HWND window);
HWND status_window_get(void);

// Without a status window it sends nothing; while_waiting handles the messages other threads
// have sent to the waiter's windows and asks for short rounds while the window exists.
extern const service_observer status_window_observer;
