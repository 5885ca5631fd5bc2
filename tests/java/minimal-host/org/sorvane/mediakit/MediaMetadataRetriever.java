package org.sorvane.mediakit;

import android.graphics.Bitmap;
import android.view.Surface;
import java.io.FileDescriptor;
import java.io.IOException;
import java.util.Map;

/**
 * A host class as it was before the extra natives: the 24 natives of the fixed table and
 * nothing else. The library must load for it and serve it, passing over the natives it lacks.
 */
public class MediaMetadataRetriever {
  static {
    System.loadLibrary("retriever_phone");
    native_init();
  }

  private long mNativeContext;

  public MediaMetadataRetriever() {
    native_setup();
  }

  public native void setDataSource(String path);

  native void _setDataSource(String path, Map<String, String> headers);

  native void _setDataSource(FileDescriptor fd, long offset, long length) throws IOException;

  native int _setFrameParam(int mode, int format);

  public native int setVideoTrack(int track);

  public native int getVideoTrack();

  public native int getTrackCount();

  native int _getTrackType(int track);

  native Bitmap _getFrameAtTime(long timeUs, int option, int width, int height);

  public native int startDecoder();

  public native int pauseDecoder();

  public native int setSurface(Surface surface);

  public native Bitmap getSeekBarFrameAtTime(long timeUs, int width, int height, int frameNum);

  public native long showPreviewFrameAtTime(long timeUs);

  public native int setDecoderWork(long timeUs);

  public native Bitmap getVideoTagFrameAtTime(long timeUs, int width, int height);

  native long _saveSnapshotFrameAtTime(String path, long timeUs, int x, int y, int width, int height);

  public native boolean isSupportGetFrame();

  public native String extractMetadata(int keyCode);

  public native String extractMetadata(int track, int keyCode);

  public native void release();

  native void native_finalize();

  private native void native_setup();

  private static native void native_init();
}
