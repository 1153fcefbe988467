// The notification chime: a PCM WAVE carried inside the program (2 channels,
// 44,100 Hz, 16 bits, 224,384 bytes of samples, 224,462 bytes in all), made at
// build time by tools/chime.cpp.
#pragma once
#include <cstddef>
#include <string>

namespace qm {

extern const unsigned char kChimeWave[];
extern const std::size_t kChimeWaveSize;

// Where the chime goes, a GStreamer sink description: QM_CHIME_SINK, else
// "autoaudiosink". Tests point it at a file ("wavenc ! filesink location=...").
std::string chime_sink();

// Starts GStreamer and loads what the chime needs on a thread of its own; at start.
void prepare_chime();

// Starts the chime and returns at once; a chime still playing stops. Silent,
// never an error, without a sound device.
void play_chime();

}  // namespace qm
