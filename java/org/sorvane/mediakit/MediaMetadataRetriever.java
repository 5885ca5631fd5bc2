package org.sorvane.mediakit;

import android.content.ContentResolver;
import android.content.Context;
import android.content.res.AssetFileDescriptor;
import android.graphics.Bitmap;
import android.media.MediaDataSource;
import android.net.Uri;
import android.view.Surface;
import java.io.FileDescriptor;
import java.io.FileNotFoundException;
import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;


/**
 * Metadata, track facts, frames and previews of one media source.
 *
 * <p>Set a data source first, then query it. Returned pictures are {@code ARGB_8888} bitmaps
 * unless {@link BitmapParams} ask for {@code RGB_565}. One object may be shared by threads: its
 * calls take turns (one at a time), except {@link #pauseDecoder()}, {@link #startDecoder()} and
 * {@link #release()}, which may cut in while another thread's call waits; a call still waiting
 * when the object is released throws {@link IllegalStateException}. Call {@link #release()} (or
 * use try-with-resources) when done: the native side holds decoders and file descriptors.
 *
 * <h2>Two contracts</h2>
 *
 * <p>The methods whose names and parameters match the phone platform's own media metadata
 * retriever keep the platform's documented contract: {@link #setDataSource(String)} and its
 * overloads (an invalid source, a missing local file included, throws {@link
 * IllegalArgumentException}; no checked exception), {@link #getFrameAtTime()}, {@link
 * #getFrameAtTime(long)}, {@link #getFrameAtTime(long, int)}, {@link #getFrameAtTime(long, int,
 * BitmapParams)}, {@link #getScaledFrameAtTime(long, int, int, int)} and its {@link BitmapParams}
 * form, {@link #getFrameAtIndex(int)} and its relatives, {@link #getEmbeddedPicture()}, {@link
 * #extractMetadata(int)}, {@link #release()} and {@link #close()} (both declare {@link
 * IOException}, as the platform's do). For these, time 0 is the first frame; an option outside
 * {@link #OPTION_PREVIOUS_SYNC} to {@link #OPTION_CLOSEST}, or a size of 0 or less, throws {@link
 * IllegalArgumentException}; a source without video, or a frame that cannot be had, gives null.
 *
 * <p>The system's own methods keep the engine's contract: {@link #getFrameAtTime(long, int, int,
 * int)} (a time of exactly 0 means a tenth of the duration, an unknown option is read as {@link
 * #OPTION_PREVIOUS_SYNC}, a failed decode still gives a picture: the one kept from an earlier
 * request or a black one), the seek-bar, video-tag, preview and snapshot methods, {@link
 * #setFrameParam(int, int)}, the track methods and {@link #extractMetadata(int, int)}. Seek-bar,
 * tag and preview requests need exact-seek mode, switched on once by {@link #setFrameParam(int,
 * int)}.
 *
 * <h2>How a platform-style request reaches the native side</h2>
 *
 * <p>The 24 natives of the host class keep their signatures. A platform-style frame request goes
 * through the same {@code _getFrameAtTime} native with flag bits above the option: {@code
 * FLAG_PLATFORM} (bit 16: time 0 is literal, a failure gives null, never a placeholder) and
 * {@code FLAG_RGB_565} (bit 17: the Bitmap is {@code RGB_565}). The option itself stays in the
 * low 16 bits; the system's own {@link #getFrameAtTime(long, int, int, int)} passes no flags.
 * Cover pictures, frames by index and app-supplied data ({@link MediaDataSource}) use extra
 * natives, registered one by one after the 24 when this class declares them.
 */
public class MediaMetadataRetriever implements AutoCloseable {
  static {
    System.loadLibrary("retriever_phone");
    native_init();
  }

  /** Option flag of the platform-style methods: literal time 0, null on failure. */
  static final int FLAG_PLATFORM = 1 << 16;
  /** Option flag: the Bitmap is {@code RGB_565}. */
  static final int FLAG_RGB_565 = 1 << 17;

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
  /** The "author" tag. */
  public static final int METADATA_KEY_AUTHOR = 3;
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

  /**
   * What a frame request asks of its Bitmap. Only {@code ARGB_8888} (the default) and {@code
   * RGB_565} are made; any other preference gives {@code ARGB_8888}. After a request, {@link
   * #getActualConfig()} tells which one the Bitmap has.
   */
  public static final class BitmapParams {
    private Bitmap.Config inPreferredConfig = Bitmap.Config.ARGB_8888;
    private Bitmap.Config outActualConfig = Bitmap.Config.ARGB_8888;

