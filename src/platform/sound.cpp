#include "platform/sound.h"

#include <gio/gio.h>
#include <gst/gst.h>

#include <mutex>
#include <thread>

namespace qm::platform {

namespace {

std::once_flag g_init_once;
bool g_gst_ready = false;

// The pipeline now playing (a reference of its own), so that a new sound can stop it.
std::mutex g_current_lock;
GstElement* g_current = nullptr;

void init_gstreamer() {
  std::call_once(g_init_once, [] {
    GError* err = nullptr;
    g_gst_ready = gst_init_check(nullptr, nullptr, &err);
    if (err) g_error_free(err);
  });
}

// Tells a pipeline's thread to stop: its wait on the bus ends on this message.
void interrupt(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_post(bus, gst_message_new_application(GST_OBJECT(pipeline), gst_structure_new_empty("qm-replaced")));
  gst_object_unref(bus);
}

void play_thread(GstElement* pipeline, std::function<void(bool)> done) {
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

void play_wave_from_memory(const unsigned char* bytes, std::size_t size, const std::string& sink,
                           std::function<void(bool played)> done) {
  auto silent = [&] {
    if (done) std::thread([done] { done(false); }).detach();
  };
  init_gstreamer();
  if (!g_gst_ready || !bytes || size == 0) return silent();
  std::string description = "giostreamsrc name=qmsrc ! wavparse ! audioconvert ! audioresample ! " +
                            (sink.empty() ? std::string("autoaudiosink") : sink);
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
  if (err) {
    g_error_free(err);
    if (pipeline) gst_object_unref(pipeline);
    return silent();
  }
  if (!pipeline) return silent();
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "qmsrc");
  if (!src) {
    gst_object_unref(pipeline);
    return silent();
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), nullptr);
  g_object_set(src, "stream", stream, nullptr);
  g_object_unref(stream);
  gst_object_unref(src);
  {
    std::lock_guard l(g_current_lock);
    if (g_current) {
      interrupt(g_current);
      gst_object_unref(g_current);
    }
    g_current = GST_ELEMENT(gst_object_ref(pipeline));
  }
  std::thread(play_thread, pipeline, std::move(done)).detach();
}

}  // namespace qm::platform
