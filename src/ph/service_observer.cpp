/*
 * Keeps a fixed table of observer pointers and passes the service's events on to them without
 * taking a lock. Adding claims an empty slot, removing empties it, and each tell function walks
 * the whole table, calling the callbacks that are set.
 */
#include "ph/service_observer.h"

#include <atomic>

namespace {

// Slots are filled and emptied while service threads may be reading them, so each is atomic; a
// null slot is skipped.
std::atomic<const service_observer *> observers[SERVICE_OBSERVERS_MAX];

} // namespace

int service_observer_add(const service_observer *observer)
{
    if (!observer)
        return 0;
    for (auto &slot : observers) {
        if (slot.load(std::memory_order_acquire) == observer)
            return 0;
    }
    for (auto &slot : observers) {
        // Set afresh for each slot: a failed exchange writes the slot's occupant into it, and the
        // next slot would then be compared with that instead of null.
        const service_observer *empty = nullptr;
        if (slot.compare_exchange_strong(empty, observer, std::memory_order_acq_rel))
            return 1;
    }
    return 0;
}

void service_observer_remove(const service_observer *observer)
{
    for (auto &slot : observers) {
        // Removing an observer that is not in the table changes nothing.
        const service_observer *expected = observer;
        slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    }
}

void service_tell_status_lines(item_node *newest, bool dropped)
{
    for (auto &slot : observers) {
        // Loaded once, so the pointer tested is the one called even if the slot is emptied
        // meanwhile; the observer must therefore outlive a call under way.
        const service_observer *o = slot.load(std::memory_order_acquire);
        if (o && o->status_lines_changed)
            o->status_lines_changed(newest, dropped);
    }
}

void service_tell_session_changed(item_node *node)
{
    for (auto &slot : observers) {
        const service_observer *o = slot.load(std::memory_order_acquire);
        if (o && o->session_changed)
            o->session_changed(node);
    }
}

void service_tell_session_closed(void)
{
    for (auto &slot : observers) {
        const service_observer *o = slot.load(std::memory_order_acquire);
        if (o && o->session_closed)
            o->session_closed();
    }
}

bool service_while_waiting(void)
{
    bool rounds = false;
    for (auto &slot : observers) {
        const service_observer *o = slot.load(std::memory_order_acquire);
        // No early return on true: the observers after it must get their turn too.
        if (o && o->while_waiting && o->while_waiting())
            rounds = true;
    }
    return rounds;
}
