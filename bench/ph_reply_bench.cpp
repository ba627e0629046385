// What ph spends on a reply once its bytes have come: parsing every line and printing the
// matches, against a floor that only finds each line and copies it once (no client can do
// less). The reply is read from a file of lines as `ph --raw` prints them. Prints
// "BYTES LINES FLOOR_MS PH_MS LINES_MS": the medians of the runs, LINES_MS for the reply kept as
// ph_line values (ph-web's form).
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "ph_reply.h"

namespace {

double now_ms()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

template <typename F> double median_ms(int runs, F fn)
{
    std::vector<double> t;
    for (int i = 0; i < runs; i++) {
        double a = now_ms();
        fn();
        t.push_back(now_ms() - a);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Each line in turn, as the reader hands them over (into one reused string).
template <typename F> void each_line(const std::string &data, F fn)
{
    std::string line;
    size_t pos = 0;
    while (pos < data.size()) {
        const char *nl = (const char *)memchr(data.data() + pos, '\n', data.size() - pos);
        size_t end = nl ? (size_t)(nl - data.data()) : data.size();
        line.assign(data, pos, end - pos);
        fn(line);
        pos = end + 1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 20;
    const char *path = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-n") && i + 1 < argc)
            runs = atoi(argv[++i]);
        else if (!path)
            path = argv[i];
    }
    FILE *f = path ? fopen(path, "rb") : nullptr;
    if (!f || runs < 1) {
        fprintf(stderr, "Usage: ph_reply_bench [-n RUNS] REPLY-FILE\n");
        return 2;
    }
    // Freed memory is kept for the next run: the figures are the work on the reply, not how
    // dearly this machine's kernel hands out fresh pages (the same for every path).
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.append(buf, n);
    fclose(f);
    size_t lines = (size_t)std::count(data.begin(), data.end(), '\n');
    volatile size_t sink = 0;

    double floor = median_ms(runs, [&] {
        std::string copy;
        each_line(data, [&](const std::string &l) { copy.append(l); });
        sink = sink + copy.size();
    });
    double ph = median_ms(runs, [&] {
        ph_reply_lines reply;
        ph_line_view v;
        each_line(data, [&](const std::string &l) { reply.add(l, v); });
        std::string out = ph_format_blocks(reply, true);
        ph_make_printable(out);
        sink = sink + out.size();
    });
    double kept = median_ms(runs, [&] {
        std::vector<ph_line> reply;
        each_line(data, [&](const std::string &l) {
            reply.emplace_back();
            ph_parse_line(l, reply.back());
        });
        std::string out = ph_format_blocks(reply, true);
        sink = sink + out.size();
    });
    printf("%zu %zu %.3f %.3f %.3f\n", data.size(), lines, floor, ph, kept);
    return 0;
}
