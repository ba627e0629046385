// Kernel and C-runtime services of the platform layer.
//
// The module and the host are written against the Win32 kernel; this header is our own
// declaration of the part of it they use, with the meanings they rely on. Everything here is
// implemented over POSIX in the one platform shared library (libcorvane_platform.so), so a
// process has exactly one copy of this state.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define PLATFORM_EXTERN_C extern "C"
#else
#define PLATFORM_EXTERN_C
#endif
#define PLATFORM_API PLATFORM_EXTERN_C __attribute__((visibility("default")))
// Shared by the platform's own parts and not exported: nothing outside the library calls it.
#define PLATFORM_INTERNAL PLATFORM_EXTERN_C
// Marks a symbol that a loaded library offers to the platform loader (entry routine,
// ordinal table, resource directory).
#define PLATFORM_EXPORT PLATFORM_EXTERN_C __attribute__((visibility("default")))

#ifndef WINAPI
#define WINAPI
#endif
#ifndef CALLBACK
#define CALLBACK
#endif

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef unsigned int UINT;
typedef int INT;
typedef char CHAR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef const char *LPCSTR;
typedef char *LPSTR;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef void *HANDLE;
typedef struct platform_module *HMODULE;
typedef HMODULE HINSTANCE;
typedef void *HGLOBAL;
typedef struct platform_resource_entry const *HRSRC;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define INFINITE 0xFFFFFFFFu
#define MAX_PATH 260
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

#define LOWORD(l) ((WORD)((DWORD_PTR)(l)&0xFFFF))
#define HIWORD(l) ((WORD)(((DWORD_PTR)(l) >> 16) & 0xFFFF))
#define MAKELONG(lo, hi) ((LONG)(((WORD)(lo)) | (((DWORD)((WORD)(hi))) << 16)))
#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)((WORD)(i)))
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)

// ---- errors -------------------------------------------------------------------------------
#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_NO_MORE_FILES 18
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_ALREADY_EXISTS 183
#define ERROR_ENVVAR_NOT_FOUND 203
#define ERROR_DLL_INIT_FAILED 1114
#define ERROR_RESOURCE_NOT_FOUND 1814

PLATFORM_API DWORD GetLastError(void);
PLATFORM_API void SetLastError(DWORD code);

// ---- threads and synchronisation ----------------------------------------------------------
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID arg);

// stack_size is the committed start, as on Windows; the reserve is never below 1 MiB, so small
// requests (20,480 or 40,960 bytes) never overflow. 0 takes the default reserve.
PLATFORM_API HANDLE CreateThread(void *security, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                                 LPVOID arg, DWORD flags, DWORD *thread_id);
// Ids are small numbers given out by this layer, unique for the life of the process.
PLATFORM_API DWORD GetCurrentThreadId(void);
PLATFORM_API BOOL GetExitCodeThread(HANDLE thread, DWORD *code);
#define STILL_ACTIVE 259

// Events: manual or automatic reset.
PLATFORM_API HANDLE CreateEventA(void *security, BOOL manual_reset, BOOL initial_state,
                                 LPCSTR name);
PLATFORM_API BOOL SetEvent(HANDLE event);
PLATFORM_API BOOL ResetEvent(HANDLE event);

// Threads and events can be waited for; a thread is signalled when it has ended.
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
PLATFORM_API DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
PLATFORM_API BOOL CloseHandle(HANDLE object);

// A re-entrant lock. The storage is opaque and large enough for the POSIX mutex behind it.
typedef struct {
    alignas(16) unsigned char opaque[64];
} CRITICAL_SECTION;
typedef CRITICAL_SECTION *LPCRITICAL_SECTION;
PLATFORM_API void InitializeCriticalSection(LPCRITICAL_SECTION section);
PLATFORM_API void DeleteCriticalSection(LPCRITICAL_SECTION section);
PLATFORM_API void EnterCriticalSection(LPCRITICAL_SECTION section);
PLATFORM_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
PLATFORM_API void LeaveCriticalSection(LPCRITICAL_SECTION section);

PLATFORM_API LONG InterlockedIncrement(LONG volatile *value);
PLATFORM_API LONG InterlockedDecrement(LONG volatile *value);
PLATFORM_API LONG InterlockedExchange(LONG volatile *target, LONG value);
PLATFORM_API LONG InterlockedCompareExchange(LONG volatile *target, LONG exchange, LONG comparand);

// ---- time ---------------------------------------------------------------------------------
// Milliseconds since an arbitrary start, wrapping at 2^32.
PLATFORM_API DWORD GetTickCount(void);
// Tests move the tick count near its wrap; the offset is added to every later reading.
PLATFORM_API void platform_set_tick_offset(DWORD offset);
// Sleep(0) yields the rest of the time slice.
PLATFORM_API void Sleep(DWORD milliseconds);

