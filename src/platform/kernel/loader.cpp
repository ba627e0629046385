// The library loader: shared objects with an entry routine, an ordinal table and resources.
//
// dlopen counts references itself, but the entry routine must see process attach only on the
// first load and process detach only on the last release, so the loader keeps its own registry:
// one record per library, holding exactly one dlopen reference.
#include "platform/kernel/internal.h"

#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <mutex>

using namespace kernel_internal;

struct platform_module {
    void *library;        // the dlopen handle
    struct link_map *map; // the library's own entry in the link map
    int references;
    PLATFORM_DLL_ENTRY entry;
    const PLATFORM_ORDINAL_EXPORT *ordinals;
    const PLATFORM_RESOURCE *resources;
    char path[PATH_MAX];
    platform_module *next;
};

namespace {

// Loading and freeing take turns under this lock, held while an entry routine runs; it is
// recursive, like the system loader's, because an entry routine may load other libraries.
std::recursive_mutex &loader_lock()
{
    static std::recursive_mutex lock;
    return lock;
}

// Guards the registry itself. Look-ups (GetProcAddress, resources) take only this one, so a
// thread that an entry routine waits for can still use them.
std::mutex &registry_lock()
{
    static std::mutex lock;
    return lock;
}

platform_module *loaded_modules = nullptr;
platform_module program_module = {};
const PLATFORM_RESOURCE *program_resources_override = nullptr;
thread_local char load_error[512];

// dlsym on a handle also searches the library's dependencies; only a symbol defined by the
// library itself counts as its own.
void *own_symbol(const platform_module *module, const char *name)
{
    dlerror();
    void *address = dlsym(module->library, name);
    if (!address)
        return nullptr;
    Dl_info info;
    struct link_map *owner = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void **>(&owner), RTLD_DL_LINKMAP) ||
        owner != module->map)
        return nullptr;
    return address;
}

void read_exports(platform_module *module)
{
    module->entry = reinterpret_cast<PLATFORM_DLL_ENTRY>(own_symbol(module, "DllMain"));
    module->ordinals = static_cast<const PLATFORM_ORDINAL_EXPORT *>(
        own_symbol(module, "platform_ordinal_exports"));
    module->resources =
        static_cast<const PLATFORM_RESOURCE *>(own_symbol(module, "platform_resources"));
}

// The program itself, described when this library is loaded: done lazily, the dlopen it needs
// could wait for a load whose constructors are waiting for the registry.
__attribute__((constructor)) void describe_program()
{
    program_module.library = dlopen(nullptr, RTLD_NOW);
    if (program_module.library &&
        dlinfo(program_module.library, RTLD_DI_LINKMAP, &program_module.map) != 0)
        program_module.map = nullptr;
    program_module.references = 1;
    ssize_t length =
        readlink("/proc/self/exe", program_module.path, sizeof program_module.path - 1);
    program_module.path[length > 0 ? length : 0] = '\0';
    if (program_module.library && program_module.map)
        read_exports(&program_module);
    program_module.entry = nullptr; // the program has no entry routine for this loader to call
}

platform_module *program()
{
    return &program_module;
}

// The record of a handle, null for a handle the loader did not give out. Null is the program.
platform_module *find_module(HMODULE handle)
{
    if (!handle)
        return program();
    if (handle == &program_module)
        return program();
    for (platform_module *m = loaded_modules; m; m = m->next)
        if (m == handle)
            return m;
    return nullptr;
}

void unregister(platform_module *module)
{
    for (platform_module **link = &loaded_modules; *link; link = &(*link)->next) {
        if (*link == module) {
            *link = module->next;
            return;
        }
    }
}

const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The places Windows looks for a library named without a directory, before the system
// loader's own search: the program's folder, the system and Windows directories, the current
// directory.
bool find_beside(const char *name, char *out, size_t size)
{
    char directories[4][PATH_MAX];
    int count = 0;
    ssize_t length = readlink("/proc/self/exe", directories[count], sizeof directories[count] - 1);
    if (length > 0) {
        directories[count][length] = '\0';
        if (char *slash = strrchr(directories[count], '/')) {
            *slash = '\0';
            count++;
        }
    }
    if (GetSystemDirectoryA(directories[count], PATH_MAX) - 1u < PATH_MAX - 1u)
        count++;
    if (GetWindowsDirectoryA(directories[count], PATH_MAX) - 1u < PATH_MAX - 1u)
        count++;
    if (getcwd(directories[count], PATH_MAX))
        count++;
    for (int i = 0; i < count; i++) {
        if (snprintf(out, size, "%s/%s", directories[i], name) < (int)size &&
            access(out, F_OK) == 0)
            return true;
    }
    return false;
}

} // namespace

const char *platform_load_error(void)
{
    return load_error;
}

void platform_set_program_resources(const PLATFORM_RESOURCE *table)
{
    std::lock_guard<std::mutex> guard(registry_lock());
    program_resources_override = table;
}

const PLATFORM_RESOURCE *kernel_internal::module_resources(HMODULE handle)
{
    std::lock_guard<std::mutex> guard(registry_lock());
    platform_module *module = find_module(handle);
    if (!module)
        return nullptr;
    if (module == &program_module && program_resources_override)
        return program_resources_override;
    return module->resources;
}

