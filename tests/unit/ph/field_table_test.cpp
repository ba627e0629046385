// Field lists, text matching and the splitting of query texts into terms.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>

#include "ph/field_table.h"
#include "ph/query_engine.h"

namespace {

TEST(FieldList, WordsNameFields)
{
    struct {
        const char *text;
        uint32_t mask;
    } cases[] = {
        {"", 0},
        {"name", 0x01},
        {"email name", 0x41},
        {"NAME\tEmail", 0x41},
        {"  other   fax  ", 0xA0},
        {"all", 0},
        {"names email", 0x40},
        {"\"phone\" postal", 0x18},
        {"\"na\\me\"", 0x01},
        {"\"department address", 0}, // an unclosed quoted word ends the list unused
        {"email \"name", 0x40},
        {"name,email", 0},
        {"departmentdepartment name", 0x01},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse_field_list(c.text), c.mask) << c.text;
}

TEST(FieldContains, CaseOfAsciiLettersOnly)
{
    struct {
        const char *text, *search;
        bool found;
    } cases[] = {
        {"John Smith", "smith", true},
        {"John Smith", "SMITH", true},
        {"John Smith", "", false},
        {"", "a", false},
        {"abc", "abcd", false},
        {"x@y", "x`y", false}, // '@' and '`' differ only in bit 0x20 but are no letters
        {"[tag]", "{tag}", false},
        {"\xc4rger", "\xe4rger", false}, // bytes above 127 compare exactly
        {"\xc4rger", "\xc4RGER", true},
        {"aaab", "aab", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(field_contains(c.text, c.search), c.found) << c.text << " / " << c.search;
}

// The engine's block search gives the same answers as the plain one, at every alignment, for
// texts that end before their place does, and for bytes that differ from letters only in bit
// 0x20.
TEST(QuerySearch, AgreesWithFieldContains)
{
    static const char alphabet[] = "aAbB@`[{zZ^~ \xc1\xe1.";
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pick(0, (int)sizeof alphabet - 2);
    unsigned char text[160 + 16];
    for (int round = 0; round < 20000; round++) {
        size_t length = random() % 130;
        size_t needle_length = 1 + random() % 6;
        memset(text, 'q', sizeof text);
        for (size_t i = 0; i < length; i++)
            text[i] = (unsigned char)alphabet[pick(random)];
        char needle[8];
        if (length && random() % 2) {
            // A piece of the text with some cases flipped, so that matches happen.
            size_t at = random() % length;
            needle_length = std::min(needle_length, length - at);
            for (size_t i = 0; i < needle_length; i++) {
                char c = (char)text[at + i];
                needle[i] =
                    (random() % 2 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) ? c ^ 0x20 : c;
            }
        } else {
            for (size_t i = 0; i < needle_length; i++)
                needle[i] = alphabet[pick(random)];
        }
        needle[needle_length] = '\0';
        if (length && random() % 4 == 0)
            text[random() % length] = '\0'; // the text ends early; what follows is not looked at
        std::string terminated((const char *)text, strnlen((const char *)text, length));
        ASSERT_EQ(query_search(text, length, needle, needle_length),
                  field_contains(terminated.c_str(), needle))
            << terminated << " / " << needle;
    }
}

// parse_query's terms as text: each term as field=text (or *=text when unqualified), then the
// return mask.
std::string split(const char *query)
{
    char work[QUERY_TEXT_MAX + 1];
    snprintf(work, sizeof work, "%s", query);
    parsed_query parsed;
    parse_query(work, &parsed);
    std::string out;
    for (int i = 0; i < parsed.count; i++) {
        const query_term &term = parsed.terms[i];
        out += '[';
        out += term.field < 0 ? "*" : field_table[term.field].name;
        out += '=';
        out.append(term.text, term.length);
        out += ']';
    }
    char mask[16];
    snprintf(mask, sizeof mask, " %#x", parsed.return_mask);
    return out + mask;
}

TEST(ParseQuery, Terms)
{
    struct {
        const char *query, *terms;
    } cases[] = {
        {"smith", "[*=smith] 0"},
        {"name=smith", "[name=smith] 0"},
        {"NAME=Smith", "[name=Smith] 0"},
        {"nosuchfield=smith", "[*=smith] 0"},
        {"name=", "[name=] 0"},
        {"smith ", "[*=smith][*=] 0"},
        {"a \t b", "[*=a][*=b] 0"},
        {"phone=555 return name email", "[phone=555] 0x41"},
        {"return email", " 0x40"},
        {"RETURN", " 0"},
        {"smith return", "[*=smith] 0"},
        {"returns", "[*=returns] 0"},
        {"a=b=c", "[*=b=c] 0"},
        {"name\r\n=x", "[name=x] 0"},
        {"name\v=x", "[*=x] 0"},
        {"name=\v\fx", "[name=x] 0"},
        {"a b c d e f g h i j k", "[*=a][*=b][*=c][*=d][*=e][*=f][*=g][*=h][*=i][*=j k] 0"},
        {"a b c d e f g h i name=j return x", "[*=a][*=b][*=c][*=d][*=e][*=f][*=g][*=h][*=i]"
                                              "[*=name=j return x] 0"},
        // Quoted search texts.
        {"name=\"alice\" return all", "[name=alice] 0"},
        {"email=\"alice@example.org\"", "[email=alice@example.org] 0"},
        {"name=\"Alice Example\"", "[name=Alice Example] 0"},
        {"name=\"Alice Example\" return name", "[name=Alice Example] 0x1"},
        {"\"Alice Example\" bob", "[*=Alice Example][*=bob] 0"},
        {"name=\"Alice Ex", "[name=Alice Ex] 0"},
        {"name=\"Alice return name", "[name=Alice return name] 0"},
        {"name=\"say \\\"hi\\\"\"", "[name=say \"hi\"] 0"},
        {"name=\"back\\\\slash\"", "[name=back\\slash] 0"},
        {"name=\"\"", "[name=] 0"},
        {"a b c d e f g h i \"j k\" l", "[*=a][*=b][*=c][*=d][*=e][*=f][*=g][*=h][*=i][*=j k] 0"},
        // Quotes inside an unquoted term stay as they are.
        {"o\"brien", "[*=o\"brien] 0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(split(c.query), c.terms) << c.query;
}

} // namespace
