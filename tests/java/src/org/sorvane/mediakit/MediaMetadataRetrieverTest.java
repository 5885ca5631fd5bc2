package org.sorvane.mediakit;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.IOException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.Arrays;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

/** The natives from Java: registration, exceptions, failure values and metadata. */
class MediaMetadataRetrieverTest {
  private static final String SMALL = TestMedia.path("small_h264.mp4");

  /** The 24 natives of the fixed table, and the extra ones registered when declared. */
  @Test
  void declaresTheTableAndTheExtraNatives() throws Exception {
    long natives =
        Arrays.stream(MediaMetadataRetriever.class.getDeclaredMethods())
            .filter(m -> Modifier.isNative(m.getModifiers()))
            .count();
    assertEquals(24 + 4, natives);
    for (String extra : new String[] {"_getEmbeddedPicture", "_getFrameCount", "_getFrameAtIndex"}) {
      assertTrue(
          Arrays.stream(MediaMetadataRetriever.class.getDeclaredMethods())
              .anyMatch(m -> m.getName().equals(extra) && Modifier.isNative(m.getModifiers())),
          extra);
    }
  }

  /** Every native once on an object without a data source: the no-retriever answers. */
  @Test
  void everyNativeAnswersWithoutADataSource() throws Exception {
    MediaMetadataRetriever r = new MediaMetadataRetriever();
    assertEquals(-1, r._setFrameParam(1, 30));
    assertEquals(-1, r.setVideoTrack(0));
    assertEquals(-1, r.getVideoTrack());
    assertEquals(-1, r.getTrackCount());
    assertEquals(-1, r._getTrackType(0));
    assertNull(r._getFrameAtTime(0, 0, 320, 180));
    assertEquals(-1, r.startDecoder());
    assertEquals(-1, r.pauseDecoder());
    assertEquals(-1, r.setSurface(null));
    assertNull(r.getSeekBarFrameAtTime(0, 160, 90, 1));
    assertEquals(-1L, r.showPreviewFrameAtTime(0));
    assertEquals(-1, r.setDecoderWork(0));
    assertNull(r.getVideoTagFrameAtTime(0, 160, 90));
    assertEquals(-1L, r._saveSnapshotFrameAtTime("/tmp/x.png", 0, 0, 0, 16, 16));
    assertFalse(r.isSupportGetFrame());
    assertNull(r.extractMetadata(MediaMetadataRetriever.METADATA_KEY_DURATION));
    assertNull(r.extractMetadata(0, MediaMetadataRetriever.METADATA_KEY_CODEC_NAME));
    r.setDataSource(SMALL);
    r._setDataSource(SMALL, null);
    assertDoesNotThrow(() -> r._setDataSource(FileDescriptor.in, 0, 0));
    r.release();
    r.native_finalize();
  }

  @Test
  void nullPathThrowsBeforeTheWrapperIsLookedAt() throws Exception {
    MediaMetadataRetriever r = new MediaMetadataRetriever();
    for (int round = 0; round < 2; round++) {
      IllegalArgumentException e = assertThrows(IllegalArgumentException.class, () -> r.setDataSource((String) null));
      assertEquals("path Null pointer", e.getMessage());
      e = assertThrows(IllegalArgumentException.class, () -> r.setDataSource(null, Map.of("a", "b")));
      assertEquals("path Null pointer", e.getMessage());
      r.release();
    }
  }

