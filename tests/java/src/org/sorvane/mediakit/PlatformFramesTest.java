package org.sorvane.mediakit;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import android.graphics.Bitmap;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.DynamicTest;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestFactory;

/**
 * The four options of the platform-style getFrameAtTime, each answer identified among FFmpeg's
 * full decode: between key frames, next to them, at 0, before 0 and past the end, on a fresh
 * retriever and after earlier requests that fill the decoder's cache.
 */
class PlatformFramesTest {
  private static final String CLIP = TestMedia.path("plat_gop2s.mp4");
  private static final int PREV = MediaMetadataRetriever.OPTION_PREVIOUS_SYNC;
  private static final int NEXT = MediaMetadataRetriever.OPTION_NEXT_SYNC;
  private static final int CSYNC = MediaMetadataRetriever.OPTION_CLOSEST_SYNC;
  private static final int CLOSEST = MediaMetadataRetriever.OPTION_CLOSEST;
  private static List<byte[]> frames;
  private static int representative;

  @BeforeAll
  static void decodeEverything() throws Exception {
    frames = TestMedia.ffmpegAllFrames(CLIP, 160, 90);
    assertEquals(250, frames.size());
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(CLIP);
      Bitmap any = r.getFrameAtTime();
      assertNotNull(any);
      representative = TestMedia.bestMatch(any, frames);
    }
  }

  private static int frameOf(Bitmap b) {
    assertNotNull(b, "a picture");
    assertEquals(160, b.getWidth());
    assertEquals(90, b.getHeight());
    int i = TestMedia.bestMatch(b, frames);
    double psnr = TestMedia.psnr(TestMedia.bgraOf(b), frames.get(i), 4);
    assertTrue(psnr >= 35, "best match " + i + " only at " + psnr + " dB");
    return i;
  }

  // Frame a request names: key frames every 50 frames, 40 ms a frame, 250 frames, 10 s.
  private static int expected(long timeUs, int option) {
    if (timeUs < 0) return representative;
    long t = Math.min(timeUs, 10_000_000L);
    int prevKey = (int) Math.min(200, t / 2_000_000 * 50);
    int nextKey = (int) Math.min(200, (t + 1_999_999) / 2_000_000 * 50);
    switch (option) {
      case PREV:
        return prevKey;
      case NEXT:
        return nextKey;
      case CSYNC:
        return t - prevKey * 40_000L <= nextKey * 40_000L - t || nextKey == prevKey ? prevKey : nextKey;
      default:
        return (int) Math.min(249, Math.round(t / 40_000.0));
    }
  }

  @TestFactory
  List<DynamicTest> everyOptionAfterEveryHistory() {
    String[] histories = {"", "2.6s", "5.0s", "9.9s,0.5s"};
    // Times chosen where the nearest frame and the last frame at or before agree.
    long[] times = {3_410_000, 5_490_000, 2_010_000, 3_970_000, 0, -1, 20_000_000};
    List<DynamicTest> tests = new ArrayList<>();
    for (String history : histories) {
      for (long t : times) {
        for (int option = PREV; option <= CLOSEST; option++) {
          String key = history + "|" + t + "|" + option;
          final int o = option;
          tests.add(DynamicTest.dynamicTest("after [" + history + "] at " + t + " option " + option,
              () -> runRow(key, history, t, o)));
        }
      }
    }
    return tests;
  }

  private static void runRow(String key, String history, long t, int option) throws Exception {
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(CLIP);
      for (String h : history.isEmpty() ? new String[0] : history.split(",")) {
        long us = Math.round(Double.parseDouble(h.replace("s", "")) * 1_000_000);
        assertNotNull(r.getFrameAtTime(us, CLOSEST));
      }
      int want = expected(t, option);
      int got = frameOf(r.getFrameAtTime(t, option));
      assertEquals(want, got, key);
    }
  }

  /** The system's own method keeps its default: exactly 0 means a tenth of the duration. */
  @Test
  void systemMethodKeepsTheTenthOfTheDuration() throws Exception {
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(CLIP);
      assertEquals(25, frameOf(r.getFrameAtTime(0, CLOSEST, 160, 90)));
      assertEquals(0, frameOf(r.getFrameAtTime(0, CLOSEST)));
      assertEquals(0, frameOf(r.getScaledFrameAtTime(0, NEXT, 160, 90)));
    }
  }
}
