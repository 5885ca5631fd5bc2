package org.sorvane.mediakit;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import android.graphics.Bitmap;
import java.io.FileInputStream;
import org.junit.jupiter.api.Test;

/** Frames as Bitmaps, compared with FFmpeg's own decode. */
class BitmapFrameTest {
  private static final String VIDEO = TestMedia.path("video8s.mp4");

  private static void assertMatchesFfmpeg(Bitmap b, String path, double seconds) throws Exception {
    byte[] ref = TestMedia.ffmpegBgra(path, seconds, "scale=" + b.getWidth() + ":" + b.getHeight());
    assertNotNull(ref, "ffmpeg reference");
    double psnr = TestMedia.psnr(TestMedia.bgraOf(b), ref, 4);
    assertTrue(psnr >= 40.0, "PSNR " + psnr + " dB");
  }

  @Test
  void thumbnailIsAnOpaqueArgbBitmapMatchingFfmpeg() throws Exception {
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(VIDEO);
      Bitmap b = r.getFrameAtTime(2_000_000, MediaMetadataRetriever.OPTION_CLOSEST, 320, 180);
      assertNotNull(b);
      assertEquals(320, b.getWidth());
      assertEquals(180, b.getHeight());
      assertEquals(Bitmap.Config.ARGB_8888, b.getConfig());
      for (int y = 0; y < 180; y += 7) {
        for (int x = 0; x < 320; x += 5) assertEquals(0xff, b.getPixel(x, y) >>> 24, "alpha at " + x + "," + y);
      }
      assertMatchesFfmpeg(b, VIDEO, 2.0);
    }
  }

  @Test
  void platformOverloads() throws Exception {
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(VIDEO);
      Bitmap any = r.getFrameAtTime();
      assertNotNull(any);
      assertEquals(640, any.getWidth());
      // The key frame nearest 2.1 s is the one at 2 s.
      Bitmap near = r.getFrameAtTime(2_100_000);
      assertNotNull(near);
      assertMatchesFfmpeg(near, VIDEO, 2.0);
      // 640x360 into 320x320 as shown: 320x180; a box too small gives null.
      Bitmap fit = r.getScaledFrameAtTime(2_000_000, MediaMetadataRetriever.OPTION_CLOSEST, 320, 320);
      assertNotNull(fit);
      assertEquals(320, fit.getWidth());
      assertEquals(180, fit.getHeight());
      assertMatchesFfmpeg(fit, VIDEO, 2.0);
      assertThrows(
          IllegalArgumentException.class,
          () -> r.getScaledFrameAtTime(0, MediaMetadataRetriever.OPTION_CLOSEST, 0, 10));
    }
  }

  @Test
  void unsizedFrameHasTheVideoSize() throws Exception {
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(VIDEO);
      Bitmap b = r.getFrameAtTime(2_000_000, MediaMetadataRetriever.OPTION_CLOSEST);
      assertNotNull(b);
      assertEquals(640, b.getWidth());
      assertEquals(360, b.getHeight());
      assertMatchesFfmpeg(b, VIDEO, 2.0);
    }
  }

  @Test
  void framesAfterFrameParamAreStillBgra() throws Exception {
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(VIDEO);
      assertEquals(0, r.setFrameParam(0, 44));
      Bitmap b = r.getFrameAtTime(4_000_000, MediaMetadataRetriever.OPTION_CLOSEST, 320, 180);
      assertNotNull(b);
      assertMatchesFfmpeg(b, VIDEO, 4.0);
    }
  }

  @Test
  void descriptorSourceFrame() throws Exception {
    try (FileInputStream in = new FileInputStream(VIDEO);
        MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(in.getFD(), 0, in.getChannel().size());
      Bitmap b = r.getFrameAtTime(2_000_000, MediaMetadataRetriever.OPTION_CLOSEST, 320, 180);
      assertNotNull(b);
      assertMatchesFfmpeg(b, VIDEO, 2.0);
    }
  }

  @Test
  void seekBarFramesKeepTheFirstSize() throws Exception {
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(VIDEO);
      // Refused without exact-seek mode.
      assertNull(r.getSeekBarFrameAtTime(1_000_000, 160, 90, 10));
      assertEquals(0, r.setFrameParam(MediaMetadataRetriever.METADATA_SEEK_TYPE_EXACT, 30));
      Bitmap first = r.getSeekBarFrameAtTime(2_000_000, 160, 90, 10);
      assertNotNull(first);
      assertEquals(160, first.getWidth());
      assertEquals(90, first.getHeight());
      assertNotNull(r.getSeekBarFrameAtTime(4_000_000, 160, 90, 10));
      assertNull(r.getSeekBarFrameAtTime(4_000_000, 320, 180, 10));
      // The size belongs to the object and survives a new source.
      r.setDataSource(VIDEO);
      r.setFrameParam(1, 30);
      assertNull(r.getSeekBarFrameAtTime(2_000_000, 320, 180, 10));
      assertNotNull(r.getSeekBarFrameAtTime(2_000_000, 160, 90, 10));
    }
  }

  @Test
  void videoTagFrame() throws Exception {
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(VIDEO);
      assertNull(r.getVideoTagFrameAtTime(2_000_000, 320, 180));
      r.setFrameParam(1, 30);
      Bitmap b = r.getVideoTagFrameAtTime(2_000_000, 320, 180);
      assertNotNull(b);
      assertEquals(320, b.getWidth());
      assertEquals(180, b.getHeight());
    }
  }

  @Test
  void defaultPictureIsBlackWithZeroAlpha() throws Exception {
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(TestMedia.path("audio_only.m4a"));
      Bitmap b = r.getFrameAtTime(1_000_000, MediaMetadataRetriever.OPTION_CLOSEST, 320, 180);
      assertNotNull(b, "the default picture");
      assertEquals(640, b.getWidth());
      assertEquals(480, b.getHeight());
      for (int y = 0; y < 480; y++) {
        for (int x = 0; x < 640; x++) assertEquals(0, b.getPixel(x, y));
      }
    }
  }

  @Test
  void sourceThatCannotOpenGivesNull() throws Exception {
    java.io.File empty = java.io.File.createTempFile("rp_empty", ".mp4");
    empty.deleteOnExit();
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(empty.getPath());
      assertNull(r.getFrameAtTime(0, 0, 320, 180));
    }
  }

  @Test
  void manyFramesWithoutWarnings() throws Exception {
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(VIDEO);
      for (int i = 0; i < 200; i++) {
        assertNotNull(r.getFrameAtTime((i % 8) * 1_000_000L, 0, 64, 36));
      }
    }
  }
}
