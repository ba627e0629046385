// The configuration dialog CONFIG and its two smaller dialogs, CONFIG2E (one connection
// restriction) and CFGLOG (logging options).
//
// The dialogs edit the running module's settings in place: texts, time-out, port and interface
// change on Save, just before the section is written; the rules change at once on Add, Change
// and Remove; the log file and the transcript settings change on OK in CFGLOG. Cancel undoes
// nothing. Everything runs on the host's user-interface thread.
//
// Controls of CONFIG made when it opens, over the hidden placeholder 87 whose text is the
// column layout "title,width,flags;...":
//
//   frame 15 (Frame3DH, sunken border, no background)
//   +--------------------------------------------+
//   | header 150 (HEADCTRL_DH), 18 pixels high    |
//   +--------------------------------------------+
//   | list 100 (LDUwin): the rules, one row each  |
//   +--------------------------------------------+
#pragma once

#include "platform/user/user.h"
#include "support/item_list.h"

// Control ids of CONFIG.
enum {
    CONFIG_ADDRESSBOOK = 101,
    CONFIG_MOTD = 102,
    CONFIG_ADMINISTRATOR = 104,
    CONFIG_TIMEOUT = 105,
    CONFIG_PORT = 106,
    CONFIG_INTERFACE = 108,
    CONFIG_LOGGING = 109,
    CONFIG_ADD = 120,
    CONFIG_CHANGE = 121,
    CONFIG_REMOVE = 122,
    CONFIG_EDIT_MOTD = 190,
    CONFIG_HELP = 25,
    CONFIG_PLACEHOLDER = 87,
    CONFIG_LIST = 100,
    CONFIG_HEADER = 150,
    CONFIG_FRAME = 15,
    CONFIG_GENERAL_GROUP = 210,
    CONFIG_RULES_GROUP = 211,
};

// Control ids of CONFIG2E and CFGLOG.
enum {
    RULE_ADDRESS = 101,
    RULE_ALLOW = 102,
    RULE_REFUSE = 103,
    LOGGING_FILE = 101,
    LOGGING_DIRECTORY = 102,
    LOGGING_ENABLE = 103,
};

// Help topics the dialogs ask the host for (host_help command 512).
#define CONFIG_HELP_COMMAND 512
#define CONFIG_HELP_TOPIC 101
#define LOGGING_HELP_TOPIC 12

// Remembers the focus, runs CONFIG modally with chconfig_proc, owned by the host's dialog owner
// window, and gives the focus back. 1 after Save, 2 after Cancel (-1 when the dialog could not
// be made).
int config_dialog_run(void);

// The dialog procedure of CONFIG: initialisation, commands, and the list's LDU_SETUP request;
// 0 for every other message.
extern "C" __attribute__((visibility("default"))) INT_PTR CALLBACK chconfig_proc(HWND dialog,
                                                                                 UINT message,
                                                                                 WPARAM wparam,
                                                                                 LPARAM lparam);

// The callbacks of CONFIG2E and CFGLOG for std_dialog_run. The rule dialog keeps itself open
// (replies STDDLG_SPECIAL to OK) while its address is not a whole one; both show the help.
int rule_dialog_callback(HWND dialog, int event, int value);
int logging_dialog_callback(HWND dialog, int event, int value);

// Draws one rule: the address in column 0, a dot in column 1 (allow) or 2 (refuse). user_data
// is the configuration dialog, whose control 150 is the header.
int rule_row_draw(item_node *node, HDC dc, const RECT *row, int selected, LONG_PTR user_data);

// Puts a frame, a header and a list over the placeholder, the columns from the placeholder's
// text. Returns the list, or null when a control could not be made.
HWND create_list_with_header(HWND dialog, int placeholder_id, int list_id, int header_id,
                             int frame_id, int keep_background);

// Replaces a text setting (settings_text_id) with the control's text (at most 255 characters):
// an empty text makes the setting absent.
void replace_text_setting(HWND dialog, int control_id, int setting);

// 1 when text is an address of exactly four numbers from 0 to 255 between dots (blanks
// around it allowed), its numbers then in address; 0 otherwise.
int parse_rule_address(const char *text, unsigned char address[4]);
