// Short sounds played from memory (the Linux form of PlaySound with
// SND_MEMORY | SND_ASYNC | SND_NODEFAULT), through GStreamer.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

namespace qm::platform {

// Starts GStreamer on a thread of its own (on a fresh profile it first builds its
// registry of plugins) and loads what a sound through `sink` needs, so that the
// first sound costs what later ones do. `done` (optional) hears, on that thread,
// whether GStreamer started. A sound asked for meanwhile waits on that thread's work,
// never on its caller's.
void prepare_sound(const std::string& sink, std::function<void(bool ready)> done = {});

// Tests: runs on the thread that starts GStreamer, just before it does.
void set_sound_init_hook(std::function<void()> hook);

// Starts playing a WAVE file held in memory (the bytes must outlive the play)
// on a thread of its own and returns at once: GStreamer's start and the pipeline
// are made there too. `sink` is a GStreamer pipeline
// description of where the sound goes ("autoaudiosink"). A new sound replaces
// one still playing. No sound device or a pipeline that fails gives silence,
// never an error. `done` (optional) hears, on the playing thread, whether the
// whole sound went to the sink.
void play_wave_from_memory(const unsigned char* bytes, std::size_t size, const std::string& sink,
                           std::function<void(bool played)> done = {});

}  // namespace qm::platform
