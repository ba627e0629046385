// A dialog with every standard control, for the tests that drive it by input.
#pragma once

#include <string>
#include <vector>

#include "platform/user/user.h"

enum {
    ID_NAME = 101,
    ID_NOTES = 102,
    ID_LOGGING = 103,
    ID_ALLOW = 104,
    ID_REFUSE = 105,
    ID_LEVEL = 106,
    ID_WHITE = 107,
    ID_APPLY = 110,
};

struct test_dialog_log {
    std::vector<std::pair<int, int>> commands; // id, notification
    std::vector<int> scroll_codes;             // WM_VSCROLL
    std::vector<int> hscroll_codes;            // WM_HSCROLL
    int changes[200] = {};
    INT_PTR ended = -1;
    void clear() { *this = test_dialog_log(); }
    int count(int id, int code) const
    {
        int n = 0;
        for (auto &c : commands)
            n += c.first == id && c.second == code;
        return n;
    }
};
extern test_dialog_log g_dialog_log;
extern const DIALOG_TEMPLATE k_test_dialog;
INT_PTR CALLBACK test_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
