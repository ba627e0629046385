// A stand-in host for the settings, status and query tests: a host table whose settings
// directory the test chooses, whose section update keeps the lines it was given, and whose path
// expansion passes paths through; plus a snapshot of the status lines.
#pragma once

#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "../../support/test_util.h"
#include "ph/status_lines.h"
#include "support/host_services.h"

namespace host_fixture {

inline std::string settings_directory;
inline std::string updated_section;
inline std::string updated_lines;
inline int update_calls = 0;
inline int update_result = 1; // what the section update answers

inline intptr_t host_value_stub(int index)
{
    return index == HOST_VALUE_SETTINGS_DIRECTORY ? (intptr_t)settings_directory.c_str() : 0;
}

inline int host_update_section_stub(const char *section, const char *path)
{
    update_calls++;
    updated_section = section;
    updated_lines = test_util::read_file(path);
    return update_result;
}

// The module's three counters (3000 connections, 3001 queries, 3002 refused), as added.
inline std::atomic<long> counted[3];

inline int host_counter_add_stub(intptr_t, int id, int amount)
{
    if (id >= 3000 && id <= 3002)
        counted[id - 3000] += amount;
    return 0;
}

// Passes the path through; like the host, cuts it to 127 characters and then reports 0.
inline int host_expand_path_stub(char *out, const char *path)
{
    return snprintf(out, 128, "%s", path) < 128;
}

// Installs the table with the given settings directory.
inline void install(const std::string &directory)
{
    settings_directory = directory;
    updated_section.clear();
    updated_lines.clear();
    update_calls = 0;
    update_result = 1;
    unsigned char table[HOST_SERVICES_SIZE] = {};
    host_services_put(table, HOST_SERVICE_VALUE, (void *)host_value_stub);
    host_services_put(table, HOST_SERVICE_UPDATE_SECTION, (void *)host_update_section_stub);
    host_services_put(table, HOST_SERVICE_EXPAND_PATH, (void *)host_expand_path_stub);
    host_services_put(table, HOST_SERVICE_COUNTER_ADD, (void *)host_counter_add_stub);
    for (std::atomic<long> &count : counted)
        count = 0;
    host_services_adopt(table);
}

inline std::vector<std::string> status_snapshot()
{
    std::vector<std::string> lines;
    status_lines_enter();
    for (item_node *node = status_lines.first; node; node = node->next)
        lines.push_back((const char *)node->data);
    status_lines_leave();
    return lines;
}

inline std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += "[" + line + "]";
    return text;
}

} // namespace host_fixture
