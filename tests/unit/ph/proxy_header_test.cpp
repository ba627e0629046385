// The PROXY header parser: whole headers of both versions, every way a header can be wrong, and
// every cut of a good one, which must read as unfinished rather than as bad or whole.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "ph/proxy_header.h"

namespace {

// The length is given because of the zero byte at index 4: built from the bare literal, the string
// would end after "\r\n\r\n". It stands above the two case tables, whose initialisers call v2,
// since objects in one source file are initialised in the order they are written.
const std::string signature("\r\n\r\n\0\r\nQUIT\n", 12);

// A v2 block: signature, version/command, family/transport, the stated length, then body.
std::string v2(uint8_t version_command, uint8_t family, const std::string &body, int stated = -1)
{
    // A negative stated length means the true body size. Any other value goes out as it is, so a
    // header can claim more bytes than it carries.
    size_t length = stated < 0 ? body.size() : (size_t)stated;
    std::string block = signature;
    block += (char)version_command;
    block += (char)family;
    // High byte first: the 12 bytes of ipv4_body give 0x00 0x0C. Two bytes hold at most 65535, and
    // higher bits are dropped.
    block += (char)(length >> 8);
    block += (char)(length & 0xFF);
    return block + body;
}

// Taking ints lets the lists hold values above 127, such as 192, without a cast on each. Appending
// byte by byte also keeps the zeros, which a C string would end at.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += (char)v;
    return out;
}

// 192.0.2.7:40000 to 198.51.100.1:105
const std::string ipv4_body = bytes({192, 0, 2, 7, 198, 51, 100, 1, 0x9C, 0x40, 0, 105});
// 2001:db8::7:40000 to 2001:db8::1:105
const std::string ipv6_body =
    bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    7,    0x20, 0x01,
           0x0d, 0xb8, 0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x9C, 0x40, 0,    105});
// Two TLVs (an ALPN "ph" and a 4-byte unique id) after the IPv4 addresses.
const std::string tlvs = bytes({0x01, 0, 2, 'p', 'h', 0x05, 0, 4, 1, 2, 3, 4});

