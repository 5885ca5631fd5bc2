package org.sorvane.mediakit;

import android.graphics.Bitmap;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Run in a child JVM by SharedRetrieverTest: eight threads share one retriever, no lock of their
 * own, six requests each, started together on a fresh object. Each answer must be the picture a
 * retriever of its own gives for the same request. Prints "right N of M" and exits 0 when all
 * are right; a crash ends the JVM with another status.
 */
public final class SharedRetrieverChild {
  private SharedRetrieverChild() {}

  private static final long[] TIMES = {0, 2_000_000, 4_000_000, 6_000_000, 8_000_000, 3_000_000};
  // The options that name their frame through the decoder thread. OPTION_PREVIOUS_SYNC is left
  // out: on this branch a frame an earlier CLOSEST request left in the cache may answer it (in
  // any order of requests, one thread or many), which is mended in the frame service elsewhere.
  private static final int[] OPTIONS = {
    MediaMetadataRetriever.OPTION_NEXT_SYNC, MediaMetadataRetriever.OPTION_CLOSEST_SYNC,
    MediaMetadataRetriever.OPTION_CLOSEST
  };

  public static void main(String[] args) throws Exception {
    String clip = args[0];
    // The right answers, one request per fresh retriever.
    byte[][][] right = new byte[TIMES.length][OPTIONS.length][];
    for (int t = 0; t < TIMES.length; t++) {
      for (int o = 0; o < OPTIONS.length; o++) {
        try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
          r.setDataSource(clip);
          right[t][o] = TestMedia.bgraOf(r.getScaledFrameAtTime(TIMES[t], OPTIONS[o], 80, 45));
        }
      }
    }
    AtomicInteger good = new AtomicInteger();
    List<String> wrong = java.util.Collections.synchronizedList(new ArrayList<>());
    try (MediaMetadataRetriever shared = new MediaMetadataRetriever()) {
      shared.setDataSource(clip);
      CountDownLatch start = new CountDownLatch(1);
      List<Thread> threads = new ArrayList<>();
      for (int k = 0; k < 8; k++) {
        final int id = k;
        Thread th =
            new Thread(
                () -> {
                  try {
                    start.await();
                    for (int i = 0; i < 6; i++) {
                      int t = (id + i) % TIMES.length;
                      int o = (id * 2 + i) % OPTIONS.length;
                      Bitmap b = shared.getScaledFrameAtTime(TIMES[t], OPTIONS[o], 80, 45);
                      byte[] got = b == null ? null : TestMedia.bgraOf(b);
                      if (got != null && TestMedia.psnr(got, right[t][o], 4) >= 45) {
                        good.incrementAndGet();
                      } else {
                        wrong.add("thread " + id + " time " + TIMES[t] + " option " + OPTIONS[o]);
                      }
                    }
                  } catch (Exception e) {
                    wrong.add("thread " + id + ": " + e);
                  }
                });
        threads.add(th);
        th.start();
      }
      start.countDown();
      for (Thread th : threads) th.join();
    }
    System.out.println("right " + good.get() + " of 48");
    for (String w : wrong) System.out.println("wrong: " + w);
    System.exit(good.get() == 48 ? 0 : 1);
  }
}
