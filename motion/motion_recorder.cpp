/*
 * Records six motion values into per-channel float buffers and saves each channel as a mono WAV
 * file. Start allocates the channels and starts the stopwatch. Feed stores as many samples as
 * elapsed time makes due, ramping from the last stored value. The stop paths run SaveLocked, which
 * writes one file per channel and empties it. m_lock guards the channels and counters, while
 * m_recording is atomic so Stop and Recording need no lock. Log lines are built under the lock and
 * written after it is released.
 */
#include "motion/motion_recorder.h"

#include <cinttypes>
#include <limits>
#include <new>
#include <string>

#include "Exec/files.h"
#include "Exec/log.h"
#include "Exec/memory.h"
#include "devices/recording_state.h"
#include "motion/sample_file.h"
#include "platform/file_system.h"
#include "platform/system_error.h"

const char* const kRecorderChannelNames[kRecorderChannels] = {"AccY", "AccX", "AccZ", "Roll", "Pitch", "Yaw"};

namespace {

constexpr uint32_t kDefaultSamplingRate = 50;

// Atomic because the source may be set on one thread while another asks for the rate; a null
// source gives 50 Hz.
std::atomic<uint32_t (*)()> g_rate_source{nullptr};

}  // namespace

void SetRecorderSamplingRateSource(uint32_t (*source)()) { g_rate_source.store(source); }

uint32_t RecorderSamplingRate() {
  uint32_t (*source)() = g_rate_source.load();
  return source != nullptr ? source() : kDefaultSamplingRate;
}

CMotionRecorder::~CMotionRecorder() { FreeRecorderBuffers(); }

uint32_t CMotionRecorder::Allocate() {
  std::lock_guard<std::mutex> hold(m_lock);
  return AllocateLocked();
}

uint32_t CMotionRecorder::AllocateLocked() {
  // Existing channels, tested through slot 0, are kept with their samples, so a Start after a
  // failed save appends to them.
  if (m_channels[0] != nullptr) return 1;
  // 30 minutes of 4-byte samples; a rate whose capacity does not fit 32 bits
  // is refused rather than wrapped into a wrong size.
  const uint64_t samples = static_cast<uint64_t>(RecorderSamplingRate()) * kRecordingSeconds;
  // At 50 Hz, 50 × 1800 = 90,000 samples, or 360,000 bytes per channel; a rate above 596,523 would
  // pass 32 bits and is refused.
  if (samples * 4 > std::numeric_limits<uint32_t>::max()) return 0;
  m_samples_per_channel = static_cast<uint32_t>(samples);
  m_channel_count = kRecorderChannels;
  const uint32_t capacity = 4 * m_samples_per_channel;
  bool failed = false;
  for (uint32_t c = 0; c < kRecorderChannels; ++c) {
    auto* channel = static_cast<RecorderChannel*>(AllocMemClear(sizeof(RecorderChannel)));
    if (channel == nullptr) {
      failed = true;
      // Later channels are still tried, but any failure frees the whole set below, so the slots
      // end all filled or all empty.
      continue;
    }
    channel->m_capacity_bytes = capacity;
    channel->m_used_bytes = 0;
    m_channels[c] = channel;
    // A rate of 0 gives capacity 0: no data is allocated, and Feed's capacity test stops every
    // store.
    if (capacity != 0) {
      channel->m_data = static_cast<float*>(AllocMemClear(capacity));
      if (channel->m_data == nullptr) failed = true;
    }
  }
  if (!failed) return 1;
  FreeLocked();
  return 0;
}

