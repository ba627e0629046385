// A synthetic directory for tests and benchmarks. Every record is a function of its index and
// the seed alone, so the output is the same on every machine and for every run.
//
// About 3 in 100 records carry a family name containing "smith" (in the name and the mail
// address); no other word used here contains it, so a query for smith matches about 3%.
#include <string.h>

#include "abook_file.h"

namespace {

// Entries in these lists are picked by remainder, so adding, removing or moving one changes the
// records made from a given seed.
const char *const first_names[] = {
    "Alice",    "Bernard", "Carmen", "Daniel", "Elena",   "Farid",    "Grace",  "Hugo",    "Ingrid",
    "Jonas",    "Keiko",   "Liam",   "Maria",  "Nikolai", "Olivia",   "Pedro",  "Quinn",   "Rosa",
    "Samuel",   "Tara",    "Ulrich", "Vera",   "Walter",  "Ximena",   "Yusuf",  "Zoe",     "Aaron",
    "Beatrice", "Caleb",   "Dora",   "Emil",   "Fatima",  "George",   "Hannah", "Isaac",   "Julia",
    "Kevin",    "Lena",    "Martin", "Nora",   "Oscar",   "Priya",    "Rafael", "Sofia",   "Thomas",
    "Ursula",   "Victor",  "Wendy",  "Yara",   "Anton",   "Brigitte", "Chen",   "Deborah", "Edward",
    "Frida",    "Gustav",  "Helen",  "Ivan",   "Joanna",  "Karl",
};
const char *const family_names[] = {
    "Anderson", "Baker",    "Campbell", "Dubois",   "Eriksson",   "Fischer",  "Garcia",
    "Hoffmann", "Ivanova",  "Johnson",  "Kowalski", "Lindqvist",  "Martinez", "Nakamura",
    "O'Brien",  "Petrov",   "Quintero", "Rossi",    "Schneider",  "Tanaka",   "Umarov",
    "Varga",    "Williams", "Xu",       "Yamamoto", "Zimmermann", "Abbott",   "Bergman",
    "Castillo", "Dimitrov", "Engel",    "Ferreira", "Gallagher",  "Horvath",  "Iqbal",
    "Jensen",   "Keller",   "Lopez",    "Moreau",   "Novak",      "Olsen",    "Park",
    "Richter",  "Santos",   "Thompson", "Vogel",    "Weber",      "Young",    "Ahmed",
    "Brown",    "Clarke",   "Davies",   "Evans",    "Foster",     "Green",    "Hughes",
    "Jackson",  "King",     "Lewis",    "Morgan",
};
// Repeats act as weights: half of the picks are plain "Smith".
const char *const smith_names[] = {"Smith",    "Smith",     "Smith",      "Smith",
                                   "Smithson", "Goldsmith", "Arrowsmith", "Smithers"};
const char *const departments[] = {
    "Research",
    "Engineering",
    "Finance",
    "Human Resources",
    "Library",
    "Facilities",
    "Mathematics",
    "Physics",
    "Chemistry",
    "Admissions",
    "Computing Services",
    "Legal",
    "Marketing",
    "Operations",
    "Biology",
    "History",
    "Medicine",
    "Student Affairs",
};
const char *const buildings[] = {"North Hall", "Science Centre", "Main Building", "East Wing",
                                 "Tower B",    "Harbour House",  "Old Library",   "West Annex"};
const char *const streets[] = {"Elm Street", "Station Road", "Harbour Way",  "College Avenue",
                               "Mill Lane",  "Park Terrace", "Queen Street", "Orchard Close"};
const char *const towns[] = {"Springfield", "Riverton",   "Lakeside", "Fairview",
                             "Greenwood",   "Brookfield", "Ashford",  "Maplewood"};
// Three of the ten are empty, so about 3 in 10 records have no text in this place.
const char *const notes[] = {"",
                             "",
                             "",
                             "Office hours Tue and Thu 10-12",
                             "On leave until March",
                             "First aid officer",
                             "Prefers mail to phone",
                             "Part time",
                             "Fire warden, floor 3",
                             "Mentor for new staff"};

// N comes from the array type, so a list can change length without a count to keep in step.
template <size_t N> const char *pick(const char *const (&list)[N], uint64_t r)
{
    return list[r % N];
}

// Scrambles 64 bits so that neighbouring inputs give unlike outputs. Each step can be undone (the
// multipliers are odd), so two different inputs never give the same result. Overflow wraps, as
// unsigned arithmetic does.
uint64_t mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Bounded text building without formatting calls: 1,000,000 records take well under a second.
struct put {
    // p is the next byte to write and end the last byte of the place, which is never written. In a
    // zeroed record that byte ends the text, so a place of N bytes takes at most N - 1 characters
    // and longer text is dropped without notice.
    char *p;
    char *end;
    put(unsigned char *record, int field)
        : p((char *)record + abook_places[field].offset),
          end((char *)record + abook_places[field].offset + abook_places[field].size - 1)
    {
    }
    put &s(const char *t)
    {
        while (*t && p < end)
            *p++ = *t++;
        return *this;
    }
    // Lowers ASCII letters and leaves out apostrophes, so "O'Brien" becomes "obrien" in a mail
    // address.
    put &lower(const char *t)
    {
        for (; *t && p < end; t++) {
            char c = *t;
            if (c == '\'')
                continue;
            *p++ = (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c;
        }
        return *this;
    }
    put &c(char ch)
    {
        if (p < end)
            *p++ = ch;
        return *this;
    }
    // Digits come out lowest first and are then written in reverse. width is a minimum: 37 with
    // width 4 gives "0037", and a longer number is not cut. The do loop makes 0 print as "0". The
    // array holds the 20 digits of the largest value, and width must not go beyond its 24.
    put &num(uint64_t v, int width)
    {
        char d[24];
        int n = 0;
        do {
            d[n++] = (char)('0' + v % 10);
            v /= 10;
        } while (v);
        while (n < width)
            d[n++] = '0';
        while (n > 0)
            c(d[--n]);
        return *this;
    }
};

} // namespace

// Clears the record first, because put writes no zero byte and relies on those already there.
void abook_generate_record(uint64_t index, uint64_t seed, unsigned char record[ABOOK_RECORD_SIZE])
{
    memset(record, 0, ABOOK_RECORD_SIZE);
    // The index is mixed before it meets the seed, so records next to each other start from
    // unrelated states.
    uint64_t r = mix(seed * 0x100000001B3ull ^ mix(index));
    // Each draw depends on the one before, so adding or removing a call to next changes the fields
    // drawn after it.
    auto next = [&r]() {
        r = mix(r);
        return r;
    };
    const char *first = pick(first_names, next());
    // Both branches draw once more, so the choice of list does not shift the later draws. The
    // middle initial below does: one record in four takes an extra draw.
    const char *family =
        (next() % 100) < 3 ? pick(smith_names, next()) : pick(family_names, next());
    // Some people give a middle initial.
    if (next() % 4 == 0)
        put(record, ABOOK_NAME).s(first).c(' ').c((char)('A' + next() % 26)).s(". ").s(family);
    else
        put(record, ABOOK_NAME).s(first).c(' ').s(family);
    put(record, ABOOK_DEPARTMENT).s(pick(departments, next()));
    // Rooms run from 100 to 599.
    put(record, ABOOK_ADDRESS).s(pick(buildings, next())).s(", Room ").num(100 + next() % 500, 0);
    // House numbers run from 1 to 250. The last number is padded to five digits, so 42 is written
    // as "00042".
    put(record, ABOOK_POSTAL)
        .num(1 + next() % 250, 0)
        .c(' ')
        .s(pick(streets, next()))
        .s(", ")
        .s(pick(towns, next()))
        .c(' ')
        .num(next() % 100000, 5);
    // Drawn once because it is used twice: 4271 gives "+1 555 0142 4271", with its first two
    // digits also ending the group before it.
    uint64_t ext = next() % 10000;
    put(record, ABOOK_PHONE).s("+1 555 01").num(ext / 100 % 100, 2).c(' ').num(ext, 4);
    // About one record in four gets a fax number; in the others the place stays all zero.
    if (next() % 4 == 0)
        put(record, ABOOK_FAX).s("+1 555 0199 ").num(next() % 10000, 4);
    // The number is the index and not a draw: Grace O'Brien at index 1007 gets "grace.obrien7"
    // before the @. Records 1000 apart share it, so two with the same names have the same address.
    put(record, ABOOK_EMAIL)
        .lower(first)
        .c('.')
        .lower(family)
        .num(index % 1000, 0)
        .s("@example.org");
    put(record, ABOOK_OTHER).s(pick(notes, next()));
}

// Makes and adds one record at a time, so memory use does not grow with n. With n of 0 the file
// holds just the header.
bool abook_generate(const std::string &path, uint64_t n, uint64_t seed, std::string &error)
{
    abook_writer w;
    if (!abook_writer_open(w, path, error))
        return false;
    unsigned char record[ABOOK_RECORD_SIZE];
    for (uint64_t i = 0; i < n; i++) {
        abook_generate_record(i, seed, record);
        // A failed add leaves the temporary file behind, so it is removed here; commit sees to its
        // own failures.
        if (!abook_writer_add(w, record, error)) {
            abook_writer_abandon(w);
            return false;
        }
    }
    return abook_writer_commit(w, error);
}
