package org.sorvane.mediakit;

import android.graphics.Bitmap;
import android.view.Surface;
import java.io.FileDescriptor;
import java.io.IOException;
import java.util.Map;

/**
 * Metadata, track facts, frames and previews of one media source.
 *
 * <p>Set a data source first, then query it. Frame requests other than {@link
 * #getFrameAtTime(long, int, int, int)} need exact-seek mode, switched on once by {@link
 * #setFrameParam(int, int)}. Returned pictures are {@code ARGB_8888} bitmaps. Calls on one object
 * must not overlap; different objects may be used from different threads. Call {@link #release()}
 * (or use try-with-resources) when done: the native side holds decoders and file descriptors.
 */
public class MediaMetadataRetriever implements AutoCloseable {
  static {
    System.loadLibrary("retriever_phone");
    native_init();
  }

  /** The key (sync) frame at or before the time. */
  public static final int OPTION_PREVIOUS_SYNC = 0;
  /** The key frame at or after the time; past the last key frame, the last one. */
  public static final int OPTION_NEXT_SYNC = 1;
  /** The nearer of the previous and the next key frame, the earlier on a tie. */
  public static final int OPTION_CLOSEST_SYNC = 2;
  /**
   * The frame nearest the time, key frame or not, decoded forward from the key frame before it;
   * past the last frame, the last one.
   */
  public static final int OPTION_CLOSEST = 3;

  /** Exact-seek mode for {@link #setFrameParam(int, int)}. */
  public static final int METADATA_SEEK_TYPE_EXACT = 1;
  /** Pixel format code of packed BGRA, the format of every returned picture. */
  public static final int PIXEL_FORMAT_BGRA = 30;

  public static final int METADATA_KEY_CD_TRACK_NUMBER = 0;
  public static final int METADATA_KEY_ALBUM = 1;
  public static final int METADATA_KEY_ARTIST = 2;
  public static final int METADATA_KEY_COMPOSER = 4;
  public static final int METADATA_KEY_DATE = 5;
  public static final int METADATA_KEY_GENRE = 6;
  public static final int METADATA_KEY_TITLE = 7;
  public static final int METADATA_KEY_YEAR = 8;
  /** Duration in milliseconds. */
  public static final int METADATA_KEY_DURATION = 9;
  /** Number of tracks (audio, video, subtitles; cover pictures are not tracks). */
  public static final int METADATA_KEY_NUM_TRACKS = 10;
  public static final int METADATA_KEY_WRITER = 11;
  /** MIME type of the container, e.g. "video/mp4", "video/x-matroska", "audio/mpeg". */
  public static final int METADATA_KEY_MIMETYPE = 12;
  public static final int METADATA_KEY_ALBUMARTIST = 13;
  public static final int METADATA_KEY_DISC_NUMBER = 14;
  public static final int METADATA_KEY_COMPILATION = 15;
  /** "yes" when the source has audio. */
  public static final int METADATA_KEY_HAS_AUDIO = 16;
  /** "yes" when the source has video. */
  public static final int METADATA_KEY_HAS_VIDEO = 17;
  public static final int METADATA_KEY_VIDEO_WIDTH = 18;
  public static final int METADATA_KEY_VIDEO_HEIGHT = 19;
  /** Bits per second. */
  public static final int METADATA_KEY_BITRATE = 20;
  public static final int METADATA_KEY_IS_DRM = 22;
  public static final int METADATA_KEY_LOCATION = 23;
  /** Rotation in degrees. */
  public static final int METADATA_KEY_VIDEO_ROTATION = 24;
  public static final int METADATA_KEY_CAPTURE_FRAMERATE = 25;
  /** Frames of the video stream, where the container counts them. */
  public static final int METADATA_KEY_VIDEO_FRAME_COUNT = 32;
  /** Colour standard of the video: 1 BT.709, 2 BT.601 PAL, 4 BT.601 NTSC, 6 BT.2020. */
  public static final int METADATA_KEY_COLOR_STANDARD = 35;
  /** Transfer of the video: 1 linear, 3 SDR video, 6 ST 2084 (PQ), 7 HLG. */
  public static final int METADATA_KEY_COLOR_TRANSFER = 36;
  /** Range of the video: 1 full, 2 limited. */
  public static final int METADATA_KEY_COLOR_RANGE = 37;
  /** Sample rate of the first audio track, in Hz. */
  public static final int METADATA_KEY_SAMPLERATE = 38;
  /** Bits per sample of the first audio track, where its codec has a sample depth. */
  public static final int METADATA_KEY_BITS_PER_SAMPLE = 39;
  /** MIME type of the video codec, e.g. "video/avc", "video/hevc", "video/x-vnd.on2.vp9". */
  public static final int METADATA_KEY_VIDEO_CODEC_MIME_TYPE = 40;
  /** Frame rate, printed with six decimals. */
  public static final int METADATA_KEY_VIDEO_FPS = 50;
  /** Number of video streams. */
  public static final int METADATA_KEY_VIDEO_TRACK_COUNT = 51;
  /** "1" for an HDR video stream, else "0". */
  public static final int METADATA_KEY_VIDEO_HDR = 52;
  /** Duration of the video stream in milliseconds. */
  public static final int METADATA_KEY_VIDEO_DURATION = 60;
  /**
   * Width of the picture as shown: the coded width stretched by the sample aspect ratio, the
   * coded height instead when the display turns the picture a quarter.
   */
  public static final int METADATA_KEY_DISPLAY_WIDTH = 61;
  /** Height of the picture as shown (see {@link #METADATA_KEY_DISPLAY_WIDTH}). */
  public static final int METADATA_KEY_DISPLAY_HEIGHT = 62;

