#include "platform/sound.h"

#include <gio/gio.h>
#include <gst/gst.h>

#include <cstdint>
#include <mutex>
#include <thread>

namespace qm::platform {

namespace {

std::once_flag g_init_once;
bool g_gst_ready = false;
std::function<void()> g_init_hook;

// The pipeline now playing (a reference of its own), so that a new sound can stop it,
// and the number of the newest sound asked for.
std::mutex g_current_lock;
GstElement* g_current = nullptr;
std::uint64_t g_newest = 0;

// On a fresh profile GStreamer first builds its registry of plugins, which takes a
// good half second: never on a caller's thread.
void init_gstreamer() {
  std::call_once(g_init_once, [] {
    if (g_init_hook) g_init_hook();
    GError* err = nullptr;
    g_gst_ready = gst_init_check(nullptr, nullptr, &err);
    if (err) g_error_free(err);
  });
}

std::string pipeline_text(const std::string& sink) {
  return "giostreamsrc name=qmsrc ! wavparse ! audioconvert ! audioresample ! " +
         (sink.empty() ? std::string("autoaudiosink") : sink);
}

// Tells a pipeline's thread to stop: its wait on the bus ends on this message.
void interrupt(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_post(bus, gst_message_new_application(GST_OBJECT(pipeline), gst_structure_new_empty("qm-replaced")));
  gst_object_unref(bus);
}

// The pipeline for one sound, or nothing when GStreamer or the sink cannot make it.
GstElement* make_pipeline(const unsigned char* bytes, std::size_t size, const std::string& sink) {
  init_gstreamer();
  if (!g_gst_ready) return nullptr;
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(pipeline_text(sink).c_str(), &err);
  if (err) {
    g_error_free(err);
    if (pipeline) gst_object_unref(pipeline);
    return nullptr;
  }
  if (!pipeline) return nullptr;
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "qmsrc");
  if (!src) {
    gst_object_unref(pipeline);
    return nullptr;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), nullptr);
  g_object_set(src, "stream", stream, nullptr);
  g_object_unref(stream);
  gst_object_unref(src);
  return pipeline;
}

void play_thread(const unsigned char* bytes, std::size_t size, std::string sink, std::uint64_t number,
                 std::function<void(bool)> done) {
  GstElement* pipeline = make_pipeline(bytes, size, sink);
  if (!pipeline) {
    if (done) done(false);
    return;
  }
  {
    std::lock_guard l(g_current_lock);
    // A newer sound was asked for while this one was being made: it gives way at once.
    if (number != g_newest) {
      gst_object_unref(pipeline);
      if (done) done(false);
      return;
    }
    if (g_current) {
      interrupt(g_current);
      gst_object_unref(g_current);
    }
    g_current = GST_ELEMENT(gst_object_ref(pipeline));
  }
  bool played = false;
  GstBus* bus = gst_element_get_bus(pipeline);
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, GST_CLOCK_TIME_NONE,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_APPLICATION));
    if (msg) {
      played = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
      gst_message_unref(msg);
    }
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  {
    std::lock_guard l(g_current_lock);
    if (g_current == pipeline) {
      gst_object_unref(g_current);
      g_current = nullptr;
    }
  }
  gst_object_unref(pipeline);
  if (done) done(played);
}

}  // namespace

void prepare_sound(const std::string& sink, std::function<void(bool ready)> done) {
  std::thread([sink, done = std::move(done)] {
    init_gstreamer();
    // Making the pipeline once loads every plugin a sound needs; it never plays.
    static const unsigned char kNothing[1] = {0};
    if (GstElement* p = make_pipeline(kNothing, sizeof kNothing, sink)) gst_object_unref(p);
    if (done) done(g_gst_ready);
  }).detach();
}

void set_sound_init_hook(std::function<void()> hook) { g_init_hook = std::move(hook); }

void play_wave_from_memory(const unsigned char* bytes, std::size_t size, const std::string& sink,
                           std::function<void(bool played)> done) {
  if (!bytes || size == 0) {
    if (done) std::thread([done] { done(false); }).detach();
    return;
  }
  std::uint64_t number;
  {
    std::lock_guard l(g_current_lock);
    number = ++g_newest;
  }
  std::thread(play_thread, bytes, size, sink, number, std::move(done)).detach();
}

}  // namespace qm::platform
