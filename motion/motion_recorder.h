// The motion recorder: while a recording runs it keeps the six motion values
// as six channels of 32-bit float samples at the sampling rate, placed by
// wall time since the start, for up to 30 minutes; stopping saves each
// channel as a WAV file in "D:\\SoundCaptures\\".
//
// One lock serialises starting, feeding, saving and the release at exit, so a
// save sees every sample stored before the recording stopped and no channel is
// emptied while a sample goes in. Feed only tries the lock: a feed that finds
// a save running is skipped, and the next one catches up by elapsed time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "Exec/time_base.h"

struct RecorderChannel {
  float* m_data;             // AllocMem, zero-filled
  uint32_t m_used_bytes;     // 4 per stored sample
  uint32_t m_capacity_bytes;
};

// Channel slots: the motion value each stores and the name of its file.
constexpr uint32_t kRecorderChannels = 6;
constexpr uint32_t kRecorderSlots = 8;
constexpr const char* kRecordingFolder = "D:\\SoundCaptures\\";
extern const char* const kRecorderChannelNames[kRecorderChannels];  // "AccY" ... "Yaw"

// Seconds a recording can hold.
constexpr uint32_t kRecordingSeconds = 1800;

// The sampling rate (SIM_SAMPLING_RATE) the recorder works at is asked of
// this source at every use; the application sets it. Without one the rate is
// the setting's default, 50 Hz.
void SetRecorderSamplingRateSource(uint32_t (*source)());
uint32_t RecorderSamplingRate();

class CMotionRecorder {
 public:
  CMotionRecorder() = default;
  // Releases the channels (FreeRecorderBuffers).
  ~CMotionRecorder();
  CMotionRecorder(const CMotionRecorder&) = delete;
  CMotionRecorder& operator=(const CMotionRecorder&) = delete;

  // 1 when a recording runs afterwards (newly started or already running),
  // 0 when the channels cannot be allocated. A new recording is appended to
  // samples that earlier stops could not save, unless those fill the
  // channels: then they are dropped (and a line logged) and it starts empty.
  uint32_t Start();
  // Clears the recording flag.
  void Stop();
  // Saves every channel (the caller has stopped the recording): 1 when all
  // six files were written; 0 when the folder cannot be made (the samples
  // stay) or any file could not be written (every file is still tried). The
  // channels are emptied whenever the folder exists. A failure logs one line
  // with the folder or the first file that failed and the reason.
  uint32_t StopAndSave();
  // The stop path in one step: when a recording runs, stops it and returns
  // StopAndSave's result; otherwise 0 and nothing is saved. Two concurrent
  // callers never both save.
  uint32_t StopAndSaveIfRecording();
  // At exit: a recording still running is stopped and saved as the stop
  // path saves it, and the log says so (and whether the save failed).
  // Nothing happens when none runs.
  void SaveAtExit();
  // The six motion values in channel order: AccY, AccX, AccZ, Roll, Pitch, Yaw.
  void Feed(const float values[kRecorderChannels]);
  // 1 when the channels exist afterwards; called by Start.
  uint32_t Allocate();
  // Frees the channels' storage and empties the slots.
  void FreeRecorderBuffers();

  // m_recording: true while a recording runs.
  bool Recording() const { return m_recording.load() == 1; }

 private:
  uint32_t AllocateLocked();
  // StopAndSaveIfRecording, also telling whether a recording ran.
  uint32_t StopAndSaveRunning(bool* was_recording);
  // Saves while the caller holds m_lock; a failure's log line goes to
  // `why`, for the caller to log once it has let go of the lock (a log line
  // may take its time, and recording requests need the lock).
  uint32_t SaveLocked(std::string* why);
  void EmptyChannelsLocked();
  void FreeLocked();

  std::mutex m_lock;
  RecorderChannel* m_channels[kRecorderSlots] = {};
  uint32_t m_channel_count = 0;
  uint32_t m_samples_per_channel = 0;
  uint32_t m_samples_written = 0;
  Stopwatch m_stopwatch{};
  std::atomic<uint32_t> m_recording{0};
};

// The one recorder of the process. Built on first use, when it also becomes
// what the game-controller refresh asks whether a recording runs.
CMotionRecorder& MotionRecorder();

// Writes `count` samples as one mono WAV file of 32-bit floats at the
// sampling rate: 1 written, 0 not.
uint32_t WriteWavFile(const char* path, const float* samples, uint32_t count);
