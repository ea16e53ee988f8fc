/*
 * Answers through the query the recorder installs; with none installed, the answer is false.
 */
#include "devices/recording_state.h"

#include <atomic>

namespace {

std::atomic<bool (*)()> g_query{nullptr};

}  // namespace

bool MotionRecorderRecording() {
  bool (*query)() = g_query.load();
  return query != nullptr && query();
}

void SetMotionRecorderQuery(bool (*query)()) { g_query.store(query); }
