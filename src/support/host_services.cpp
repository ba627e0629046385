/*
 * Keeps a private copy of the host's function table and wraps its entries in typed calls.
 * host_services_adopt fills the copy, host_services_drop releases it, and each wrapper fetches its
 * pointer through host_services_entry when called. With no table or a null entry the wrappers
 * return 0, so they may be called before adoption or after dropping.
 */
#include "support/host_services.h"

#include <stdio.h>

#include "support/tagged_alloc.h"

namespace {

unsigned char *host_services = nullptr;

} // namespace

void *host_services_entry(int position)
{
    // position is a byte offset into the table, not an index; memcpy reads the pointer without
    // relying on alignment.
    void *fn = nullptr;
    if (host_services)
        memcpy(&fn, host_services + position, sizeof fn);
    return fn;
}

int host_services_adopt(const void *table)
{
    // Allocation comes first, so a failure leaves the previous table in use.
    unsigned char *copy = (unsigned char *)ama_alloc(HOST_SERVICES_SIZE, AMA_TAG_HOST_SERVICES);
    if (!copy)
        return 0;
    memcpy(copy, table, HOST_SERVICES_SIZE);
    unsigned char *old = host_services;
    host_services = copy;
    ama_free(old);
    return 1;
}

void host_services_drop(void)
{
    unsigned char *old = host_services;
    host_services = nullptr;
    ama_free(old);
}

intptr_t host_value(int index)
{
    host_value_fn fn = (host_value_fn)host_services_entry(HOST_SERVICE_VALUE);
    return fn ? fn(index) : 0;
}

int host_update_section(const char *section, const char *path)
{
    host_update_section_fn fn =
        (host_update_section_fn)host_services_entry(HOST_SERVICE_UPDATE_SECTION);
    return fn ? fn(section, path) : 0;
}

int host_help(int command, int topic, int reserved)
{
    host_help_fn fn = (host_help_fn)host_services_entry(HOST_SERVICE_HELP);
    return fn ? fn(command, topic, reserved) : 0;
}

intptr_t host_stats_register(const char *display_name)
{
    host_stats_register_fn fn =
        (host_stats_register_fn)host_services_entry(HOST_SERVICE_STATS_REGISTER);
    return fn ? fn(display_name) : 0;
}

int host_counter_register(intptr_t stats, const char *name, int id, int a, int b, int c)
{
    host_counter_register_fn fn =
        (host_counter_register_fn)host_services_entry(HOST_SERVICE_COUNTER_REGISTER);
    return fn ? fn(stats, name, id, a, b, c) : 0;
}

int host_counter_add(intptr_t stats, int id, int amount)
{
    host_counter_add_fn fn = (host_counter_add_fn)host_services_entry(HOST_SERVICE_COUNTER_ADD);
    return fn ? fn(stats, id, amount) : 0;
}

int host_expand_path(char *out, const char *path)
{
    host_expand_path_fn fn = (host_expand_path_fn)host_services_entry(HOST_SERVICE_EXPAND_PATH);
    if (fn)
        return fn(out, path);
    // Without the host the path is copied unexpanded and cut to 127 characters; out must hold 128
    // bytes.
    snprintf(out, 128, "%s", path);
    return 0;
}
