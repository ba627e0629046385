// Records the messages the service sends to the status window's controls, with a stand-in
// window handle, so the tests need no windowing layer.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ph/window_send.h"

namespace window_recorder {

struct sent {
    int control;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};

inline std::vector<sent> messages;
inline std::mutex messages_lock; // several service threads may send at once

inline LRESULT record(HWND, int control, UINT message, WPARAM wparam, LPARAM lparam)
{
    std::lock_guard<std::mutex> hold(messages_lock);
    messages.push_back({control, message, wparam, lparam});
    return 0;
}

// Installs the recorder; with_window false leaves the status window absent.
inline void install(bool with_window)
{
    messages.clear();
    ph_set_control_sender(record);
    status_window_set(with_window ? (HWND)(uintptr_t)0x5000 : nullptr);
}

inline void remove()
{
    status_window_set(nullptr);
    ph_set_control_sender(nullptr);
    messages.clear();
}

} // namespace window_recorder