HMODULE LoadLibraryA(LPCSTR path)
{
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    native_path native(path);
    if (!native.c_str()[0]) { // dlopen would take the empty name for the program
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    char found[PATH_MAX];
    const char *file = native.c_str();
    if (!strchr(file, '/') && find_beside(file, found, sizeof found))
        file = found;
    std::lock_guard<std::recursive_mutex> guard(loader_lock());
    void *library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *why = dlerror();
        snprintf(load_error, sizeof load_error, "%s", why ? why : "cannot load");
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    load_error[0] = '\0';
    {
        std::lock_guard<std::mutex> registry(registry_lock());
        for (platform_module *m = loaded_modules; m; m = m->next) {
            if (m->library == library) {
                dlclose(library); // the record keeps its own single reference
                m->references++;
                return m;
            }
        }
    }
    platform_module *module = static_cast<platform_module *>(calloc(1, sizeof(platform_module)));
    if (!module) {
        dlclose(library);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    module->library = library;
    if (dlinfo(library, RTLD_DI_LINKMAP, &module->map) != 0 || !module->map) {
        snprintf(load_error, sizeof load_error, "%s", "no link map");
        dlclose(library);
        free(module);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    const char *name =
        module->map->l_name && *module->map->l_name ? module->map->l_name : native.c_str();
    if (!realpath(name, module->path))
        snprintf(module->path, sizeof module->path, "%s", name);
    module->references = 1;
    read_exports(module);
    {
        std::lock_guard<std::mutex> registry(registry_lock());
        module->next = loaded_modules;
        loaded_modules = module;
    }
    // Registered first, so that the entry routine can already find its own resources.
    if (module->entry && !module->entry(module, DLL_PROCESS_ATTACH, nullptr)) {
        {
            std::lock_guard<std::mutex> registry(registry_lock());
            unregister(module);
        }
        dlclose(library);
        free(module);
        snprintf(load_error, sizeof load_error, "%s", "the library's entry routine failed");
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    return module;
}

BOOL FreeLibrary(HMODULE handle)
{
    std::lock_guard<std::recursive_mutex> guard(loader_lock());
    platform_module *module;
    {
        std::lock_guard<std::mutex> registry(registry_lock());
        module = handle ? find_module(handle) : nullptr;
        if (!module) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (module == &program_module || --module->references > 0)
            return TRUE;
    }
    if (module->entry)
        module->entry(module, DLL_PROCESS_DETACH, nullptr);
    {
        std::lock_guard<std::mutex> registry(registry_lock());
        unregister(module);
    }
    dlclose(module->library);
    free(module);
    return TRUE;
}

BOOL platform_pin_module(HMODULE handle)
{
    std::lock_guard<std::mutex> guard(registry_lock());
    platform_module *module = handle ? find_module(handle) : nullptr;
    if (!module || module == &program_module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return module != nullptr;
    }
    // A reference of its own, never given back, on an image the system will not unmap.
    if (!dlopen(module->path, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR name)
{
    std::lock_guard<std::mutex> guard(registry_lock());
    platform_module *module = find_module(handle);
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!name) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (IS_INTRESOURCE(name)) {
        WORD ordinal = (WORD)(ULONG_PTR)name;
        for (const PLATFORM_ORDINAL_EXPORT *e = module->ordinals; ordinal && e && e->ordinal; e++)
            if (e->ordinal == ordinal)
                return e->proc;
    } else {
        if (void *address = own_symbol(module, name))
            return reinterpret_cast<FARPROC>(address);
        // An entry of the ordinal table may carry a name without being a dynamic symbol.
        for (const PLATFORM_ORDINAL_EXPORT *e = module->ordinals; e && e->ordinal; e++)
            if (e->name && strcmp(e->name, name) == 0)
                return e->proc;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

DWORD GetModuleFileNameA(HMODULE handle, LPSTR buffer, DWORD size)
{
    char path[PATH_MAX];
    {
        std::lock_guard<std::mutex> guard(registry_lock());
        platform_module *module = find_module(handle);
        if (!module) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        snprintf(path, sizeof path, "%s", module->path);
    }
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    size_t length = strlen(path);
    if (length >= size) {
        // As Windows does: cut, terminated, and the full size returned.
        memcpy(buffer, path, size - 1);
        buffer[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    memcpy(buffer, path, length + 1);
    return (DWORD)length;
}

HMODULE GetModuleHandleA(LPCSTR name)
{
    std::lock_guard<std::mutex> guard(registry_lock());
    if (!name)
        return program();
    native_path native(name);
    bool with_directory = strchr(native.c_str(), '/') != nullptr;
    char resolved[PATH_MAX];
    if (with_directory && !realpath(native.c_str(), resolved))
        snprintf(resolved, sizeof resolved, "%s", native.c_str());
    // A name without an extension means a ".DLL" file, as on Windows.
    char with_extension[PATH_MAX + 8];
    const char *wanted = base_name(native.c_str());
    snprintf(with_extension, sizeof with_extension, "%s%s", wanted,
             strchr(wanted, '.') ? "" : ".DLL");
    for (platform_module *m = loaded_modules; m; m = m->next) {
        if (with_directory ? strcmp(m->path, resolved) == 0
                           : strcasecmp(base_name(m->path), wanted) == 0 ||
                                 strcasecmp(base_name(m->path), with_extension) == 0)
            return m;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}
