// Records what the service tells its observers, so the tests watch it without a window.
#pragma once

#include <mutex>
#include <vector>

#include "ph/service_observer.h"

namespace observer_recorder {

enum kind { STATUS_LINES, SESSION_CHANGED, SESSION_CLOSED };

struct told {
    kind what;
    item_node *node; // the newest status line, or the session's node
    bool dropped;
};

inline std::vector<told> events;
inline std::mutex events_lock; // several service threads may tell at once

inline void record(told t)
{
    std::lock_guard<std::mutex> hold(events_lock);
    events.push_back(t);
}

inline const service_observer recorder = {
    [](item_node *newest, bool dropped) {
        record({STATUS_LINES, newest, dropped});
    },
    [](item_node *node) {
        record({SESSION_CHANGED, node, false});
    },
    [] {
        record({SESSION_CLOSED, nullptr, false});
    },
    [] { return false; },
};

// Starts recording afresh; listening false leaves the service without this listener.
inline void install(bool listening)
{
    service_observer_remove(&recorder);
    events.clear();
    if (listening)
        service_observer_add(&recorder);
}

inline void remove()
{
    service_observer_remove(&recorder);
    events.clear();
}

} // namespace observer_recorder
