#include "ph_web_client.h"

#include <time.h>
#include <unistd.h>

#include "ph_net.h"

namespace {

long long now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

enum class step { done, next_server, stop };

std::string duration_text(int ms)
{
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms";
}

// The heap a string holds beyond its own object (short texts live inside it).
size_t heap_of(const std::string &s)
{
    return s.capacity() > 15 ? s.capacity() + 1 : 0;
}

// What a kept line costs: its object (counted with the vector's room) and its texts.
size_t heap_of(const ph_line &l)
{
    return heap_of(l.text) + heap_of(l.field) + heap_of(l.value);
}

// Memory held by the replies of an exchange and the reader's buffer, in bytes.
struct held_count {
    size_t texts = 0;    // the lines' texts
    size_t finished = 0; // the line vectors of replies read before this one
};

// Reads one reply into rep. A reply of more than max_matches matches is cut: the rest is left
// unread and the connection is not used again.
step read_reply(ph_reader &r, const std::string &where, long long deadline,
                const web_limits &limits, bool first, web_reply &rep, web_exchange &x,
                held_count &held)
{
    for (;;) {
        long long left = deadline - now_ms();
        if (left <= 0) {
            x.outcome = web_outcome::timed_out;
            x.error = where + " did not finish its answer in time";
            return step::stop;
        }
        r.timeout_ms = left < limits.timeout_ms ? (int)left : limits.timeout_ms;
        std::string text, error;
        int got = ph_read_line(r, text, error);
        if (got <= 0) {
            if (got < 0 && r.timed_out) {
                x.outcome = web_outcome::timed_out;
                x.error = where + ": " + error;
                return step::stop;
            }
            x.outcome = web_outcome::failed;
            x.error = got == 0 ? where + " closed the connection before the reply was complete"
                               : where + ": " + error;
            return first && rep.lines.empty() ? step::next_server : step::stop;
        }
        ph_line l;
        if (!ph_parse_line(text, l)) {
            x.outcome = web_outcome::failed;
            x.error = where + " sent a line that is not a PH reply";
            return step::stop;
        }
        if (ph_is_final(l)) {
            rep.final_line = l;
            if (first && rep.lines.empty() && l.code == 510) {
                x.outcome = web_outcome::failed;
                x.error = where + ": " + l.text;
                return step::next_server;
            }
            return step::done;
        }
        if (l.continuation && (size_t)l.index > limits.max_matches) {
            x.truncated = true;
            rep.final_line = ph_line();
            rep.final_line.code = 200;
            rep.final_line.text = "OK.";
            return step::done;
        }
        held.texts += heap_of(l);
        rep.lines.push_back(std::move(l));
        size_t bytes =
            held.texts + held.finished + rep.lines.capacity() * sizeof(ph_line) + r.capacity;
        if (bytes > limits.max_bytes) {
            x.outcome = web_outcome::failed;
            x.error = where + " sent a larger answer than this gateway takes";
            x.public_error = "The answer is larger than this gateway takes; narrow the search.";
            return step::stop;
        }
        if (!x.memory.resize(bytes, limits.max_total_bytes)) {
            x.outcome = web_outcome::busy;
            x.error = "this gateway is answering too much at once";
            x.public_error = "This gateway is answering too much at once; try again shortly.";
            return step::stop;
        }
    }
}

} // namespace

bool web_parse_address(const std::string &text, const std::string &default_port, web_server &out)
{
    std::string host, port = default_port;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos || close == 1)
            return false;
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':')
                return false;
            port = text.substr(close + 2);
        }
    } else {
        size_t colon = text.find(':');
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
            host = text; // a bare IPv6 address
        } else if (colon != std::string::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
        } else {
            host = text;
        }
    }
    if (host.empty() || port.empty() || port.size() > 5)
        return false;
    long p = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return false;
        p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535)
        return false;
    out.host = host;
    out.port = port;
    return true;
}

web_exchange web_ask(const std::vector<web_server> &servers,
                     const std::vector<std::string> &commands, const web_limits &limits)
{
    web_exchange x;
    x.error = "no PH server is configured";
    // One deadline for the whole exchange: every connect, send, reply and the goodbye.
    long long deadline = now_ms() + 3LL * limits.timeout_ms;
    auto time_left = [&](int at_most) {
        long long left = deadline - now_ms();
        return left <= 0 ? 0 : left < at_most ? (int)left : at_most;
    };
    ph_reader r;
    bool any_timed_out = false;
    size_t tried = 0;
    for (const web_server &s : servers) {
        std::string where = s.host + ":" + s.port;
        std::string error;
        bool timed_out = false;
        int wait = time_left(limits.timeout_ms);
        if (wait == 0) {
            any_timed_out = true;
            x.outcome = web_outcome::timed_out;
            break;
        }
        tried++;
        int fd = ph_connect(s.host, s.port, wait, error, &timed_out);
        if (fd < 0) {
            any_timed_out = any_timed_out || timed_out;
            x.outcome = timed_out ? web_outcome::timed_out : web_outcome::unreachable;
            x.error = error;
            continue;
        }
        r.reset(fd, limits.timeout_ms);
        x = web_exchange();
        held_count held;
        step st = step::done;
        for (size_t i = 0; i < commands.size() && st == step::done && !x.truncated; i++) {
            // A server that turns a peer away answers before reading anything, so a failed send
            // shows as the reply (or the close) that follows.
            std::string ignored;
            ph_send_all(fd, commands[i] + "\r\n", time_left(limits.timeout_ms), ignored);
            if (!x.replies.empty())
                held.finished += x.replies.back().lines.capacity() * sizeof(ph_line);
            x.replies.emplace_back();
            st = read_reply(r, where, deadline, limits, i == 0, x.replies.back(), x, held);
        }
        if (st == step::done) {
            x.outcome = web_outcome::answered;
            x.error.clear();
            if (!x.truncated)
                ph_say_goodbye(fd, r, time_left(1000));
        }
        close(fd);
        if (st == step::stop) {
            // Only the reason is shown: what was read goes now, not after the page is made.
            std::vector<web_reply>().swap(x.replies);
            x.memory.resize(0, limits.max_total_bytes);
        }
        if (st != step::next_server)
            return x;
        x.replies.clear();
    }
    // Every server failed to connect or turned the request away.
    if (any_timed_out && x.outcome == web_outcome::unreachable)
        x.outcome = web_outcome::timed_out;
    if (servers.size() > 1)
        x.error = "no PH server answered within " + duration_text(3 * limits.timeout_ms) +
                  " (tried " + std::to_string(tried) + " of " + std::to_string(servers.size()) +
                  "); the last one tried: " + x.error;
    return x;
}
