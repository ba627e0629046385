/*
 * Parses the PROXY header, in its v1 text or v2 binary form, from the bytes received so far on a
 * connection. The first byte picks the parser, which reports the header complete, invalid or still
 * incomplete. No state is kept between calls: after an incomplete result the caller passes the
 * bytes again from the start, with more behind them. Both parsers reject a wrong byte as soon as
 * it is there, and on completion set the header's length, which is where the client's own bytes
 * begin. Address bytes stay in network order and ports are turned into host order.
 */
#include "ph/proxy_header.h"

#include <arpa/inet.h>
#include <string.h>

namespace {

const char v1_prefix[] = "PROXY ";
const uint8_t v2_signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                  0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};

// Lets a parser record the reason and return in one statement. The reasons are string literals, so
// nobody frees them; fields filled in before the failure keep their values.
proxy_parse_status invalid(proxy_header *out, const char *problem)
{
    out->problem = problem;
    return PROXY_INVALID;
}

// A port as the v1 line gives it: 1 to 5 decimal digits, at most 65535.
bool parse_port(const char *text, size_t length, uint16_t *port)
{
    if (length < 1 || length > 5)
        return false;
    // Five digits reach at most 99999, so the sum cannot overflow before the range check: "70000"
    // is read whole and then refused. Leading zeros pass, "00105" giving 105.
    unsigned value = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (unsigned)(text[i] - '0');
    }
    if (value > 65535)
        return false;
    *port = (uint16_t)value;
    return true;
}

// Writes 4 bytes for family 4 and 16 for family 6, so address must have room for the larger.
bool parse_address(int family, const char *text, size_t length, uint8_t *address)
{
    // The field lies inside the line without a terminator, which inet_pton needs. A text that
    // would leave no room for it is refused, not cut.
    char copy[PROXY_ADDRESS_TEXT_SIZE];
    if (length < 1 || length >= sizeof copy)
        return false;
    memcpy(copy, text, length);
    copy[length] = '\0';
    return inet_pton(family == 4 ? AF_INET : AF_INET6, copy, address) == 1;
}

const uint8_t mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

bool is_mapped_ipv4(const proxy_header *header)
{
    // The family is tested first because an IPv4 address fills only the first 4 bytes of the
    // field.
    return header->family == 6 && memcmp(header->address, mapped_prefix, sizeof mapped_prefix) == 0;
}

// An IPv4 client that a dual-stack balancer names in its IPv6 form (::ffff:192.0.2.7) is shown
// as the IPv4 client it is, as it would be had it connected directly.
void address_text(proxy_header *out)
{
    const char *done;
    if (is_mapped_ipv4(out))
        done = inet_ntop(AF_INET, out->address + 12, out->text, sizeof out->text);
    else
        done = inet_ntop(out->family == 4 ? AF_INET : AF_INET6, out->address, out->text,
                         sizeof out->text);
    if (!done)
        out->text[0] = '\0';
}

// The v1 line, bytes[0, end) without its CR LF.
proxy_parse_status parse_v1_line(const char *line, size_t end, proxy_header *out)
{
    // "PROXY" and up to five fields after it, each separated by exactly one blank.
    const char *field[6];
    size_t field_length[6];
    int count = 0;
    size_t start = 0;
    for (size_t i = 0; i <= end; i++) {
        if (i < end && line[i] != ' ')
            continue;
        if (count == 6)
            return invalid(out, "too many fields in the v1 line");
        if (i == start)
            return invalid(out, "an empty field in the v1 line");
        field[count] = line + start;
        field_length[count] = i - start;
        count++;
        start = i + 1;
    }
    if (count < 2)
        return invalid(out, "no protocol in the v1 line");
    if (field_length[1] == 7 && memcmp(field[1], "UNKNOWN", 7) == 0) {
        // Whatever follows UNKNOWN is ignored: the balancer's connection is its own.
        out->keep_peer = 1;
        return PROXY_COMPLETE;
    }
    if (field_length[1] == 4 && memcmp(field[1], "TCP4", 4) == 0)
        out->family = 4;
    else if (field_length[1] == 4 && memcmp(field[1], "TCP6", 4) == 0)
        out->family = 6;
    else
        return invalid(out, "unknown protocol in the v1 line");
    if (count != 6)
        return invalid(out, "missing fields in the v1 line");
    // The destination is checked for form and then dropped; the client's address and port are
    // fields 2 and 4.
    uint8_t destination[16];
    uint16_t destination_port;
    if (!parse_address(out->family, field[2], field_length[2], out->address) ||
        !parse_address(out->family, field[3], field_length[3], destination))
        return invalid(out, "an address that is not one");
    if (!parse_port(field[4], field_length[4], &out->port) ||
        !parse_port(field[5], field_length[5], &destination_port))
        return invalid(out, "a port that is not one");
    address_text(out);
    return PROXY_COMPLETE;
}

