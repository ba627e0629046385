// ph-web's own logic, apart from HTTP and sockets: checking a query before it goes to a PH
// server, turning replies into JSON and into the search page, and escaping every text for the
// place it goes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ph_reply.h"

// The longest command line a PH server takes (without CR LF).
const size_t web_line_max = 384;

// One reply: its lines before the final line, and the final line.
struct web_reply {
    std::vector<ph_line> lines;
    ph_line final_line;
};

// How an exchange with the PH servers went; busy when the replies of every request at once
// would hold more memory than the gateway gives them all.
enum class web_outcome { answered, unreachable, timed_out, failed, busy };

// A share of the memory that all requests' replies may hold together, given back when the
// exchange holding it ends.
class web_memory_lease {
  public:
    web_memory_lease() = default;
    web_memory_lease(const web_memory_lease &) = delete;
    web_memory_lease &operator=(const web_memory_lease &) = delete;
    web_memory_lease(web_memory_lease &&other) noexcept;
    web_memory_lease &operator=(web_memory_lease &&other) noexcept;
    ~web_memory_lease();
    // Holds bytes in all now (more or fewer than before); false, holding as before, when the
    // sum over every lease would pass limit.
    bool resize(size_t bytes, size_t limit);
    size_t bytes() const { return bytes_; }
    // The sum held by every lease now.
    static size_t held_in_all();

  private:
    size_t bytes_ = 0;
};

struct web_exchange {
    web_outcome outcome = web_outcome::unreachable;
    std::string error;              // what went wrong, when not answered, for the log
    std::string public_error;       // what a person may be told of it, when more than "down"
    std::vector<web_reply> replies; // one per command sent, in order
    bool truncated = false;         // the last reply was cut after too many matches
    web_memory_lease memory;        // what replies holds
};

// Splits a search box into terms the way a shell would split ph's arguments, with double
// quotes only (an apostrophe is a letter in names): blanks and tabs separate terms, a double
// quote opens a part that runs to the next one, blanks included, and a backslash in it keeps
// the next character. An unclosed quote runs to the end.
std::vector<std::string> web_split_terms(const std::string &q);

// Checks a query and the fields to return (names separated by commas or blanks) and builds the
// QUERY line to send. False with a message for the person when the query is empty or has no
// search term before the word "return" (a PH server would take it for every record), longer than
// web_line_max bytes, holds a control byte (CR and LF among them: no second command can ride
// along), or the line would be too long for the server, or a field name holds anything but
// letters, digits, '_', '-' and '.'.
bool web_check_query(const std::string &q, const std::string &fields, std::string &command,
                     std::string &error);

// One person: the fields in the order the reply gave them; lines of a field that repeats are
// joined with a line feed.
struct web_match {
    std::vector<std::pair<std::string, std::string>> fields;
    const std::string *find(const std::string &name) const;
};

// The matches of a QUERY reply, one per continuation index (lines with codes other than 2xx,
// such as a server's notes about one field, are left out). A line without a field name
// continues the field before it.
std::vector<web_match> web_collect_matches(const std::vector<ph_line> &lines);

// One row of a FIELDS reply.
struct web_field {
    std::string name;
    int max = 0;
    std::vector<std::string> flags;
    std::string description;
};
std::vector<web_field> web_collect_fields(const std::vector<ph_line> &lines);

// The site's name from a SITEINFO reply (its "sitename", "name", "site" or "organization"
// line), or empty.
std::string web_site_name(const std::vector<ph_line> &lines);

// Text made safe to show: invalid UTF-8 and control bytes other than tab and line feed become
// U+FFFD.
std::string web_clean_utf8(const std::string &s);
// For HTML text and quoted attribute values alike.
std::string web_html_escape(const std::string &s);
// A JSON string with its quotes.
std::string web_json_string(const std::string &s);
// Percent-encoding of everything but unreserved characters, for a URL's query or a mailto:.
std::string web_url_encode(const std::string &s);
// A tel: target from a phone text: its leading '+' and digits, up to the first letter; empty
// when there are fewer than three digits.
std::string web_tel_target(const std::string &phone);

