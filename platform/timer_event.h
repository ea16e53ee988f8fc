// One-shot timer events: a callback that runs once, on the timer thread, when
// the delay has passed.
//
// All events share one timer thread, so callbacks run one after another and
// never at the same time. A callback may arm new events and kill any event,
// its own included.
#pragma once

#include <cstdint>

namespace plat {

// Called once when the event is due, with the event's id and the user data
// given when it was armed.
using TimerEventCallback = void (*)(uint32_t event_id, void* user_data);

// Arms a one-shot event due delay_ms milliseconds from now. resolution_ms is
// the accuracy asked for; the monotonic clock the timer thread waits on gives
// 1 ms, so it is not used. Returns the event's id (never 0), or 0 when no event can be armed
// (no callback, or the timer thread cannot start).
uint32_t SetTimerEvent(uint32_t delay_ms, uint32_t resolution_ms, TimerEventCallback callback, void* user_data);

// Kills an event: once this returns, the event's callback will not start, and
// if it was running it has returned. Called from within a callback (on the
// timer thread) it does not wait, so a callback may kill its own event.
// Returns false for an id that is neither armed nor running.
bool KillTimerEvent(uint32_t event_id);

}  // namespace plat