    public BitmapParams() {}

    /**
     * @throws IllegalArgumentException if {@code config} is null
     */
    public void setPreferredConfig(Bitmap.Config config) {
      if (config == null) throw new IllegalArgumentException("preferred config can't be null");
      inPreferredConfig = config;
    }

    public Bitmap.Config getPreferredConfig() {
      return inPreferredConfig;
    }

    /** The configuration of the last Bitmap made with these parameters. */
    public Bitmap.Config getActualConfig() {
      return outActualConfig;
    }
  }

  /** Makes a retriever without a data source. */
  public MediaMetadataRetriever() {
    native_setup();
  }

  /**
   * Uses a local path or URL as the source (platform contract).
   *
   * @throws IllegalArgumentException if {@code path} is null, names no file, or is refused
   * @throws IllegalStateException if the retriever was released
   */
  public native void setDataSource(String path);

  /**
   * Uses a URL with request headers as the source (platform contract). Pairs with a null key or
   * value, or whose key or value is no String (a raw map), are skipped.
   *
   * @throws IllegalArgumentException if {@code uri} is null, names no file, or is refused
   * @throws IllegalStateException if the retriever was released
   */
  public void setDataSource(String uri, Map<String, String> headers) {
    _setDataSource(uri, headers);
  }

  /**
   * Uses a part of an open file as the source (platform contract). The descriptor is duplicated:
   * the caller keeps its own and may close it afterwards.
   *
   * @throws IllegalArgumentException if {@code fd} is null, or the descriptor or offset is invalid
   */
  public void setDataSource(FileDescriptor fd, long offset, long length) {
    try {
      _setDataSource(fd, offset, length);
    } catch (IOException e) {
      throw new IllegalArgumentException(e.getMessage(), e);
    }
  }

  /** Uses a whole open file as the source; see {@link #setDataSource(FileDescriptor, long, long)}. */
  public void setDataSource(FileDescriptor fd) {
    setDataSource(fd, 0, 0x7ffffffffffffffL);
  }

  /**
   * Uses what {@code uri} names as the source (platform contract): a "content" URI through the
   * context's content resolver, as the descriptor, offset and length it hands out; a "file" URI
   * (or one without a scheme) as its path; any other (http, https) as a URL.
   *
   * @throws IllegalArgumentException if {@code uri} is null or cannot be opened
   * @throws SecurityException if the content resolver refuses access
   */
  public void setDataSource(Context context, Uri uri) {
    if (uri == null) throw new IllegalArgumentException("null uri");
    String scheme = uri.getScheme();
    if (scheme == null || scheme.equals("file")) {
      setDataSource(uri.getPath());
      return;
    }
    if (!scheme.equals(ContentResolver.SCHEME_CONTENT)) {
      setDataSource(uri.toString());
      return;
    }
    if (context == null) throw new IllegalArgumentException("null context for " + uri);
    AssetFileDescriptor afd;
    try {
      afd = context.getContentResolver().openAssetFileDescriptor(uri, "r");
    } catch (FileNotFoundException e) {
      throw new IllegalArgumentException("cannot open " + uri, e);
    }
    if (afd == null) throw new IllegalArgumentException("got null FileDescriptor for " + uri);
    try {
      FileDescriptor descriptor = afd.getFileDescriptor();
      if (descriptor == null || !descriptor.valid()) {
        throw new IllegalArgumentException("got invalid FileDescriptor for " + uri);
      }
      if (afd.getDeclaredLength() < 0) {
        setDataSource(descriptor);
      } else {
        setDataSource(descriptor, afd.getStartOffset(), afd.getDeclaredLength());
      }
    } finally {
      try {
        afd.close();
      } catch (IOException ignored) {
        // The native side holds its own duplicate.
      }
    }
  }