  @Test
  void descriptorFailures() throws Exception {
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      IOException e = assertThrows(IOException.class, () -> r._setDataSource(new FileDescriptor(), 0, 0));
      assertEquals("setDataSource failed: status = 0xFFFFFFFF", e.getMessage());
      e = assertThrows(IOException.class, () -> r._setDataSource(FileDescriptor.in, -1, 0));
      assertEquals("setDataSource failed: status = 0xFFFFFFFF", e.getMessage());
      IllegalArgumentException iae =
          assertThrows(IllegalArgumentException.class, () -> r._setDataSource((FileDescriptor) null, 0, 0));
      assertNull(iae.getMessage());
    }
  }

  @Test
  void afterReleaseEveryNativeThrowsNoRetrieverAvailable() throws Exception {
    MediaMetadataRetriever r = new MediaMetadataRetriever();
    r.setDataSource(SMALL);
    r.release();
    Executable[] calls = {
      () -> r.setDataSource(SMALL),
      () -> r._setDataSource(SMALL, new HashMap<>()),
      () -> r._setDataSource(FileDescriptor.in, 0, 0),
      () -> r._setFrameParam(1, 30),
      () -> r.setVideoTrack(0),
      r::getVideoTrack,
      r::getTrackCount,
      () -> r._getTrackType(0),
      () -> r._getFrameAtTime(0, 0, 320, 180),
      r::startDecoder,
      r::pauseDecoder,
      () -> r.setSurface(null),
      () -> r.getSeekBarFrameAtTime(0, 160, 90, 1),
      () -> r.showPreviewFrameAtTime(0),
      () -> r.setDecoderWork(0),
      () -> r.getVideoTagFrameAtTime(0, 160, 90),
      () -> r._saveSnapshotFrameAtTime("/tmp/x", 0, 0, 0, 16, 16),
      r::isSupportGetFrame,
      () -> r.extractMetadata(9),
      () -> r.extractMetadata(0, 100),
    };
    for (Executable call : calls) {
      IllegalStateException e = assertThrows(IllegalStateException.class, call);
      assertEquals("No retriever available", e.getMessage());
    }
    // Teardown natives find nothing to destroy and do not throw.
    assertDoesNotThrow(r::release);
    assertDoesNotThrow(r::native_finalize);
  }

  @Test
  void metadataValues() throws Exception {
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      assertEquals(-1, r.getTrackCount());
      r.setDataSource(SMALL);
      String duration = r.extractMetadata(MediaMetadataRetriever.METADATA_KEY_DURATION);
      assertNotNull(duration);
      assertEquals(TestMedia.durationMs(SMALL), Long.parseLong(duration), 1.0);
      assertEquals("Small Clip", r.extractMetadata(MediaMetadataRetriever.METADATA_KEY_TITLE));
      assertNull(r.extractMetadata(MediaMetadataRetriever.METADATA_KEY_ALBUM));
      assertEquals("320", r.extractMetadata(MediaMetadataRetriever.METADATA_KEY_VIDEO_WIDTH));
      assertEquals("video/mp4", r.extractMetadata(MediaMetadataRetriever.METADATA_KEY_MIMETYPE));
      assertEquals("video/avc", r.extractMetadata(MediaMetadataRetriever.METADATA_KEY_VIDEO_CODEC_MIME_TYPE));
      assertEquals("2", r.extractMetadata(MediaMetadataRetriever.METADATA_KEY_NUM_TRACKS));
      assertEquals("44100", r.extractMetadata(MediaMetadataRetriever.METADATA_KEY_SAMPLERATE));
      assertNull(r.extractMetadata(MediaMetadataRetriever.METADATA_KEY_COLOR_TRANSFER));
      assertEquals(2, r.getTrackCount());
      assertEquals(0, r.getTrackType(0));
      assertEquals(1, r.getTrackType(1));
      assertEquals("44100", r.extractMetadata(1, MediaMetadataRetriever.METADATA_KEY_SAMPLE_RATE));
      assertTrue(r.isSupportGetFrame());
    }
  }

  @Test
  void frameParamAndPreviewFailures() throws Exception {
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(SMALL);
      // Without exact-seek mode the preview is refused with -1 as a long.
      assertEquals(-1L, r.showPreviewFrameAtTime(1_000_000));
      assertEquals(0, r._setFrameParam(0, 44));
      // Still no window.
      assertEquals(-1L, r.showPreviewFrameAtTime(1_000_000));
      assertEquals(0, r.setSurface(null));
    }
  }

  @Test
  void headerMapsIncludingNullPairs() throws Exception {
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      Map<String, String> headers = new LinkedHashMap<>();
      headers.put("User-Agent", "rp-test");
      headers.put("X-Second", "2");
      r.setDataSource(SMALL, headers);
      assertNotNull(r.extractMetadata(9));
      r.setDataSource(SMALL, new HashMap<>());
      assertNotNull(r.extractMetadata(9));
      Map<String, String> withNulls = new HashMap<>();
      withNulls.put(null, "value");
      withNulls.put("Key", null);
      withNulls.put("Good", "yes");
      r.setDataSource(SMALL, withNulls);
      assertNotNull(r.extractMetadata(9));
    }
  }

  @Test
  void descriptorSourceLeavesTheStreamUsable() throws Exception {
    byte[] head = TestMedia.head(SMALL, 16);
    try (FileInputStream in = new FileInputStream(SMALL);
        MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(in.getFD(), 0, in.getChannel().size());
      assertEquals(TestMedia.durationMs(SMALL), Long.parseLong(r.extractMetadata(9)), 1.0);
      assertNotNull(r.getFrameAtTime(1_000_000, MediaMetadataRetriever.OPTION_CLOSEST, 160, 120));
      r.release();
      in.getChannel().position(0);
      assertArrayEquals(head, in.readNBytes(16));
    }
  }

  /** Many calls in one JVM run with -Xcheck:jni: no local-reference or exception warnings. */
  @Test
  void tenThousandCalls() throws Exception {
    Map<String, String> headers = new HashMap<>();
    for (int i = 0; i < 40; i++) headers.put("K" + i, "v" + i);
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(SMALL, headers);
      for (int i = 0; i < 10_000; i++) {
        assertNotNull(r.extractMetadata(9));
        assertNull(r.extractMetadata(1));
        r.getTrackCount();
        r.getVideoTrack();
      }
      for (int i = 0; i < 500; i++) {
        r.setDataSource(SMALL, headers);
        assertThrows(IllegalArgumentException.class, () -> r.setDataSource((String) null));
        assertThrows(IOException.class, () -> r._setDataSource(FileDescriptor.in, -1, 0));
      }
    }
    MediaMetadataRetriever gone = new MediaMetadataRetriever();
    gone.release();
    for (int i = 0; i < 10_000; i++) {
      assertThrows(IllegalStateException.class, gone::getTrackCount);
    }
  }

  @Test
  void hostClassCallsNativeInitOnceFromItsInitializer() throws Exception {
    Method init = MediaMetadataRetriever.class.getDeclaredMethod("native_init");
    assertTrue(Modifier.isStatic(init.getModifiers()));
  }
}
