// The floor for a scan: reads a file from start to end with 1 MiB reads and reports the time.
#include <chrono>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

int main(int argc, char **argv)
{
    int runs = 1;
    const char *path = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
            printf("Usage: rawread [-n RUNS] FILE\n"
                   "Reads FILE with 1 MiB reads RUNS times (default 1) and prints\n"
                   "'BYTES SECONDS' with the median time of the runs.\n");
            return 0;
        } else if (!strcmp(argv[i], "-n") && i + 1 < argc) {
            runs = atoi(argv[++i]);
        } else if (!path) {
            path = argv[i];
        } else {
            fprintf(stderr, "rawread: unexpected argument '%s'\n", argv[i]);
            return 2;
        }
    }
    if (!path || runs < 1) {
        fprintf(stderr, "Usage: rawread [-n RUNS] FILE\n");
        return 2;
    }
    // A page-aligned buffer: on some machines the kernel copies into a misaligned one
    // several times slower, which would make a poor floor.
    const size_t size = 1 << 20;
    char *buf = (char *)aligned_alloc(4096, size);
    if (!buf) {
        fprintf(stderr, "rawread: out of memory\n");
        return 1;
    }
    std::vector<double> times;
    long long bytes = 0;
    for (int r = 0; r < runs; r++) {
        auto start = std::chrono::steady_clock::now();
        int fd = open(path, O_RDONLY);
        if (fd < 0) {
            fprintf(stderr, "rawread: cannot open %s: %s\n", path, strerror(errno));
            return 1;
        }
        bytes = 0;
        ssize_t n;
        while ((n = read(fd, buf, size)) > 0)
            bytes += n;
        close(fd);
        if (n < 0) {
            fprintf(stderr, "rawread: cannot read %s: %s\n", path, strerror(errno));
            return 1;
        }
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    free(buf);
    std::sort(times.begin(), times.end());
    printf("%lld %.6f\n", bytes, times[times.size() / 2]);
    return 0;
}