// The page's language and every text it shows, English unless settings say otherwise. In a
// count, {n} stands for the number.
struct web_texts {
    std::string lang = "en";
    std::string directory = "Directory";             // the title without a site name
    std::string site_directory = "{site} directory"; // with one
    std::string search_label = "Search for a person";
    std::string placeholder = "smith, phone=555, name=\"Alice Example\"";
    std::string search_button = "Search";
    std::string fields_to_show = "Fields to show";
    std::string none_ticked = "None ticked shows every field.";
    std::string one_match = "1 match";
    std::string matches = "{n} matches";
    std::string more = "{n} matches shown; there are more, so narrow the search.";
    std::string no_matches = "No matches for your query.";
    std::string unavailable = "The directory is unavailable just now; please try again later.";
    std::string help = "A word is looked for in the name, email and other fields; field=text "
                       "looks in one field only; quote text with blanks: name=\"Alice Example\". "
                       "Every term must match.";
};
// Sets the text named key ("lang", "search-button", "no-matches" ...); false for no such text.
bool web_set_text(web_texts &texts, const std::string &key, const std::string &value);

// An HTTP status and a JSON body.
struct web_answer {
    int status = 200;
    std::string body;
};

// The answer for /api/query from the exchange of one QUERY (the reply at index reply). No match
// is an empty list beside the 508, so that a client needs no case of its own for it.
web_answer web_query_json(const web_exchange &x, size_t reply = 0);

// What a person is told when no PH server answered: nothing of which server or why, which the
// log keeps. Empty when a server answered.
std::string web_public_error(const web_exchange &x, const web_texts &texts);

// The fields to return that a FIELDS reply does not name, as "'a', 'b'"; empty when all are
// known (or when the reply named none).
std::string web_unknown_fields(const std::vector<std::string> &asked,
                               const std::vector<web_field> &known);
// The answer for /api/fields from the exchange of one FIELDS.
web_answer web_fields_json(const web_exchange &x);
// A gateway's own error as JSON: {"error":{"code":STATUS,"text":...}}.
web_answer web_error_json(int status, const std::string &text);

// What the search page shows.
struct web_page {
    const web_texts *texts = nullptr; // null: the English defaults
    std::string site;                 // from SITEINFO, or a configured title; may be empty
    std::string q;                    // the query as typed
    std::vector<std::string> chosen;  // the fields to return that were asked for
    std::vector<std::string> choices; // the fields offered, in the server's order
    bool searched = false;            // a query was asked
    std::vector<web_match> matches;
    bool truncated = false;
    std::string vcard_link; // the matches as vCards, when there are matches
    std::string message;    // "No matches", the server's or the gateway's error text
    bool is_error = false;
};
std::string web_render_page(const web_page &p);

// The search page's one style sheet, served as /style.css.
extern const char web_stylesheet[];
// Search as you type, served as /search.js; the page is whole without it.
extern const char web_script[];
// The site's icon, served as /favicon.svg.
extern const char web_favicon[];

// A person's own address, from the record's name and email (its stable fields): "person?name=
// ...&email=...", relative to the search page; empty without a name.
std::string web_person_link(const web_match &m);
// The terms that find that person again, and whether a match is that person (the same name
// and email, not a longer name that contains it).
std::vector<std::string> web_person_terms(const std::string &name, const std::string &email);
// With has_email false, any email matches (a link made from a reply without emails).
bool web_is_person(const web_match &m, const std::string &name, const std::string &email,
                   bool has_email);

// vCards (RFC 6350, version 4.0, UTF-8, CR LF, lines folded at 75 bytes) of the matches: FN
// and N from name, EMAIL, TEL (phone, and fax as a fax), ADR from address and postal, ORG from
// department, NOTE from other.
std::string web_vcards(const std::vector<web_match> &matches);

// One person's page: each field of the match, a link to its vCard and back to the search.
std::string web_render_person(const web_match &m, const std::string &site, const web_texts &texts);

// The OpenSearch description that lets a browser search the directory from its address bar:
// base is the page's own absolute address, ending in "/".
std::string web_opensearch(const std::string &site, const std::string &base,
                           const web_texts &texts);

// The page's absolute address from a Host header (an authority of letters, digits, dots,
// dashes, colons and brackets only, else localhost) and the scheme.
std::string web_base_from_host(const std::string &host, bool https);

// The status of a page or an API answer after an exchange: 200, 400 when the server refused the
// query itself (501), 502 when no server answered or one answered an error, 503 when the
// gateway is holding too much for other requests, 504 on a time-out.
int web_status(const web_exchange &x, size_t reply);
