package org.sorvane.mediakit;

import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;

import android.content.ContentResolver;
import android.content.Context;
import android.graphics.Bitmap;
import android.media.MediaDataSource;
import android.net.Uri;
import java.io.FileDescriptor;
import java.util.HashMap;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

/** Where the platform documents an exception or null, the platform-style methods answer so. */
class PlatformContractTest {
  private static final String VIDEO = TestMedia.path("plat_gop2s.mp4");
  private static final String AUDIO = TestMedia.path("audio_only.m4a");
  private static final int CLOSEST = MediaMetadataRetriever.OPTION_CLOSEST;

  private static final Context NO_PROVIDER =
      new Context() {
        @Override
        public ContentResolver getContentResolver() {
          return new ContentResolver(this);
        }
      };

  @Test
  void illegalArguments() throws Exception {
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(VIDEO);
      MediaMetadataRetriever.BitmapParams params = new MediaMetadataRetriever.BitmapParams();
      Executable[] calls = {
        () -> r.getFrameAtTime(0, 4),
        () -> r.getFrameAtTime(0, -1),
        () -> r.getFrameAtTime(0, Integer.MIN_VALUE, params),
        () -> r.getFrameAtTime(0, 1 << 16),
        () -> r.getScaledFrameAtTime(0, CLOSEST, 0, 10),
        () -> r.getScaledFrameAtTime(0, CLOSEST, 10, -1),
        () -> r.getScaledFrameAtTime(0, 7, 10, 10),
        () -> r.getScaledFrameAtTime(0, CLOSEST, -5, 10, params),
        () -> params.setPreferredConfig(null),
        () -> r.getFrameAtIndex(-1),
        () -> r.getFrameAtIndex(250),
        () -> r.getFrameAtIndex(Integer.MAX_VALUE, params),
        () -> r.getFramesAtIndex(0, 0),
        () -> r.getFramesAtIndex(249, 2),
        () -> r.getFramesAtIndex(10, Integer.MAX_VALUE),
        () -> r.getFramesAtIndex(Integer.MIN_VALUE, 1, params),
        () -> r.setDataSource("/nonexistent/clip.mp4"),
        () -> r.setDataSource("file:///nonexistent/clip.mp4", new HashMap<>()),
        () -> r.setDataSource("concat:" + VIDEO),
        () -> r.setDataSource(new FileDescriptor()),
        () -> r.setDataSource(FileDescriptor.in, -1, 10),
        () -> r.setDataSource((FileDescriptor) null),
        () -> r.setDataSource((MediaDataSource) null),
        () -> r.setDataSource(NO_PROVIDER, null),
        () -> r.setDataSource(NO_PROVIDER, Uri.parse("content://media/external/video/1")),
        () -> r.setDataSource(NO_PROVIDER, Uri.parse("file:///nonexistent/clip.mp4")),
      };
      for (int i = 0; i < calls.length; i++) {
        assertThrows(IllegalArgumentException.class, calls[i], "call " + i);
      }
    }
  }

  /** A source without video: no picture is null, frames by index have no video to count. */
  @Test
  void audioOnlyGivesNull() throws Exception {
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(AUDIO);
      assertNull(r.getFrameAtTime());
      assertNull(r.getFrameAtTime(1_000_000));
      assertNull(r.getFrameAtTime(0, CLOSEST));
      assertNull(r.getFrameAtTime(1_000_000, MediaMetadataRetriever.OPTION_NEXT_SYNC, null));
      assertNull(r.getScaledFrameAtTime(0, CLOSEST, 64, 64));
      assertNull(r.getEmbeddedPicture());
      assertThrows(IllegalStateException.class, () -> r.getFrameAtIndex(0));
      assertThrows(IllegalStateException.class, () -> r.getFramesAtIndex(0, 1));
      // The system's own method keeps its placeholder.
      Bitmap placeholder = r.getFrameAtTime(1_000_000, CLOSEST, 64, 64);
      assertNotNull(placeholder);
      assertEquals(640, placeholder.getWidth());
    }
  }

  @Test
  void sourceThatDoesNotDecodeGivesNull() throws Exception {
    java.io.File junk = java.io.File.createTempFile("rp_junk", ".mp4");
    junk.deleteOnExit();
    java.nio.file.Files.write(junk.toPath(), new byte[4096]);
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(junk.getPath());
      assertNull(r.getFrameAtTime(0, CLOSEST));
      assertNull(r.getEmbeddedPicture());
      assertThrows(IllegalStateException.class, () -> r.getFrameAtIndex(0));
    }
  }

  @Test
  void platformStyleCodeCompilesAndRuns() throws Exception {
    assertEquals(160, PlatformStyleCode.galleryStyle(VIDEO));
    assertEquals(3, PlatformStyleCode.playerStyle(VIDEO));
  }

  @Test
  void releaseDeclaresIoExceptionButThrowsNothing() throws Exception {
    MediaMetadataRetriever r = new MediaMetadataRetriever();
    assertEquals(1, MediaMetadataRetriever.class.getMethod("release").getExceptionTypes().length);
    assertEquals(1, MediaMetadataRetriever.class.getMethod("close").getExceptionTypes().length);
    assertEquals(0,
        MediaMetadataRetriever.class.getMethod("setDataSource", FileDescriptor.class).getExceptionTypes().length);
    assertDoesNotThrow(r::release);
    assertDoesNotThrow(r::close);
  }

  /** Key 3 answers the "author" tag; absent, null. */
  @Test
  void authorKey() throws Exception {
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(TestMedia.path("plat_author.mkv"));
      assertEquals("An Author", r.extractMetadata(MediaMetadataRetriever.METADATA_KEY_AUTHOR));
      r.setDataSource(VIDEO);
      assertNull(r.extractMetadata(MediaMetadataRetriever.METADATA_KEY_AUTHOR));
    }
  }

  /** A raw Map may hold anything: entries that are no strings are skipped, nothing crashes. */
  @Test
  @SuppressWarnings({"unchecked", "rawtypes"})
  void rawHeaderMapWithIntegers() throws Exception {
    Map raw = new HashMap();
    raw.put(1, 2);
    raw.put("User-Agent", 3);
    raw.put(4, "value");
    raw.put("Good", "yes");
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(VIDEO, (Map<String, String>) raw);
      assertNotNull(r.extractMetadata(MediaMetadataRetriever.METADATA_KEY_DURATION));
      r.setDataSource("http://127.0.0.1:9/clip.mp4", (Map<String, String>) raw);
    }
  }
}
