// The floor for per-connection and per-line costs: a thread per connection, answering every
// line with a fixed reply that ends in a final 200 line: ten lines, or with --reply-bytes N
// lines of about 80 bytes making N bytes in all (to match the real server's reply to the
// benchmark's query). QUIT closes the connection.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

const char ten_lines[] = "-200:1:            name: Baseline Reply\r\n"
                         "-200:1:      department: Benchmarks\r\n"
                         "-200:1:         address: Room 1\r\n"
                         "-200:1:          postal: 1 Loop Road\r\n"
                         "-200:1:           phone: +1 555 0100 0001\r\n"
                         "-200:1:             fax: +1 555 0100 0002\r\n"
                         "-200:1:           email: baseline@example.org\r\n"
                         "-200:1:           other: fixed reply\r\n"
                         "-200:1:           other: of ten lines\r\n"
                         "200:OK.\r\n";

// Set at most by main's argument loop, before the first thread starts; after that the connection
// threads only read it, which is why it needs no lock.
std::string reply = ten_lines;

// A reply of exactly bytes bytes: "-200:1:" lines of 80 bytes (the last one longer), then the
// final line.
std::string reply_of(size_t bytes)
{
    const std::string final_line = "200:OK.\r\n";
    // bytes must be at least 89 (one 80-byte line plus the 9-byte final line), or no body line is
    // made; below 9 the subtraction would wrap. main refuses less than 160.
    size_t body = bytes - final_line.size();
    size_t lines = body / 80;
    std::string out;
    for (size_t i = 0; i < lines; i++) {
        // The last line takes up the remainder. For 1000 bytes, body is 991 and lines is 12:
        // eleven lines of 80 make 880, and the twelfth has 111.
        size_t length = i + 1 < lines ? 80 : body - out.size();
        std::string line = "-200:1:           other: ";
        // The prefix has 25 characters and the line end 2, so an 80-byte line gets 53 fill
        // characters.
        line.append(length - line.size() - 2, 'x');
        out += line + "\r\n";
    }
    return out + final_line;
}

// Repeats send until all n bytes are handed over, since one call may take only part of them. False
// means the connection can no longer be used; MSG_NOSIGNAL turns a closed peer into an error
// return instead of a signal.
bool send_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// Runs one connection in its own thread and owns the descriptor, which it closes on every way out
// of the loop.
void *serve(void *arg)
{
    // The descriptor travels in the pointer value itself, so there is no argument block to share
    // or free.
    int fd = (int)(long)arg;
    char buf[4096];
    // Bytes held at the front of buf that do not yet make a whole line. It must be below sizeof
    // buf at each recv: a request for 0 bytes returns 0, which would look like the peer closing.
    size_t have = 0;
    for (;;) {
        ssize_t n = recv(fd, buf + have, sizeof buf - have, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += (size_t)n;
        size_t start = 0;
        bool quit = false;
        // One recv may bring several lines, and each gets its own reply, in order.
        for (size_t i = 0; i < have && !quit; i++) {
            if (buf[i] != '\n')
                continue;
            // The length test keeps the comparison within the line. Only the first four characters
            // count, in either case, so "quit" followed by CR LF matches too.
            if (i - start >= 4 && strncasecmp(buf + start, "QUIT", 4) == 0) {
                static const char bye[] = "200:Closing connection.\r\n";
                send_all(fd, bye, sizeof bye - 1);
                quit = true;
            } else if (!send_all(fd, reply.data(), reply.size())) {
                quit = true;
            }
            start = i + 1;
        }
        if (quit)
            break;
        // Moves the unfinished line to the front. With "ab\ncd" in the buffer, start is 3, so "cd"
        // moves down and have becomes 2. The ranges may overlap, hence memmove.
        memmove(buf, buf + start, have - start);
        have -= start;
        if (have == sizeof buf) // an over-long line is dropped
            have = 0;
    }
    close(fd);
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    const char *address = "127.0.0.1";
    int port = 10106;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
            printf("Usage: baseline_server [-i ADDRESS] [-p PORT] [--reply-bytes N]\n"
                   "Answers every line with a fixed 10-line PH reply, or one of N bytes\n"
                   "(at least 160); QUIT closes.\n"
                   "-p 0 takes a free port. Prints 'port N' once it listens.\n");
            return 0;
        } else if (!strcmp(argv[i], "-p") && i + 1 < argc) {
            port = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--reply-bytes") && i + 1 < argc) {
            long bytes = atol(argv[++i]);
            if (bytes < 160) {
                fprintf(stderr, "baseline_server: --reply-bytes needs at least 160\n");
                return 2;
            }
            reply = reply_of((size_t)bytes);
        } else if (!strcmp(argv[i], "-i") && i + 1 < argc) {
            address = argv[++i];
        } else {
            fprintf(stderr, "baseline_server: unknown argument '%s' (try --help)\n", argv[i]);
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((unsigned short)port);
    if (inet_pton(AF_INET, address, &sa.sin_addr) != 1) {
        fprintf(stderr, "baseline_server: '%s' is not an IPv4 address\n", address);
        return 2;
    }
    if (bind(ls, (struct sockaddr *)&sa, sizeof sa) != 0 || listen(ls, 1024) != 0) {
        fprintf(stderr, "baseline_server: cannot listen on %s port %d: %s\n", address, port,
                strerror(errno));
        return 1;
    }
    socklen_t len = sizeof sa;
    // With port 0 the kernel picks the port, so the real number has to be read back before it is
    // printed.
    getsockname(ls, (struct sockaddr *)&sa, &len);
    printf("port %d\n", ntohs(sa.sin_port));
    // Output to a pipe is held in a buffer; without the flush, a script waiting for the port would
    // not see it while the server runs.
    fflush(stdout);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // No one joins these threads; detached, they give back their resources when they end.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The same small stack the real server's sessions get.
    pthread_attr_setstacksize(&attr, 64 * 1024);
    for (;;) {
        int fd = accept(ls, nullptr, nullptr);
        if (fd < 0) {
            // These errors concern one connection or a passing shortage. When descriptors run out,
            // the pause gives open connections time to close instead of spinning on accept.
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                if (errno == EMFILE || errno == ENFILE)
                    usleep(100000);
                continue;
            }
            fprintf(stderr, "baseline_server: accept: %s\n", strerror(errno));
            return 1;
        }
        // Sends short replies at once, without waiting for earlier data to be acknowledged.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        pthread_t t;
        if (pthread_create(&t, &attr, serve, (void *)(long)fd) != 0)
            close(fd);
    }
}