typedef struct {
    WORD wYear;
    WORD wMonth;     // 1..12
    WORD wDayOfWeek; // 0 = Sunday
    WORD wDay;       // 1..31
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME;
PLATFORM_API void GetLocalTime(SYSTEMTIME *time);

// ---- process ------------------------------------------------------------------------------
// Ends the process and all its threads at once. A Linux parent sees code & 0xFF.
PLATFORM_API __attribute__((noreturn)) void ExitProcess(UINT code);
#define MB_OK 0x00000000u
#define MB_ICONHAND 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONASTERISK 0x00000040u
PLATFORM_API BOOL MessageBeep(UINT type);
// Debug output: every text goes to the sink that the host installed (none by default; with
// CORVANE_DEBUG_STDERR=1 and no sink, to stderr). Calls of the sink are serialised, from any
// thread; a sink must not wait for another thread that may write debug output itself (post
// the text on rather than send it).
PLATFORM_API void OutputDebugStringA(LPCSTR text);
typedef void (*platform_debug_sink)(const char *text, void *context);
PLATFORM_API void platform_set_debug_sink(platform_debug_sink sink, void *context);
// A hook the display layer installs so that MessageBeep reaches the user; by default it rings
// the terminal bell on a terminal.
typedef void (*platform_beep_sink)(UINT type);
PLATFORM_API void platform_set_beep_sink(platform_beep_sink sink);

// ---- environment and directories ----------------------------------------------------------
// Win32 results: the length copied, or the size needed (terminator included) when the
// buffer is too small, or 0 when the variable does not exist.
PLATFORM_API DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
PLATFORM_API BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value); // value null removes it
PLATFORM_API DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
PLATFORM_API BOOL SetCurrentDirectoryA(LPCSTR path);
// The "Windows" and "system" directories are directories of the installation: by default the
// folder that holds the platform library; CORVANE_WINDOWS_DIR and CORVANE_SYSTEM_DIR, or the
// setters below, choose others. Results as GetCurrentDirectoryA (size is the second argument).
PLATFORM_API UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
PLATFORM_API UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
PLATFORM_API void platform_set_windows_directory(LPCSTR path); // null restores the default
PLATFORM_API void platform_set_system_directory(LPCSTR path);

// ---- paths --------------------------------------------------------------------------------
// Paths use Windows syntax: both "\" and "/" separate. This turns such a path into the native
// one (separators made "/"); the result is cut to fit and always terminated. Returns out.
PLATFORM_API char *platform_native_path(const char *path, char *out, size_t size);

// ---- files --------------------------------------------------------------------------------
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_OFFLINE 0x00001000u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

// Hidden: a name beginning with "."; device: anything that is neither a regular file nor a
// directory; read-only: not writable by this process. An ordinary file with none of these is
// FILE_ATTRIBUTE_NORMAL; with any of them it also has FILE_ATTRIBUTE_ARCHIVE.
PLATFORM_API DWORD GetFileAttributesA(LPCSTR path);
PLATFORM_API BOOL CreateDirectoryA(LPCSTR path, void *security);
PLATFORM_API BOOL DeleteFileA(LPCSTR path);
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
PLATFORM_API BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);

typedef struct {
    DWORD dwFileAttributes;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    CHAR cFileName[MAX_PATH];
} WIN32_FIND_DATAA;
// Patterns: the last path component may hold "*" and "?" (matched without case; "*.*" is
// every name). Entries come sorted by name; "." and ".." are listed when they match.
PLATFORM_API HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA *data);
PLATFORM_API BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA *data);
PLATFORM_API BOOL FindClose(HANDLE search);

