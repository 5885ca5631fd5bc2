package org.sorvane.mediakit;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import android.graphics.Bitmap;
import java.util.List;
import org.junit.jupiter.api.Test;

/** Cover pictures, frames by index and RGB_565 Bitmaps, against what FFmpeg itself gives. */
class PlatformPicturesTest {
  @Test
  void coverPicturesAreTheBytesFfmpegCopies() throws Exception {
    for (String name : new String[] {"cli_cover.mp3", "rmeta_cover.m4a", "rmeta_cover.flac", "rmeta_cover.mp3",
        "probe_cover.mp3"}) {
      String path = TestMedia.path(name);
      byte[] ref = TestMedia.ffmpegCover(path);
      assertNotNull(ref, "ffmpeg's copy of " + name);
      try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
        r.setDataSource(path);
        assertArrayEquals(ref, r.getEmbeddedPicture(), name);
      }
    }
  }

  /** Each frame by index is the frame of FFmpeg's full decode at that place in display order. */
  private static void framesByIndexMatch(String name, int expectedCount) throws Exception {
    String path = TestMedia.path(name);
    List<byte[]> frames = TestMedia.ffmpegAllFrames(path, 160, 90);
    assertEquals(expectedCount, frames.size(), name);
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(path);
      int[] picks = {0, 1, 2, 38, 39, 40, 41, 57, expectedCount / 2, expectedCount - 2, expectedCount - 1};
      for (int i : picks) {
        Bitmap b = r.getFrameAtIndex(i);
        assertNotNull(b, name + " frame " + i);
        double psnr = TestMedia.psnr(TestMedia.bgraOf(b), frames.get(i), 4);
        assertTrue(psnr >= 35, name + " frame " + i + ": " + psnr + " dB, best match "
            + TestMedia.bestMatch(b, frames));
      }
      List<Bitmap> strip = r.getFramesAtIndex(36, 8);
      assertEquals(8, strip.size());
      for (int k = 0; k < 8; k++) {
        assertEquals(36 + k, TestMedia.bestMatch(strip.get(k), frames), name + " strip frame " + k);
      }
    }
  }

  @Test
  void framesByIndexOnAConstantRateClip() throws Exception {
    framesByIndexMatch("plat_gop2s.mp4", 250);
  }

  @Test
  void framesByIndexOnAVariableRateClip() throws Exception {
    framesByIndexMatch("plat_vfr.mkv", 100);
  }

  /** RGB_565: the Bitmap has that configuration, its colours 5-6-5 bits, and FFmpeg's picture. */
  @Test
  void rgb565Pixels() throws Exception {
    String path = TestMedia.path("plat_gop2s.mp4");
    List<byte[]> frames = TestMedia.ffmpegAllFrames(path, 160, 90);
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(path);
      MediaMetadataRetriever.BitmapParams params = new MediaMetadataRetriever.BitmapParams();
      params.setPreferredConfig(Bitmap.Config.RGB_565);
      Bitmap[] pictures = {
        r.getFrameAtTime(2_000_000, MediaMetadataRetriever.OPTION_CLOSEST, params),
        r.getScaledFrameAtTime(2_000_000, MediaMetadataRetriever.OPTION_CLOSEST, 160, 160, params),
        r.getFrameAtIndex(50, params),
      };
      for (Bitmap b : pictures) {
        assertNotNull(b);
        assertEquals(Bitmap.Config.RGB_565, b.getConfig());
        assertEquals(Bitmap.Config.RGB_565, params.getActualConfig());
        assertEquals(160, b.getWidth());
        assertEquals(90, b.getHeight());
        for (int y = 0; y < 90; y += 3) {
          for (int x = 0; x < 160; x += 3) {
            int c = b.getPixel(x, y);
            int red = (c >> 16) & 0xff, green = (c >> 8) & 0xff, blue = c & 0xff;
            assertEquals(0xff, c >>> 24);
            assertEquals(red >> 5, red & 7, "red widened from 5 bits");
            assertEquals(green >> 6, green & 3, "green widened from 6 bits");
            assertEquals(blue >> 5, blue & 7, "blue widened from 5 bits");
          }
        }
        double psnr = TestMedia.psnr(TestMedia.bgraOf(b), frames.get(50), 4);
        assertTrue(psnr >= 30, "RGB_565 picture at " + psnr + " dB");
      }
      // Asked for nothing else, the Bitmap is ARGB_8888 again.
      MediaMetadataRetriever.BitmapParams plain = new MediaMetadataRetriever.BitmapParams();
      plain.setPreferredConfig(Bitmap.Config.ALPHA_8);
      Bitmap argb = r.getFrameAtTime(2_000_000, MediaMetadataRetriever.OPTION_CLOSEST, plain);
      assertEquals(Bitmap.Config.ARGB_8888, argb.getConfig());
      assertEquals(Bitmap.Config.ARGB_8888, plain.getActualConfig());
    }
  }
}
