/* A GStreamer thumbnail for the benchmark suite: one picture of FILE at SECONDS,
 * scaled to WxH BGRA, as an application built on GStreamer gets it. The pipeline
 * filesrc ! decodebin ! videoconvert ! videoscale ! appsink is paused (its first
 * preroll), seeked with a flushing key-unit seek to the key frame at or before
 * the time ("key") or an accurate seek to the frame at the time ("exact"), and
 * the new preroll sample is taken. Prints the picture's time in seconds; with
 * OUT, writes its raw pixels there. Exit 0 on a picture, 1 on failure, 2 on a
 * usage error. One thread of its own; GStreamer runs its streaming threads.
 *
 * usage: gst_seek FILE SECONDS key|exact WxH [OUT]
 */
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* decodebin's video pad, once it appears, to the converter. */
static void onPadAdded(GstElement* decoder, GstPad* pad, gpointer convert) {
  (void)decoder;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, NULL);
  const char* kind = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  if (g_str_has_prefix(kind, "video/")) {
    GstPad* sink = gst_element_get_static_pad(GST_ELEMENT(convert), "sink");
    if (!gst_pad_is_linked(sink)) gst_pad_link(pad, sink);
    gst_object_unref(sink);
  }
  gst_caps_unref(caps);
}

/* Waits for the pipeline to settle in its state (preroll done); FALSE on an error. */
static gboolean settled(GstElement* pipeline) {
  return gst_element_get_state(pipeline, NULL, NULL, GST_CLOCK_TIME_NONE) == GST_STATE_CHANGE_SUCCESS;
}

int main(int argc, char** argv) {
  int w = 0, h = 0;
  if (argc < 5 || argc > 6 || sscanf(argv[4], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 ||
      (strcmp(argv[3], "key") != 0 && strcmp(argv[3], "exact") != 0)) {
    fprintf(stderr, "usage: gst_seek FILE SECONDS key|exact WxH [OUT]\n");
    return 2;
  }
  gboolean key = strcmp(argv[3], "key") == 0;
  gint64 at = (gint64)(atof(argv[2]) * GST_SECOND);
  gst_init(&argc, &argv);

  GstElement* pipeline = gst_pipeline_new("thumbnail");
  GstElement* src = gst_element_factory_make("filesrc", NULL);
  GstElement* decode = gst_element_factory_make("decodebin", NULL);
  GstElement* convert = gst_element_factory_make("videoconvert", NULL);
  GstElement* scale = gst_element_factory_make("videoscale", NULL);
  GstElement* sink = gst_element_factory_make("appsink", NULL);
  if (!pipeline || !src || !decode || !convert || !scale || !sink) {
    fprintf(stderr, "gst_seek: a GStreamer element is missing\n");
    return 1;
  }
  g_object_set(src, "location", argv[1], NULL);
  GstCaps* caps =
      gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT, w, "height",
                          G_TYPE_INT, h, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, NULL);
  g_object_set(sink, "caps", caps, "sync", FALSE, NULL);
  gst_caps_unref(caps);
  gst_bin_add_many(GST_BIN(pipeline), src, decode, convert, scale, sink, NULL);
  if (!gst_element_link(src, decode) || !gst_element_link_many(convert, scale, sink, NULL)) {
    fprintf(stderr, "gst_seek: cannot link the pipeline\n");
    return 1;
  }
  g_signal_connect(decode, "pad-added", G_CALLBACK(onPadAdded), convert);

  int code = 1;
  GstSeekFlags flags = GST_SEEK_FLAG_FLUSH |
                       (key ? GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE : GST_SEEK_FLAG_ACCURATE);
  if (gst_element_set_state(pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE && settled(pipeline) &&
      gst_element_seek_simple(pipeline, GST_FORMAT_TIME, flags, at) && settled(pipeline)) {
    GstSample* sample = gst_app_sink_pull_preroll(GST_APP_SINK(sink));
    GstBuffer* buffer = sample ? gst_sample_get_buffer(sample) : NULL;
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      code = 0;
      if (argc == 6) {
        FILE* out = fopen(argv[5], "wb");
        if (!out || fwrite(map.data, 1, map.size, out) != map.size) code = 1;
        if (out && fclose(out) != 0) code = 1;
      }
      printf("%.6f\n", GST_BUFFER_PTS_IS_VALID(buffer) ? (double)GST_BUFFER_PTS(buffer) / GST_SECOND : -1.0);
      gst_buffer_unmap(buffer, &map);
    }
    if (sample) gst_sample_unref(sample);
  }
  if (code != 0) fprintf(stderr, "gst_seek: no picture of %s at %s s\n", argv[1], argv[2]);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return code;
}
