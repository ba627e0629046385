/*
 * Keeps the settings format strings in a table of string resources and copies one out by id, cut
 * to fit the caller's buffer. The search stops at the entry with null data, so that entry must
 * stay last.
 */
#include "config/settings_strings.h"

#include <string.h>

// text must be a literal: sizeof then counts its characters and the terminator, 11 for "MOTD :
// %s\n".
#define SETTINGS_STRING(id, text) {RT_STRING, MAKEINTRESOURCEA(id), text, sizeof text}

const PLATFORM_RESOURCE settings_string_resources[] = {
    SETTINGS_STRING(IDS_SETTINGS_ADDRESSBOOK, "Addressbook : %s\n"),
    SETTINGS_STRING(IDS_SETTINGS_MOTD, "MOTD : %s\n"),
    SETTINGS_STRING(IDS_SETTINGS_LOGFILE, "Logfile : %s\n"),
    SETTINGS_STRING(IDS_SETTINGS_ADMINISTRATOR, "Administrator : %s\n"),
    SETTINGS_STRING(IDS_SETTINGS_TIMEOUT, "Timeout : %u\n"),
    SETTINGS_STRING(IDS_SETTINGS_PORT, "Port : %d\n"),
    SETTINGS_STRING(IDS_SETTINGS_REFUSE, "Refuse : %d.%d.%d.%d\n"),
    SETTINGS_STRING(IDS_SETTINGS_ALLOW, "Allow : %d.%d.%d.%d\n"),
    SETTINGS_STRING(IDS_SETTINGS_INTERFACE, "Interface : %s\n"),
    SETTINGS_STRING(IDS_SETTINGS_SESSION_LOGGING, "Session_logging : %s\n"),
    SETTINGS_STRING(IDS_SETTINGS_SESSION_LOGMODE, "Session_logmode : %d\n"),
    {nullptr, nullptr, nullptr, 0},
};

int settings_load_string(unsigned id, char *buffer, int size)
{
    if (!buffer || size < 1)
        return 0;
    // An unknown id thus leaves an empty string, not old buffer contents.
    buffer[0] = '\0';
    for (const PLATFORM_RESOURCE *entry = settings_string_resources; entry->data; entry++) {
        if ((UINT)(ULONG_PTR)entry->name != id)
            continue;
        const char *text = (const char *)entry->data;
        size_t length = strlen(text);
        // One byte is kept for the terminator: with size 8, "Port : %d\n" is cut to "Port : " and
        // 7 is returned.
        if (length > (size_t)(size - 1))
            length = (size_t)(size - 1);
        memcpy(buffer, text, length);
        buffer[length] = '\0';
        return (int)length;
    }
    return 0;
}
