/*
 * Turns Winsock error numbers into short texts. net_error_name indexes a dense table for 10035 to
 * 10071 and has a fixed phrase for other numbers, so its result can go straight into a %s.
 * net_error_text uses that table through net_error_name, adds a list of scattered codes and gives
 * null for the rest, so its callers must test the result. The strings are constants that live as
 * long as the module and must not be freed.
 */
#include "net/net_errors.h"

const char *net_error_name(int code)
{
    // The position in the table is the code minus 10035, so order matters: 10054 is entry 19. An
    // entry put in the middle would shift the texts of the codes after it.
    static const char *const names[] = {
        "operation would block",                           // 10035
        "operation already in progress",                   // 10036
        "EALREADY",                                        // 10037
        "invalid socket descriptor",                       // 10038
        "EDESTADDRREQ",                                    // 10039
        "EMSGSIZE",                                        // 10040
        "EPROTOTYPE",                                      // 10041
        "ENOPROTOOPT",                                     // 10042
        "no support for that protocol",                    // 10043
        "no support for that type of socket",              // 10044
        "operation not supported",                         // 10045
        "EPFNOSUPPORT",                                    // 10046
        "EAFNOSUPPORT",                                    // 10047
        "address is already in use",                       // 10048
        "address is not available",                        // 10049
        "network inaccessible, or internal Winsock error", // 10050
        "network unreachable, or no route to host",        // 10051
        "ENETRESET",                                       // 10052
        "ECONNABORTED",                                    // 10053
        "connection aborted by remote host",               // 10054
        "insufficient internal Winsock buffers available", // 10055
        "EISCONN",                                         // 10056
        "not connected",                                   // 10057
        "socket has been shut down",                       // 10058
        "ETOOMANYREFS",                                    // 10059
        "operation timed out",                             // 10060
        "connection refused by remote host",               // 10061
        "ELOOP",                                           // 10062
        "ENAMETOOLONG",                                    // 10063
        "EHOSTDOWN",                                       // 10064
        "EHOSTUNREACH",                                    // 10065
        "ENOTEMPTY",                                       // 10066
        "EPROCLIM",                                        // 10067
        "EUSERS",                                          // 10068
        "EDQUOT",                                          // 10069
        "ESTALE",                                          // 10070
        "EREMOTE",                                         // 10071
    };
    // This requires 37 entries. It catches a forgotten line, and also a missing comma, which would
    // join two texts into one; it does not notice two entries in the wrong order.
    static_assert(sizeof names / sizeof names[0] == 10071 - 10035 + 1, "one text per code");
    // The test keeps the index inside the table; 10034 would otherwise give -1.
    if (code < 10035 || code > 10071)
        return "no error description available";
    return names[code - 10035];
}

const char *net_error_text(int code)
{
    static const struct {
        int code;
        const char *text;
    } others[] = {
        {10004, "interrupted system call"},
        {10009, "bad file descriptor"},
        {10013, "permission denied"},
        {10014, "bad address"},
        {10022, "invalid argument"},
        {10024, "too many open files"},
        {10091, "network subsystem not ready"},
        {10092, "Winsock version not supported"},
        {10093, "Winsock not initialised"},
        {11001, "host not found"},
        {11002, "host not found, try again"},
        {11003, "non-recoverable name server error"},
        {11004, "no address for that name"},
    };
    // These bounds must match those in net_error_name. If they were wider, an unknown code would
    // get its fallback phrase instead of null.
    if (code >= 10035 && code <= 10071)
        return net_error_name(code);
    // These codes lie outside the table: 10013 gives "permission denied" here, whereas
    // net_error_name has only its fallback phrase for it.
    for (const auto &other : others)
        if (other.code == code)
            return other.text;
    return nullptr;
}