// The C runtime's stream files with its text and binary modes. Mode letters as the C runtime
// takes them: r, w, a, optional +, then t (text, the default) or b (binary). In text mode a
// "\n" is written as CR LF and CR LF is read as "\n".
typedef struct crt_file CRT_FILE;
PLATFORM_API CRT_FILE *crt_fopen(const char *path, const char *mode);
// As crt_fopen with a reading mode, for a regular file only: the open itself never waits (a
// FIFO that nobody writes, a device), and what is not a regular file once opened is refused
// (null, errno EINVAL), so a file swapped for a FIFO after a check cannot hold the caller.
PLATFORM_API CRT_FILE *crt_fopen_regular(const char *path, const char *mode);
// The same for appending ("a", "at", "ab"): a missing file is created; a FIFO, with a reader or
// without, a device or a directory is refused (null; errno EINVAL, or EISDIR for a directory),
// so a log never waits for a reader nor writes where no file keeps it.
PLATFORM_API CRT_FILE *crt_fopen_regular_append(const char *path, const char *mode);
PLATFORM_API int crt_fclose(CRT_FILE *file);
PLATFORM_API char *crt_fgets(char *buffer, int size, CRT_FILE *file);
PLATFORM_API int crt_fgetc(CRT_FILE *file);
PLATFORM_API int crt_fputs(const char *text, CRT_FILE *file);
PLATFORM_API int crt_fputc(int c, CRT_FILE *file);
PLATFORM_API int crt_fprintf(CRT_FILE *file, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
PLATFORM_API int crt_vfprintf(CRT_FILE *file, const char *format, va_list args);
PLATFORM_API size_t crt_fread(void *buffer, size_t size, size_t count, CRT_FILE *file);
PLATFORM_API size_t crt_fwrite(const void *buffer, size_t size, size_t count, CRT_FILE *file);
#define CRT_SEEK_SET 0
#define CRT_SEEK_CUR 1
#define CRT_SEEK_END 2
PLATFORM_API int crt_fseek(CRT_FILE *file, long offset, int origin);
PLATFORM_API long crt_ftell(CRT_FILE *file);
PLATFORM_API int crt_feof(CRT_FILE *file);
PLATFORM_API int crt_ferror(CRT_FILE *file);
PLATFORM_API int crt_fflush(CRT_FILE *file);
// Flushes and forces the file's data to the disk (for atomic replace-by-rename).
PLATFORM_API int crt_fsync(CRT_FILE *file);
PLATFORM_API int crt_remove(const char *path);
// As the C runtime's: fails (errno EEXIST) when "to" exists; MoveFileExA with
// MOVEFILE_REPLACE_EXISTING replaces.
PLATFORM_API int crt_rename(const char *from, const char *to);
// Replaces the file at path with size bytes of data so that it is at every moment either the
// old file or the new one: the data goes to path + ".new" beside it, is forced to the disk and
// renamed into place; an existing file's permissions are kept. With backup_path, an existing
// file is first kept there the same way (a checked copy, renamed into place before the new
// file). TRUE when done; FALSE with both files as they were and why in why ("MOTD.TXT cannot
// be written in /etc/corvane: Permission denied"), which may be null.
PLATFORM_API BOOL platform_replace_file(LPCSTR path, const void *data, size_t size,
                                        LPCSTR backup_path, char *why, size_t why_size);

// ---- read-only file views ----------------------------------------------------------------
// What tells one version of a file from another: a file renamed into place has another inode,
// a write changes the modification and change times, a change of mode or owner the change time.
typedef struct {
    uint64_t device;
    uint64_t inode;
    uint64_t size;
    int64_t modified_ns;
    int64_t changed_ns;
    BOOL regular; // a regular file; only these can be viewed
} PLATFORM_FILE_IDENTITY;
// The identity of the file a path names now (following links); FALSE when it cannot be had.
PLATFORM_API BOOL platform_file_identity(LPCSTR path, PLATFORM_FILE_IDENTITY *identity);
// Opens a file for reading, never waiting in the open itself (a FIFO without a writer opens at
// once), and gives the identity of what was opened. A descriptor, or -1 (GetLastError says why).
// Reads from a descriptor that is not a regular file do not wait either (platform_file_read).
PLATFORM_API int platform_file_open_read(LPCSTR path, PLATFORM_FILE_IDENTITY *identity);
// Up to size bytes from the descriptor's current position: the count, 0 at the end, -1 on a
// failure, -2 when nothing is there yet; then wait_ms bounds a wait for more (0: no wait).
PLATFORM_API long platform_file_read(int file, void *buffer, size_t size, DWORD wait_ms);
PLATFORM_API void platform_file_close(int file);
// A shared read-only view of the first size bytes of an open regular file: the page cache's own
// pages, so a write in place is seen at once and no copy exists. Null when it cannot be mapped.
// The view outlives the descriptor.
PLATFORM_API const void *platform_view_map(int file, uint64_t size);
PLATFORM_API void platform_view_unmap(const void *view, uint64_t size);
// Runs read(context) so that a fault in reading a view (the file truncated under the reader)
// ends it early instead of ending the process: TRUE when it ran to its end, FALSE when such a
// fault cut it short. Only faults inside [low, high) are caught, on this thread, during the
// call; any other fault goes to the handler installed before. read must hold nothing that
// needs undoing (no locks, no allocations) when it may be cut short.
typedef void (*PLATFORM_VIEW_READER)(void *context);
PLATFORM_API BOOL platform_view_guarded(PLATFORM_VIEW_READER read, void *context, const void *low,
                                        const void *high);

// ---- global memory (clipboard) ------------------------------------------------------------
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_DDESHARE 0x2000u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
PLATFORM_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T size);
// Fault injection for tests, shared by every allocator of the process (the module's too): the
// next count allocations under tag fail after skip have succeeded; count 0 removes the rule.
// CreateThread counts under PLATFORM_TAG_THREAD (above every 16-bit tag of the allocator), so a
// thread that gets no stack can be tried as well.
#define PLATFORM_TAG_THREAD 0x10000u
// PLATFORM_ALLOC_ANY_TAG counts every allocation of the module's allocator, and every thread
// made, whatever its tag, so that a test can fail the Nth of them for every N. Returns how many
// failures the rule it replaces still had to give (0 when every one was given, or there was none).
#define PLATFORM_ALLOC_ANY_TAG 0xFFFFFFFFu
PLATFORM_API int platform_inject_alloc_failure(uint32_t tag, int count, int skip);
// Whether an allocation under tag is to fail now (counts it against the rule).
PLATFORM_API int platform_alloc_fails(uint32_t tag);
PLATFORM_API LPVOID GlobalLock(HGLOBAL memory);
PLATFORM_API BOOL GlobalUnlock(HGLOBAL memory);
PLATFORM_API SIZE_T GlobalSize(HGLOBAL memory);
PLATFORM_API HGLOBAL GlobalFree(HGLOBAL memory); // null on success

