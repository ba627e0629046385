// The floor for a parallel scan: every core reads its share of a file's shared mapping (already
// in the page cache and in the page tables) and does nothing else; reports the time.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Touches every 64-byte line of the range; the result only keeps the reads from being dropped.
unsigned long touch(const unsigned char *p, size_t n)
{
    // One read per 64 bytes brings in the whole line at the least cost in instructions. The sum
    // may wrap, which does no harm in unsigned arithmetic.
    unsigned long acc = 0;
    for (size_t i = 0; i < n; i += 64)
        acc += p[i];
    return acc;
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 1;
    // May be 0 when the number of cores is unknown; the check after the arguments then asks for -j
    // by printing the usage.
    int threads = (int)std::thread::hardware_concurrency();
    const char *path = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
            printf("Usage: parallel_read [-n RUNS] [-j THREADS] FILE\n"
                   "Maps FILE and reads it with THREADS threads (default: the cores) RUNS times\n"
                   "(default 1); prints 'BYTES SECONDS' with the median time of the runs.\n");
            return 0;
        } else if (!strcmp(argv[i], "-n") && i + 1 < argc) {
            runs = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "-j") && i + 1 < argc) {
            threads = atoi(argv[++i]);
        } else if (!path) {
            path = argv[i];
        } else {
            fprintf(stderr, "parallel_read: unexpected argument '%s'\n", argv[i]);
            return 2;
        }
    }
    if (!path || runs < 1 || threads < 1) {
        fprintf(stderr, "parallel_read: usage: parallel_read [-n RUNS] [-j THREADS] FILE\n");
        return 2;
    }
    int fd = open(path, O_RDONLY);
    struct stat st;
    // An empty file is refused here because a mapping of length 0 fails.
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
        fprintf(stderr, "parallel_read: cannot read %s\n", path);
        return 1;
    }
    size_t size = (size_t)st.st_size;
    // MAP_POPULATE fills the page tables during the call, so page faults do not fall into the
    // timed part.
    const unsigned char *p =
        (const unsigned char *)mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED) {
        fprintf(stderr, "parallel_read: cannot map %s\n", path);
        return 1;
    }
    std::vector<double> times;
    unsigned long sink = 0;
    for (int r = 0; r < runs + 1; r++) { // the first run only warms up
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        std::vector<unsigned long> sums((size_t)threads);
        // Rounded up so that the parts cover the whole file. For 10 bytes and 4 threads, part is 3
        // and the threads read 3, 3, 3 and 1 bytes.
        size_t part = (size + (size_t)threads - 1) / (size_t)threads;
        for (int t = 0; t < threads; t++)
            workers.emplace_back([&, t] {
                // The limit matters when rounding up uses the file early: for 5 bytes and 4
                // threads, part is 2 and the last thread gets from 5 and length 0.
                size_t from = std::min(size, (size_t)t * part);
                // Each thread writes only its own element, so no lock is needed; the sums are read
                // after the joins.
                sums[(size_t)t] = touch(p + from, std::min(part, size - from));
            });
        for (std::thread &w : workers)
            w.join();
        for (unsigned long s : sums)
            sink += s;
        // The time includes starting and joining the threads.
        if (r > 0)
            times.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // Adding sink & 0 leaves the size unchanged but uses the sum. With an even number of runs the
    // median is the upper of the middle two: index 2 of 4.
    printf("%zu %.6f\n", size + (sink & 0), times[times.size() / 2]);
    return 0;
}