uint32_t CMotionRecorder::Start() {
  uint32_t dropped = 0;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // A running recording keeps its counters and stopwatch.
    if (m_recording.load() == 1) return 1;
    if (AllocateLocked() == 0) {
      m_recording.store(0);
      return 0;
    }
    // Samples that stops could not save are kept for the next save, but not
    // once they fill the channels: this recording would store nothing.
    RecorderChannel* first = m_channels[0];
    if (first->m_used_bytes != 0 && first->m_used_bytes >= first->m_capacity_bytes) {
      dropped = first->m_used_bytes / 4;
      EmptyChannelsLocked();
    }
    // The counter restarts with the stopwatch, so Feed's due count is measured from this start
    // even with leftover samples stored.
    m_samples_written = 0;
    StopwatchStart(&m_stopwatch);
    m_recording.store(1);
  }
  if (dropped != 0)
    Log(0, "Recording: the channels were full with %" PRIu32 " samples each from recordings that could not be saved; "
           "they were dropped",
        dropped);
  return 1;
}

void CMotionRecorder::Stop() { m_recording.store(0); }

uint32_t CMotionRecorder::StopAndSave() {
  std::string why;
  uint32_t saved;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    saved = SaveLocked(&why);
  }
  if (!why.empty()) Log(0, "%s", why.c_str());
  return saved;
}

uint32_t CMotionRecorder::StopAndSaveIfRecording() {
  bool was_recording = false;
  return StopAndSaveRunning(&was_recording);
}

uint32_t CMotionRecorder::StopAndSaveRunning(bool* was_recording) {
  std::string why;
  uint32_t saved;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    *was_recording = m_recording.exchange(0) == 1;
    if (!*was_recording) return 0;
    saved = SaveLocked(&why);
  }
  if (!why.empty()) Log(0, "%s", why.c_str());
  return saved;
}

void CMotionRecorder::SaveAtExit() {
  bool was_recording = false;
  const uint32_t saved = StopAndSaveRunning(&was_recording);
  if (!was_recording) return;
  if (saved != 0) {
    Log(0, "A recording was running at exit: it was stopped and saved in %s",
        plat::NativePath(kRecordingFolder).c_str());
  } else {
    Log(0, "A recording was running at exit: it was stopped, and not all of it could be saved (see the line before)");
  }
}

uint32_t CMotionRecorder::SaveLocked(std::string* why) {
  plat::ClearSystemError();
  // Cleared first, so the error text read after a failure belongs to this call.
  if (MakeDirs(kRecordingFolder) == 0) {
    // The samples stay for the next save.
    const std::string error = plat::LastSystemErrorText();  // before anything else touches the files
    *why = "Recording not saved: the folder " + plat::NativePath(kRecordingFolder) + " cannot be made: " + error;
    return 0;
  }
  uint32_t failed = 0;
  std::string first_failure;
  for (uint32_t c = 0; c < m_channel_count && c < kRecorderChannels; ++c) {
    RecorderChannel* channel = m_channels[c];
    if (channel == nullptr) continue;
    const std::string path = std::string(kRecordingFolder) + kRecorderChannelNames[c] + ".wav";
    // Every channel is tried, so one unwritable file loses only itself.
    plat::ClearSystemError();
    // Because of failed++ == 0, only the first failing file records its reason; later failures are
    // only counted.
    if (WriteWavFile(path.c_str(), channel->m_data, channel->m_used_bytes / 4) == 0 && failed++ == 0) {
      const std::string why = plat::LastSystemErrorText();  // before anything else touches the files
      first_failure = plat::NativePath(path.c_str()) + ": " + why;
    }
    // Emptied even when its file failed, unlike the folder failure above, which keeps every
    // sample.
    channel->m_used_bytes = 0;
  }
  if (failed == 0) return 1;
  // One line for the stop, naming the first file that failed and why.
  *why = "Recording not saved: " + first_failure + " (" + std::to_string(failed) + " of " +
         std::to_string(m_channel_count) + " files not written)";
  return 0;
}

void CMotionRecorder::EmptyChannelsLocked() {
  for (RecorderChannel* channel : m_channels) {
    if (channel != nullptr) channel->m_used_bytes = 0;
  }
}

