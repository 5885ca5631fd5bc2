package org.sorvane.mediakit;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import android.view.Surface;
import org.junit.jupiter.api.Test;

/** A preview drawn onto an X11 window through the stand-in Surface, checked by a screenshot. */
class PreviewTest {
  private static final String VIDEO = TestMedia.path("video8s.mp4");
  private static final int W = 320;
  private static final int H = 180;
  // The window path converts and scales on the GPU (bilinear, limited-range matrix), so it is
  // looser than the read-back path; the test also demands that the window is closer to the
  // requested frame than to a frame two seconds away.
  private static final double MIN_PSNR = 25.0;

  private static byte[] screenshot(long window) throws Exception {
    String cmd = "xwd -id " + window + " -silent -display \"$DISPLAY\" | /usr/bin/convert xwd:- -depth 8 rgb:-";
    return TestMedia.run("sh", "-c", cmd);
  }

  /** Reference as packed RGB (the screenshot's layout). */
  private static byte[] reference(double seconds) throws Exception {
    return TestMedia.run("ffmpeg", "-v", "error", "-nostdin", "-i", VIDEO, "-ss", Double.toString(seconds),
        "-frames:v", "1", "-vf", "scale=" + W + ":" + H, "-f", "rawvideo", "-pix_fmt", "rgb24", "-");
  }

  /**
   * Best PSNR of the window against {@code want} over a bounded number of screenshots: the X
   * server may show the swapped buffer a moment later.
   */
  private static double windowPsnr(long window, byte[] want) throws Exception {
    double best = 0;
    for (int attempt = 0; attempt < 100 && best < MIN_PSNR; attempt++) {
      if (attempt > 0) Thread.sleep(20);
      byte[] shot = screenshot(window);
      assertNotNull(shot, "screenshot");
      assertEquals(want.length, shot.length);
      best = Math.max(best, TestMedia.psnr(shot, want, 3));
    }
    return best;
  }

  @Test
  void previewFrameReachesTheWindow() throws Exception {
    assumeTrue(System.getenv("DISPLAY") != null, "no X display");
    long window = X11TestWindow.create(W, H);
    assumeTrue(window != 0, "cannot open the X display");
    Surface surface = new Surface(window);
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(VIDEO);
      // Refused before exact-seek mode.
      assertEquals(-1, r.setSurface(surface));
      assertEquals(0, r.setFrameParam(MediaMetadataRetriever.METADATA_SEEK_TYPE_EXACT, 30));
      assertEquals(0, r.setSurface(surface));
      long result = r.showPreviewFrameAtTime(2_000_000);
      assertTrue(result >= 0, "showPreviewFrameAtTime: " + result);
      double psnr = windowPsnr(window, reference(2.0));
      assertTrue(psnr >= MIN_PSNR, "window vs ffmpeg at 2 s: PSNR " + psnr + " dB");
      double other = TestMedia.psnr(screenshot(window), reference(4.0), 3);
      assertTrue(psnr > other + 3, "2 s: " + psnr + " dB, 4 s: " + other + " dB");
      if (System.getenv("RP_PREVIEW_PNG") != null) {
        TestMedia.run("sh", "-c", "xwd -id " + window + " -silent -display \"$DISPLAY\" | /usr/bin/convert xwd:- "
            + System.getenv("RP_PREVIEW_PNG"));
      }

      // A later time draws another picture.
      assertTrue(r.showPreviewFrameAtTime(6_000_000) >= 0);
      psnr = windowPsnr(window, reference(6.0));
      assertTrue(psnr >= MIN_PSNR, "window vs ffmpeg at 6 s: PSNR " + psnr + " dB");
      other = TestMedia.psnr(screenshot(window), reference(2.0), 3);
      assertTrue(psnr > other + 3, "6 s: " + psnr + " dB, 2 s: " + other + " dB");
      assertEquals(0, r.setSurface(null));
    } finally {
      X11TestWindow.destroy(window);
    }
  }

  /** A second surface replaces the first: the next preview lands on the new window. */
  @Test
  void replacedSurfaceGetsTheNextPreview() throws Exception {
    assumeTrue(System.getenv("DISPLAY") != null, "no X display");
    long first = X11TestWindow.create(W, H);
    long second = X11TestWindow.create(W, H);
    assumeTrue(first != 0 && second != 0, "cannot open the X display");
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(VIDEO);
      r.setFrameParam(MediaMetadataRetriever.METADATA_SEEK_TYPE_EXACT, 30);
      assertEquals(0, r.setSurface(new Surface(first)));
      assertTrue(r.showPreviewFrameAtTime(2_000_000) >= 0, "first preview");
      assertTrue(windowPsnr(first, reference(2.0)) >= MIN_PSNR, "first window");
      assertEquals(0, r.setSurface(new Surface(second)));
      assertTrue(r.showPreviewFrameAtTime(6_000_000) >= 0, "second preview");
      double psnr = windowPsnr(second, reference(6.0));
      assertTrue(psnr >= MIN_PSNR, "second window at 6 s: PSNR " + psnr + " dB");
      // The first window still shows the earlier frame.
      assertTrue(windowPsnr(first, reference(2.0)) >= MIN_PSNR, "first window keeps its frame");
      assertEquals(0, r.setSurface(null));
    } finally {
      X11TestWindow.destroy(first);
      X11TestWindow.destroy(second);
    }
  }
}
