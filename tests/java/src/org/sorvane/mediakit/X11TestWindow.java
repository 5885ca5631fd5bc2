package org.sorvane.mediakit;

/** Mapped X11 windows on $DISPLAY for the stand-in Surface (test helper library rp_java_x11). */
final class X11TestWindow {
  static {
    System.loadLibrary("rp_java_x11");
  }

  private X11TestWindow() {}

  /** A mapped window of the given size; 0 when there is no display. */
  static native long create(int width, int height);

  static native void destroy(long window);
}