  /** Per-track keys for {@link #extractMetadata(int, int)}. */
  public static final int METADATA_KEY_SAMPLE_RATE = 100;
  public static final int METADATA_KEY_CHANNELS = 101;
  public static final int METADATA_KEY_LANGUAGE = 102;
  public static final int METADATA_KEY_CODEC_NAME = 103;
  public static final int METADATA_KEY_PROFILE = 104;

  /** Address of the native peer; 0 when released. Read and written by the native code. */
  private long mNativeContext;

  /** Makes a retriever without a data source. */
  public MediaMetadataRetriever() {
    native_setup();
  }

  /**
   * Uses a local path or URL as the source.
   *
   * @throws IllegalArgumentException if {@code path} is null
   * @throws IllegalStateException if the retriever was released
   * @throws RuntimeException if the source is refused
   */
  public native void setDataSource(String path);

  /**
   * Uses a URL with request headers as the source. Pairs with a null key or value are skipped.
   *
   * @throws IllegalArgumentException if {@code uri} is null
   * @throws IllegalStateException if the retriever was released
   * @throws RuntimeException if the source is refused
   */
  public void setDataSource(String uri, Map<String, String> headers) {
    _setDataSource(uri, headers);
  }

  /**
   * Uses a part of an open file as the source. The descriptor is duplicated: the caller keeps
   * its own and may close it afterwards.
   *
   * @throws IllegalArgumentException if {@code fd} is null
   * @throws IOException if the descriptor or offset is invalid
   */
  public void setDataSource(FileDescriptor fd, long offset, long length) throws IOException {
    _setDataSource(fd, offset, length);
  }

  /** Uses a whole open file as the source; see {@link #setDataSource(FileDescriptor, long, long)}. */
  public void setDataSource(FileDescriptor fd) throws IOException {
    _setDataSource(fd, 0, 0x7ffffffffffffffL);
  }

  /**
   * Switches on exact-seek mode, needed by seek-bar, tag and preview requests. Pictures are
   * always BGRA ({@link #PIXEL_FORMAT_BGRA}) whatever {@code format} says.
   *
   * @return 0, or -1 without a data source
   */
  public int setFrameParam(int mode, int format) {
    return _setFrameParam(mode, format);
  }

  /** Chooses the video stream by index (-1: the engine's choice); 0, or -1 without a source. */
  public native int setVideoTrack(int track);

  /** Index of the video stream in use, or -1. */
  public native int getVideoTrack();

  /** Number of video, audio and subtitle streams, or -1 (also without a data source). */
  public native int getTrackCount();

  /** Media type of a stream (0 video, 1 audio, 2 data, 3 subtitle, 4 attachment), or -1. */
  public int getTrackType(int track) {
    return _getTrackType(track);
  }

  /** A representative frame at the video's own size (the engine chooses the time). */
  public Bitmap getFrameAtTime() {
    return _getFrameAtTime(-1, OPTION_CLOSEST_SYNC, 0, 0);
  }

  /** The key frame nearest {@code timeUs} at the video's own size. */
  public Bitmap getFrameAtTime(long timeUs) {
    return _getFrameAtTime(timeUs, OPTION_CLOSEST_SYNC, 0, 0);
  }

  /**
   * The frame {@code option} names, as large as fits {@code dstWidth} x {@code dstHeight} as the
   * picture is shown (display aspect ratio and rotation applied, from {@link
   * #METADATA_KEY_DISPLAY_WIDTH} and {@link #METADATA_KEY_DISPLAY_HEIGHT}), keeping its aspect.
   *
   * @return the picture, or null on failure (also for a box smaller than 1 x 1)
   */
  public Bitmap getScaledFrameAtTime(long timeUs, int option, int dstWidth, int dstHeight) {
    if (dstWidth < 1 || dstHeight < 1) return null;
    long shownW = parseOr(extractMetadata(METADATA_KEY_DISPLAY_WIDTH), 0);
    long shownH = parseOr(extractMetadata(METADATA_KEY_DISPLAY_HEIGHT), 0);
    if (shownW < 1 || shownH < 1) return _getFrameAtTime(timeUs, option, dstWidth, dstHeight);
    long w = dstWidth, h = shownH * dstWidth / shownW;
    if (h > dstHeight) {
      h = dstHeight;
      w = Math.max(1, shownW * dstHeight / shownH);
    }
    h = Math.max(1, h);
    // The engine scales in the coded orientation and turns the picture afterwards.
    long rotation = parseOr(extractMetadata(METADATA_KEY_VIDEO_ROTATION), 0);
    boolean turned = rotation == 90 || rotation == 270;
    return turned
        ? _getFrameAtTime(timeUs, option, (int) h, (int) w)
        : _getFrameAtTime(timeUs, option, (int) w, (int) h);
  }

