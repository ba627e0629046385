// Small address book files written by the tests of the query engine and the session.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ph/abook_record.h"

namespace abook_fixture {

// One person, texts in record order of abook_places.
struct person {
    std::string name, department, address, postal, phone, fax, other, email;
};

// Writes the 128-byte header, the records, and tail extra bytes of a partial record.
inline void write_abook(const std::string &path, const std::vector<person> &people, size_t tail = 0)
{
    std::string bytes(ABOOK_HEADER_SIZE, 'H');
    for (const person &p : people) {
        std::string record(ABOOK_RECORD_SIZE, '\0');
        const std::string *texts[ABOOK_TEXT_COUNT] = {
            &p.name, &p.department, &p.address, &p.postal, &p.phone, &p.fax, &p.other, &p.email};
        for (int i = 0; i < ABOOK_TEXT_COUNT; i++)
            record.replace(abook_places[i].offset,
                           std::min(texts[i]->size(), (size_t)abook_places[i].size), *texts[i], 0,
                           abook_places[i].size);
        bytes += record;
    }
    bytes += std::string(tail, 'T');
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

} // namespace abook_fixture