  /**
   * Uses an app's own reader as the source (platform contract). {@link MediaDataSource#readAt}
   * and {@link MediaDataSource#getSize} are called from the library's decoder threads, also while
   * no call of this object runs (always on one thread of the reader's own, one call at a time); a
   * reader that throws or returns nonsense ends the request that reads, a slow one (or one whose
   * call never returns) is given up at the request's deadline. The reader is closed when the
   * retriever is released or gets another source, or, if one of its calls is still running then,
   * once that call returns.
   *
   * @throws IllegalArgumentException if {@code dataSource} is null
   */
  public void setDataSource(MediaDataSource dataSource) {
    if (dataSource == null) throw new IllegalArgumentException("null MediaDataSource");
    _setDataSource(dataSource);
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

  private static void checkOption(int option) {
    if (option < OPTION_PREVIOUS_SYNC || option > OPTION_CLOSEST) {
      throw new IllegalArgumentException("Unsupported option: " + option);
    }
  }

  private static int configFlag(BitmapParams params) {
    return params != null && params.inPreferredConfig == Bitmap.Config.RGB_565 ? FLAG_RGB_565 : 0;
  }

  private static Bitmap noteConfig(Bitmap b, BitmapParams params) {
    if (b != null && params != null) params.outActualConfig = b.getConfig();
    return b;
  }

  /**
   * A representative frame at the video's own size, the engine choosing the time (platform
   * contract); null without video.
   */
  public Bitmap getFrameAtTime() {
    return getFrameAtTime(-1, OPTION_CLOSEST_SYNC);
  }

  /** The key frame nearest {@code timeUs} at the video's own size (platform contract). */
  public Bitmap getFrameAtTime(long timeUs) {
    return getFrameAtTime(timeUs, OPTION_CLOSEST_SYNC);
  }

  /**
   * The frame {@code option} names near {@code timeUs} at the video's own size (platform
   * contract): time 0 is the first frame, a negative time a representative frame.
   *
   * @return the picture, or null when there is none (no video, or a failed decode)
   * @throws IllegalArgumentException for an option outside 0 to 3
   */
  public Bitmap getFrameAtTime(long timeUs, int option) {
    return getFrameAtTime(timeUs, option, (BitmapParams) null);
  }

  /**
   * The same with Bitmap parameters (platform contract).
   *
   * @throws IllegalArgumentException for an option outside 0 to 3
   */
  public Bitmap getFrameAtTime(long timeUs, int option, BitmapParams params) {
    checkOption(option);
    return noteConfig(_getFrameAtTime(timeUs, option | FLAG_PLATFORM | configFlag(params), 0, 0), params);
  }

  /**
   * The frame {@code option} names, as large as fits {@code dstWidth} x {@code dstHeight} as the
   * picture is shown (display aspect ratio and rotation applied, from {@link
   * #METADATA_KEY_DISPLAY_WIDTH} and {@link #METADATA_KEY_DISPLAY_HEIGHT}), keeping its aspect
   * (platform contract; time 0 is the first frame).
   *
   * @return the picture, or null when there is none
   * @throws IllegalArgumentException for an option outside 0 to 3 or a size of 0 or less
   */
  public Bitmap getScaledFrameAtTime(long timeUs, int option, int dstWidth, int dstHeight) {
    return getScaledFrameAtTime(timeUs, option, dstWidth, dstHeight, null);
  }

  /** The same with Bitmap parameters (platform contract). */
  public Bitmap getScaledFrameAtTime(
      long timeUs, int option, int dstWidth, int dstHeight, BitmapParams params) {
    checkOption(option);
    if (dstWidth <= 0) throw new IllegalArgumentException("Invalid width: " + dstWidth);
    if (dstHeight <= 0) throw new IllegalArgumentException("Invalid height: " + dstHeight);
    int flags = option | FLAG_PLATFORM | configFlag(params);
    long shownW = parseOr(extractMetadata(METADATA_KEY_DISPLAY_WIDTH), 0);
    long shownH = parseOr(extractMetadata(METADATA_KEY_DISPLAY_HEIGHT), 0);
    if (shownW < 1 || shownH < 1) {
      return noteConfig(_getFrameAtTime(timeUs, flags, dstWidth, dstHeight), params);
    }
    long w = dstWidth, h = shownH * dstWidth / shownW;
    if (h > dstHeight) {
      h = dstHeight;
      w = Math.max(1, shownW * dstHeight / shownH);
    }
    h = Math.max(1, h);
    // The engine scales in the coded orientation and turns the picture afterwards.
    long rotation = parseOr(extractMetadata(METADATA_KEY_VIDEO_ROTATION), 0);
    boolean turned = rotation == 90 || rotation == 270;
    Bitmap b =
        turned
            ? _getFrameAtTime(timeUs, flags, (int) h, (int) w)
            : _getFrameAtTime(timeUs, flags, (int) w, (int) h);
    return noteConfig(b, params);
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
   * A frame near {@code timeUs} (microseconds; negative: a representative frame; exactly 0: a
   * tenth of the duration) scaled to cover {@code width} x {@code height} (the system's own
   * contract). {@code option} names the frame: {@link #OPTION_PREVIOUS_SYNC}, {@link
   * #OPTION_NEXT_SYNC}, {@link #OPTION_CLOSEST_SYNC} or {@link #OPTION_CLOSEST}, whatever the seek
   * mode; any other value is read as {@link #OPTION_PREVIOUS_SYNC}. When the frame cannot be
   * decoded the picture kept from an earlier request, or a black one, is returned.
   *
   * @return the picture, or null on failure
   */
  public Bitmap getFrameAtTime(long timeUs, int option, int width, int height) {
    if (option < OPTION_PREVIOUS_SYNC || option > OPTION_CLOSEST) option = OPTION_PREVIOUS_SYNC;
    return _getFrameAtTime(timeUs, option, width, height);
  }

  /**
   * Frame {@code frameIndex} of the video track at its own size (platform contract): the index
   * counts the track's frames in display order from 0, whatever their rate.
   *
   * @return the picture, or null when it cannot be decoded
   * @throws IllegalStateException if the source has no video
   * @throws IllegalArgumentException if there is no such frame
   */
  public Bitmap getFrameAtIndex(int frameIndex) {
    return getFrameAtIndex(frameIndex, null);
  }

  /** The same with Bitmap parameters (platform contract). */
  public Bitmap getFrameAtIndex(int frameIndex, BitmapParams params) {
    return getFramesAtIndexInternal(frameIndex, 1, params).get(0);
  }

  /**
   * Frames {@code frameIndex} to {@code frameIndex + numFrames - 1} (platform contract); an entry
   * is null where its frame cannot be decoded.
   *
   * @throws IllegalStateException if the source has no video
   * @throws IllegalArgumentException if the range is empty or passes the last frame
   */
  public List<Bitmap> getFramesAtIndex(int frameIndex, int numFrames) {
    return getFramesAtIndex(frameIndex, numFrames, null);
  }

  /** The same with Bitmap parameters (platform contract). */
  public List<Bitmap> getFramesAtIndex(int frameIndex, int numFrames, BitmapParams params) {
    return getFramesAtIndexInternal(frameIndex, numFrames, params);
  }

  private List<Bitmap> getFramesAtIndexInternal(int frameIndex, int numFrames, BitmapParams params) {
    if (!"yes".equals(extractMetadata(METADATA_KEY_HAS_VIDEO))) {
      throw new IllegalStateException("Does not contain video or image sequences");
    }
    int frameCount = _getFrameCount();
    if (frameCount < 1) throw new IllegalStateException("Does not contain video or image sequences");
    if (frameIndex < 0 || numFrames < 1 || frameIndex >= frameCount || frameIndex > frameCount - numFrames) {
      throw new IllegalArgumentException(
          "Invalid frameIndex or numFrames: " + frameIndex + ", " + numFrames);
    }
    List<Bitmap> frames = new ArrayList<>(numFrames);
    int flags = configFlag(params);
    for (int i = 0; i < numFrames; i++) {
      frames.add(noteConfig(_getFrameAtIndex(frameIndex + i, flags), params));
    }
    return frames;
  }

  /**
   * The cover picture's bytes as the file holds them (platform contract), or null when there is
   * none.
   */
  public byte[] getEmbeddedPicture() {
    return _getEmbeddedPicture();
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

  /** Starts the preview decoder; 0 or -1. May come from another thread while a call waits. */
  public native int startDecoder();

  /** Pauses the preview decoder; 0 or -1. May come from another thread while a call waits. */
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

  /** The value of a metadata key, or null when absent (platform contract). */
  public native String extractMetadata(int keyCode);

  /** The value of a per-track key (100 to 104) for stream {@code track}, or null. */
  public native String extractMetadata(int track, int keyCode);

  /**
   * Frees the native side (platform contract); every later call throws IllegalStateException.
   * Safe to repeat, and from another thread while a call runs: that call gives up its blocked
   * reads and is waited for. The checked exception is the platform's signature; none is thrown.
   */
  public native void release() throws IOException;

  /** Same as {@link #release()}. */
  @Override
  public void close() throws IOException {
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

  // Extra natives, registered after the 24 when declared here.

  /** The cover picture's bytes, or null. */
  native byte[] _getEmbeddedPicture();

  /** Frames of the video track by the packets' index, or -1 when unknown or without video. */
  native int _getFrameCount();

  /** Frame {@code index} in display order; {@code flags} as for _getFrameAtTime (FLAG_RGB_565). */
  native Bitmap _getFrameAtIndex(int index, int flags);

  /** An app's reader as the source. */
  native void _setDataSource(MediaDataSource dataSource);
}