  private static long parseOr(String text, long fallback) {
    if (text == null) return fallback;
    try {
      return Long.parseLong(text.trim());
    } catch (NumberFormatException e) {
      return fallback;
    }
  }

  /**
   * A frame near {@code timeUs} at the video's own size; see {@link #getFrameAtTime(long, int,
   * int, int)}.
   */
  public Bitmap getFrameAtTime(long timeUs, int option) {
    return _getFrameAtTime(timeUs, option, 0, 0);
  }

  /**
   * A frame near {@code timeUs} (microseconds; negative: a representative frame) scaled to cover
   * {@code width} x {@code height}. {@code option} names the frame: {@link #OPTION_PREVIOUS_SYNC},
   * {@link #OPTION_NEXT_SYNC}, {@link #OPTION_CLOSEST_SYNC} or {@link #OPTION_CLOSEST}, whatever
   * the seek mode; any other value is read as {@link #OPTION_PREVIOUS_SYNC}. When the frame cannot
   * be decoded the picture kept from an earlier request, or a black one, is returned.
   *
   * @return the picture, or null on failure
   */
  public Bitmap getFrameAtTime(long timeUs, int option, int width, int height) {
    return _getFrameAtTime(timeUs, option, width, height);
  }

  /**
   * A frame of a seek-bar strip. Every seek-bar frame of one retriever must have the size of the
   * first one; a frame of another size gives null. Needs exact-seek mode.
   *
   * @param frameNum number of frames of the strip, at least 1
   * @return the picture, or null on failure
   */
  public native Bitmap getSeekBarFrameAtTime(long timeUs, int width, int height, int frameNum);

  /** A video-tag frame; needs exact-seek mode. Null on failure. */
  public native Bitmap getVideoTagFrameAtTime(long timeUs, int width, int height);

  /**
   * Sets (or, with null, clears and closes) the preview surface; needs exact-seek mode.
   *
   * @return 0, or -1 when refused
   */
  public native int setSurface(Surface surface);

  /**
   * Decodes the frame at {@code timeUs} and draws it on the preview surface.
   *
   * @return the engine's result, negative on failure
   */
  public native long showPreviewFrameAtTime(long timeUs);

  /** Starts the preview decoder; 0 or -1. */
  public native int startDecoder();

  /** Pauses the preview decoder; 0 or -1. */
  public native int pauseDecoder();

  /** Queues pre-decoding of the frame at {@code timeUs} for the preview; negative on failure. */
  public native int setDecoderWork(long timeUs);

  /**
   * Decodes the frame at {@code timeUs} into the decoder's cache for a later snapshot of the
   * region; no file is written.
   *
   * @return 0 or more on success, negative on failure
   */
  public long saveSnapshotFrameAtTime(String path, long timeUs, int x, int y, int width, int height) {
    return _saveSnapshotFrameAtTime(path, timeUs, x, y, width, height);
  }

  /** Whether frames can be had from the source. */
  public native boolean isSupportGetFrame();

  /** The value of a metadata key, or null when absent. */
  public native String extractMetadata(int keyCode);

  /** The value of a per-track key (100 to 104) for stream {@code track}, or null. */
  public native String extractMetadata(int track, int keyCode);

  /** Frees the native side; every later call throws IllegalStateException. Safe to repeat. */
  public native void release();

  /** Same as {@link #release()}. */
  @Override
  public void close() {
    release();
  }

  @Override
  @SuppressWarnings({"deprecation", "removal"})
  protected void finalize() throws Throwable {
    try {
      native_finalize();
    } finally {
      super.finalize();
    }
  }

  native void _setDataSource(String path, Map<String, String> headers);

  native void _setDataSource(FileDescriptor fd, long offset, long length) throws IOException;

  native int _setFrameParam(int mode, int format);

  native int _getTrackType(int track);

  native Bitmap _getFrameAtTime(long timeUs, int option, int width, int height);

  native long _saveSnapshotFrameAtTime(String path, long timeUs, int x, int y, int width, int height);

  native void native_finalize();

  private native void native_setup();

  private static native void native_init();
}