proxy_parse_status parse_v1(const uint8_t *bytes, size_t length, proxy_header *out)
{
    out->version = 1;
    size_t room = length < PROXY_V1_MAX ? length : PROXY_V1_MAX;
    // The prefix is compared as far as it has arrived: "PRO" is incomplete, while "PRX" is invalid
    // at its third byte.
    for (size_t i = 0; i < room; i++) {
        if (i < sizeof v1_prefix - 1 && bytes[i] != (uint8_t)v1_prefix[i])
            return invalid(out, "not a PROXY header");
        // A carriage return that is the last byte received is not judged yet; the next call sees
        // what follows it.
        if (bytes[i] == '\r' && i + 1 < length && bytes[i + 1] != '\n')
            return invalid(out, "a carriage return without a line feed");
        if (bytes[i] == '\n') {
            if (i < 1 || bytes[i - 1] != '\r')
                return invalid(out, "a line feed without a carriage return");
            out->length = i + 1;
            return parse_v1_line((const char *)bytes, i - 1, out);
        }
        if (bytes[i] != '\r' && (bytes[i] < 0x20 || bytes[i] > 0x7E))
            return invalid(out, "a control byte in the v1 line");
    }
    if (length >= PROXY_V1_MAX)
        return invalid(out, "no line end within 107 bytes");
    return PROXY_INCOMPLETE;
}

proxy_parse_status parse_v2(const uint8_t *bytes, size_t length, proxy_header *out)
{
    out->version = 2;
    for (size_t i = 0; i < length && i < sizeof v2_signature; i++)
        if (bytes[i] != v2_signature[i])
            return invalid(out, "not a PROXY header");
    // Each length check covers just the byte read next, so a bad version or command is refused
    // without waiting for the full 16 bytes.
    if (length < 13)
        return PROXY_INCOMPLETE;
    if (bytes[12] >> 4 != 2)
        return invalid(out, "an unknown version");
    int command = bytes[12] & 0x0F;
    if (command > 1)
        return invalid(out, "an unknown command");
    if (length < 14)
        return PROXY_INCOMPLETE;
    int family = bytes[13] >> 4, transport = bytes[13] & 0x0F;
    if (family > 3)
        return invalid(out, "an unknown address family");
    if (transport > 2)
        return invalid(out, "an unknown transport");
    if (length < 16)
        return PROXY_INCOMPLETE;
    // The body length is big-endian: 0x00 0x0C is 12, which makes a header of 28 bytes. The limit
    // is applied before waiting for the body, so an overlong one is refused at once.
    size_t body = (size_t)bytes[14] << 8 | bytes[15];
    if (body > PROXY_V2_BODY_MAX)
        return invalid(out, "a length beyond 1024 bytes");
    bool ip = command == 1 && (family == 1 || family == 2);
    if (ip && transport != 1)
        return invalid(out, "not a TCP connection");
    // Two addresses and two 2-byte ports: 4 + 4 + 2 + 2 = 12 for IPv4, 16 + 16 + 2 + 2 = 36 for
    // IPv6. The value matters only when ip is true.
    size_t needed = family == 1 ? 12 : 36;
    if (ip && body < needed)
        return invalid(out, "an address block shorter than its family");
    if (length < 16 + body)
        return PROXY_INCOMPLETE;
    // Counts the whole body, so whatever follows the address block is skipped for IP clients too.
    out->length = 16 + body;
    if (!ip) {
        // LOCAL is the balancer's own connection (its health checks); UNSPEC and UNIX name no
        // IP client. The rest of the block, TLVs included, is skipped.
        out->keep_peer = 1;
        out->local = command == 0;
        return PROXY_COMPLETE;
    }
    const uint8_t *addresses = bytes + 16;
    if (family == 1) {
        out->family = 4;
        memcpy(out->address, addresses, 4);
        // The source port follows both addresses, at offset 8 here and 32 for IPv6. Bytes 0x0F
        // 0xA0 give 4000.
        out->port = (uint16_t)(addresses[8] << 8 | addresses[9]);
    } else {
        out->family = 6;
        memcpy(out->address, addresses, 16);
        out->port = (uint16_t)(addresses[32] << 8 | addresses[33]);
    }
    address_text(out);
    return PROXY_COMPLETE;
}

} // namespace

proxy_parse_status proxy_header_parse(const uint8_t *bytes, size_t length, proxy_header *out)
{
    // Clears what an earlier incomplete attempt left, so family, keep_peer and local are 0 unless
    // this call sets them.
    memset(out, 0, sizeof *out);
    if (length == 0)
        return PROXY_INCOMPLETE;
    if (bytes[0] == v1_prefix[0])
        return parse_v1(bytes, length, out);
    if (bytes[0] == v2_signature[0])
        return parse_v2(bytes, length, out);
    return invalid(out, "not a PROXY header");
}

// Gives the address in network order, the form inet_addr returns. On 0 it leaves *ipv4 untouched,
// so the caller sets its fallback first, as serve_after_header does with 0.
int proxy_header_ipv4(const proxy_header *header, uint32_t *ipv4)
{
    if (header->family == 4) {
        memcpy(ipv4, header->address, 4);
        return 1;
    }
    if (is_mapped_ipv4(header)) {
        memcpy(ipv4, header->address + 12, 4);
        return 1;
    }
    return 0;
}