// With keep_peer set, the text, port and rules_ipv4 fields are not compared, so such rows leave
// them blank.
struct good_case {
    const char *name;
    std::string header;
    int keep_peer;
    const char *text; // client address text, when not kept
    uint16_t port;
    const char *rules_ipv4; // what the rules see, or null for an IPv6 client
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// good_case. Without it a failure would print the struct as raw bytes.
void PrintTo(const good_case &c, std::ostream *out)
{
    *out << c.name;
}

const good_case good_cases[] = {
    {"V1Tcp4", "PROXY TCP4 192.0.2.7 198.51.100.1 40000 105\r\n", 0, "192.0.2.7", 40000,
     "192.0.2.7"},
    {"V1Tcp6", "PROXY TCP6 2001:db8::7 2001:db8::1 40000 105\r\n", 0, "2001:db8::7", 40000,
     nullptr},
    {"V1Tcp6MappedIpv4", "PROXY TCP6 ::ffff:192.0.2.7 ::1 1 2\r\n", 0, "192.0.2.7", 1, "192.0.2.7"},
    {"V1Tcp6NearlyMapped", "PROXY TCP6 ::fffe:192.0.2.7 ::1 1 2\r\n", 0, "::fffe:c000:207", 1,
     nullptr},
    {"V1Unknown", "PROXY UNKNOWN\r\n", 1, "", 0, nullptr},
    {"V1UnknownWithAddresses", "PROXY UNKNOWN ffff::1 ffff::2 1 2\r\n", 1, "", 0, nullptr},
    {"V1LongestLine",
     "PROXY TCP6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff "
     "65535 65535\r\n",
     0, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535, nullptr},
    {"V2ProxyIpv4", v2(0x21, 0x11, ipv4_body), 0, "192.0.2.7", 40000, "192.0.2.7"},
    {"V2ProxyIpv6", v2(0x21, 0x21, ipv6_body), 0, "2001:db8::7", 40000, nullptr},
    {"V2ProxyIpv4WithTlvs", v2(0x21, 0x11, ipv4_body + tlvs), 0, "192.0.2.7", 40000, "192.0.2.7"},
    {"V2Local", v2(0x20, 0x00, ""), 1, "", 0, nullptr},
    {"V2LocalWithAddressesAndTlvs", v2(0x20, 0x11, ipv4_body + tlvs), 1, "", 0, nullptr},
    {"V2ProxyUnspecifiedFamily", v2(0x21, 0x00, ""), 1, "", 0, nullptr},
};

// Holds no state; it only ties both tests below to the same table, so a new row is checked whole
// and at its cuts.
struct GoodHeader : testing::TestWithParam<good_case> {};

TEST_P(GoodHeader, IsReadWholeWithoutTheClientBytesAfterIt)
{
    const good_case &c = GetParam();
    // What the client sends after the header is never part of it.
    std::string input = c.header + "QUERY name=smith\r\n";
    proxy_header header;
    // An assertion that stops the test, because the fields read below mean something only after a
    // complete parse.
    ASSERT_EQ(proxy_header_parse((const uint8_t *)input.data(), input.size(), &header),
              PROXY_COMPLETE)
        << header.problem;
    // For V1Unknown the input is 33 bytes, 15 of header and 18 of query, and the length must be
    // 15.
    EXPECT_EQ(header.length, c.header.size());
    EXPECT_EQ(header.keep_peer, c.keep_peer);
    if (c.keep_peer)
        return;
    EXPECT_STREQ(header.text, c.text);
    EXPECT_EQ(header.port, c.port);
    uint32_t ipv4 = 0;
    if (c.rules_ipv4) {
        ASSERT_EQ(proxy_header_ipv4(&header, &ipv4), 1);
        uint32_t expected;
        // inet_pton writes network byte order, so the comparison also fixes the byte order
        // proxy_header_ipv4 must give.
        ASSERT_EQ(inet_pton(AF_INET, c.rules_ipv4, &expected), 1);
        EXPECT_EQ(ipv4, expected);
    } else {
        EXPECT_EQ(proxy_header_ipv4(&header, &ipv4), 0);
    }
}

TEST_P(GoodHeader, EveryCutIsUnfinished)
{
    const std::string &whole = GetParam().header;
    // Starts at 0, so empty input must count as unfinished too, and stops one byte short of the
    // whole. For a v1 line the last cut ends in a lone carriage return, which must not be refused
    // while its line feed may still come.
    for (size_t cut = 0; cut < whole.size(); cut++) {
        proxy_header header;
        // Only the length passed hides the rest of the header, which still lies in memory behind
        // the cut. EXPECT lets the loop go on, so one run reports each failing cut.
        EXPECT_EQ(proxy_header_parse((const uint8_t *)whole.data(), cut, &header), PROXY_INCOMPLETE)
            << "cut at " << cut << ": " << (header.problem ? header.problem : "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GoodHeader, testing::ValuesIn(good_cases),
                         [](const testing::TestParamInfo<good_case> &case_info) {
                             // The name becomes the end of the test's name, as in
                             // Cases/GoodHeader.EveryCutIsUnfinished/V1Tcp4. GoogleTest needs it
                             // unique within the table and made of letters, digits and
                             // underscores.
                             return std::string(case_info.param.name);
                         });

struct bad_case {
    const char *name;
    std::string input;
    const char *problem;
};

void PrintTo(const bad_case &c, std::ostream *out)
{
    *out << c.name;
}

// The text is taken by value, so the caller's string stays as it was. The index must lie inside
// the text, as operator[] does not check it.
std::string with_byte(std::string text, size_t at, char value)
{
    text[at] = value;
    return text;
}

// Several rows pin when a fault is seen, not just that it is. V2BadSignatureSeenEarly has 6 bytes,
// fewer than a signature, and must be refused without waiting for more. The two length rows carry
// no body, so the stated length alone must refuse them. V1NoLineEndWithin107Bytes is 11 + 96 = 107
// bytes, the point where waiting for a line end stops. V1ControlByte passes its length, 40, to
// keep the zero byte inside.
const bad_case bad_cases[] = {
    {"PlainClientLine", "QUERY name=smith\r\n", "not a PROXY header"},
    {"LowerCaseV1", "proxy TCP4 192.0.2.7 198.51.100.1 1 2\r\n", "not a PROXY header"},
    {"V2BadSignature", with_byte(v2(0x21, 0x11, ipv4_body), 7, 'X'), "not a PROXY header"},
    {"V2BadSignatureSeenEarly", signature.substr(0, 5) + "x", "not a PROXY header"},
    {"V2WrongVersion", v2(0x11, 0x11, ipv4_body), "an unknown version"},
    {"V2UnknownCommand", v2(0x23, 0x11, ipv4_body), "an unknown command"},
    {"V2UnknownFamily", v2(0x21, 0x41, ipv4_body), "an unknown address family"},
    {"V2UnknownTransport", v2(0x21, 0x13, ipv4_body), "an unknown transport"},
    {"V2Datagram", v2(0x21, 0x12, ipv4_body), "not a TCP connection"},
    {"V2LengthBeyondTheBound", v2(0x21, 0x11, "", PROXY_V2_BODY_MAX + 1),
     "a length beyond 1024 bytes"},
    {"V2LengthAtMostSeenAtOnce", v2(0x21, 0x11, "", 0xFFFF), "a length beyond 1024 bytes"},
    {"V2Ipv4BlockTooShort", v2(0x21, 0x11, ipv4_body.substr(0, 8)),
     "an address block shorter than its family"},
    {"V2Ipv6BlockTooShort", v2(0x21, 0x21, ipv4_body), "an address block shorter than its family"},
    {"V1NoLineEndWithin107Bytes", "PROXY TCP4 " + std::string(96, '1'),
     "no line end within 107 bytes"},
    {"V1LineFeedAlone", "PROXY TCP4 192.0.2.7 198.51.100.1 1 2\n",
     "a line feed without a carriage return"},
    {"V1CarriageReturnAlone", "PROXY TCP4 192.0.2.7\r198.51.100.1 1 2\r\n",
     "a carriage return without a line feed"},
    {"V1ControlByte", std::string("PROXY TCP4 192.0.2.7\0 198.51.100.1 1 2\r\n", 40),
     "a control byte in the v1 line"},
    {"V1NonNumericSourcePort", "PROXY TCP4 192.0.2.7 198.51.100.1 4000x 105\r\n",
     "a port that is not one"},
    {"V1NonNumericDestinationPort", "PROXY TCP4 192.0.2.7 198.51.100.1 40000 +105\r\n",
     "a port that is not one"},
    {"V1PortOutOfRange", "PROXY TCP4 192.0.2.7 198.51.100.1 65536 105\r\n",
     "a port that is not one"},
    {"V1PortTooLong", "PROXY TCP4 192.0.2.7 198.51.100.1 000001 105\r\n", "a port that is not one"},
    {"V1Ipv4OutOfRange", "PROXY TCP4 192.0.2.256 198.51.100.1 1 2\r\n",
     "an address that is not one"},
    {"V1Ipv4ShortForm", "PROXY TCP4 192.7 198.51.100.1 1 2\r\n", "an address that is not one"},
    {"V1Ipv6UnderTcp4", "PROXY TCP4 2001:db8::7 198.51.100.1 1 2\r\n",
     "an address that is not one"},
    {"V1Ipv6OutOfRange", "PROXY TCP6 2001:db8::1ffff ::1 1 2\r\n", "an address that is not one"},
    {"V1UnknownProtocol", "PROXY UDP4 192.0.2.7 198.51.100.1 1 2\r\n",
     "unknown protocol in the v1 line"},
    {"V1MissingFields", "PROXY TCP4 192.0.2.7 198.51.100.1 1\r\n", "missing fields in the v1 line"},
    {"V1TooManyFields", "PROXY TCP4 192.0.2.7 198.51.100.1 1 2 3\r\n",
     "too many fields in the v1 line"},
    {"V1DoubleBlank", "PROXY TCP4  192.0.2.7 198.51.100.1 1 2\r\n",
     "an empty field in the v1 line"},
    {"V1NoProtocol", "PROXY \r\n", "an empty field in the v1 line"},
};

struct BadHeader : testing::TestWithParam<bad_case> {};

TEST_P(BadHeader, IsRefusedWithWhatWasWrong)
{
    const bad_case &c = GetParam();
    proxy_header header;
    // An unfinished result fails here as well: a caller would wait for more bytes on input that
    // can never become good.
    ASSERT_EQ(proxy_header_parse((const uint8_t *)c.input.data(), c.input.size(), &header),
              PROXY_INVALID);
    // Compares the whole wording, so a changed message in the parser needs the same change in the
    // table.
    EXPECT_STREQ(header.problem, c.problem);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadHeader, testing::ValuesIn(bad_cases),
                         [](const testing::TestParamInfo<bad_case> &case_info) {
                             return std::string(case_info.param.name);
                         });

} // namespace
