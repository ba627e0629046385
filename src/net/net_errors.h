// The texts of the sockets library's error codes, for status lines and transcripts. Apart from
// the library's loading so that the connection layer, which reports errors, need not include it.
#pragma once

// Short text for a Winsock error code 10035..10071; "no error description available" otherwise.
const char *net_error_name(int code);
// The name of every sockets error the service can meet (net_error_name's table and the codes
// outside it), for status lines; null for a code without one.
const char *net_error_text(int code);