// ---- libraries ----------------------------------------------------------------------------
// A loadable library is an ELF shared object. It may define, with PLATFORM_EXPORT:
//   BOOL DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)   its entry routine;
//   const PLATFORM_ORDINAL_EXPORT platform_ordinal_exports[]       its ordinal table, ended by
//                                                                  an entry with ordinal 0;
//   const PLATFORM_RESOURCE platform_resources[]                   its resources, ended by an
//                                                                  entry with data null.
#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u
typedef BOOL (*PLATFORM_DLL_ENTRY)(HINSTANCE self, DWORD reason, LPVOID reserved);
typedef void (*FARPROC)(void);
typedef struct {
    WORD ordinal;
    const char *name;
    FARPROC proc;
} PLATFORM_ORDINAL_EXPORT;

// Loading a library that is already loaded returns the same handle and counts a reference;
// the entry routine sees process attach once, on the first load, and a 0 result fails that
// load and unloads the library (without a process detach; GetLastError gives
// ERROR_DLL_INIT_FAILED). FreeLibrary of the last reference calls it with process detach
// and unloads. Only a library's own symbols count: an entry routine or table that one of its
// dependencies defines is not the library's. Entry routines run under the loader's lock, so
// another thread's LoadLibraryA or FreeLibrary waits; GetProcAddress and the resource
// functions do not.
// A bare file name is looked for, in this order, beside the program, in the system and the
// Windows directories and in the current directory, and then where dlopen looks.
PLATFORM_API HMODULE LoadLibraryA(LPCSTR path);
PLATFORM_API BOOL FreeLibrary(HMODULE module);
// Keeps a loaded library's code in memory until the process ends, whatever FreeLibrary calls
// follow (its entry routine still sees its detach): for a library whose threads may outlive it.
PLATFORM_API BOOL platform_pin_module(HMODULE module);
// name is either a symbol name or MAKEINTRESOURCEA(ordinal).
PLATFORM_API FARPROC GetProcAddress(HMODULE module, LPCSTR name);
PLATFORM_API DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
// The handle of a loaded library by its file name (with or without the directory), or null;
// GetModuleHandleA(null) is the program itself.
PLATFORM_API HMODULE GetModuleHandleA(LPCSTR name);
// The loader's own explanation of the calling thread's last failed LoadLibraryA ("" when
// the last load succeeded), for diagnostics.
PLATFORM_API const char *platform_load_error(void);

// ---- resources ----------------------------------------------------------------------------
#define RT_CURSOR MAKEINTRESOURCEA(1)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_STRING MAKEINTRESOURCEA(6)
// One resource of a library. type and name are texts or MAKEINTRESOURCEA numbers (names compare
// without case). A string (RT_STRING) has its id as the name and a terminated text as data.
// The layouts of dialog templates and cursors belong to the windowing layer.
typedef struct platform_resource_entry {
    LPCSTR type;
    LPCSTR name;
    const void *data;
    DWORD size;
} PLATFORM_RESOURCE;
PLATFORM_API HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
PLATFORM_API HGLOBAL LoadResource(HMODULE module, HRSRC resource);
PLATFORM_API LPVOID LockResource(HGLOBAL resource);
PLATFORM_API DWORD SizeofResource(HMODULE module, HRSRC resource);
// Copies at most size-1 characters of string id and a terminator; returns the characters
// copied, 0 when there is no such string.
PLATFORM_API int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size);
// The program's resources (GetModuleHandleA(null)) are the table set here or, when none is set,
// the program's own exported platform_resources (which needs ENABLE_EXPORTS). Prefer the setter:
// an exported table in the program takes the place of a loaded library's in that library's own
// references to the name. null returns to the exported one.
PLATFORM_API void platform_set_program_resources(const PLATFORM_RESOURCE *table);