void CMotionRecorder::Feed(const float values[kRecorderChannels]) {
  // The control-refresh loop is never held up by a save on a slow disk.
  std::unique_lock<std::mutex> hold(m_lock, std::try_to_lock);
  // A feed that finds the lock held returns at once; the next one makes up the missed samples from
  // elapsed time.
  if (!hold.owns_lock()) return;
  RecorderChannel* first = m_channels[0];
  if (m_recording.load() == 0 || first == nullptr || first->m_used_bytes >= first->m_capacity_bytes) return;

  const uint64_t elapsed = StopwatchElapsed(&m_stopwatch);
  const float seconds = static_cast<float>(elapsed) * 0.000001f;
  // Samples due are the rate times the elapsed seconds, less those already counted: at 50 Hz, 0.1
  // s and 3 written, 5 − 3 = 2.
  const float due_time = static_cast<float>(RecorderSamplingRate()) * seconds - static_cast<float>(m_samples_written);
  // The negated test also rejects NaN.
  if (!(due_time >= 1.0f)) return;
  // Clamped so the conversion to int32_t cannot overflow.
  const int32_t due = due_time >= 2147483648.0f ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(due_time);

  for (uint32_t c = 0; c < m_channel_count && c < kRecorderChannels; ++c) {
    RecorderChannel* channel = m_channels[c];
    if (channel == nullptr) continue;
    const float v = values[c];
    // With at most one sample stored, prev is the new value itself, so the step is 0 and the value
    // is repeated.
    const float prev = channel->m_used_bytes > 4 ? channel->m_data[channel->m_used_bytes / 4 - 1] : v;
    // The ramp ends on the new value: prev 1.0, v 2.0 and due 2 give a step of 0.5, storing 1.5
    // and then 2.0.
    const float step = (v - prev) / static_cast<float>(due);
    float x = prev + step;
    // Samples beyond the capacity are dropped: only the room left is filled,
    // so a feed after a long stall still does bounded work.
    const uint32_t room = (channel->m_capacity_bytes - channel->m_used_bytes) / 4;
    const uint32_t stores = static_cast<uint32_t>(due) < room ? static_cast<uint32_t>(due) : room;
    for (uint32_t k = 0; k < stores; ++k) {
      channel->m_data[channel->m_used_bytes / 4] = x;
      channel->m_used_bytes += 4;
      x = x + step;
    }
  }
  // All due samples are counted, stored or not, so the counter keeps pace with elapsed time.
  m_samples_written += static_cast<uint32_t>(due);
}

void CMotionRecorder::FreeRecorderBuffers() {
  std::lock_guard<std::mutex> hold(m_lock);
  FreeLocked();
}

void CMotionRecorder::FreeLocked() {
  for (RecorderChannel*& channel : m_channels) {
    if (channel == nullptr) continue;
    // The data is freed only for a non-zero capacity, the same test AllocateLocked used when
    // allocating it.
    if (channel->m_capacity_bytes != 0) FreeMem(channel->m_data);
    FreeMem(channel);
    // The slot is nulled so a later Allocate builds new channels and a second free skips it.
    channel = nullptr;
  }
}

CMotionRecorder& MotionRecorder() {
  static CMotionRecorder recorder;
  // A static local runs its initializer once, so the query is registered a single time, after the
  // recorder exists.
  static const bool hooked = [] {
    SetMotionRecorderQuery([] { return MotionRecorder().Recording(); });
    return true;
  }();
  (void)hooked;
  return recorder;
}

uint32_t WriteWavFile(const char* path, const float* samples, uint32_t count) {
  try {
    CSampleFile file;
    file.SetSampleRate(RecorderSamplingRate());
    file.SetBitDepth(32);
    file.Channels().resize(1);
    file.SetSamplesPerChannel(count);
    return file.SaveWave(samples, path) ? 1 : 0;
  } catch (const std::bad_alloc&) {
    return 0;  // the file is built in memory: no room, no file
  }
}
