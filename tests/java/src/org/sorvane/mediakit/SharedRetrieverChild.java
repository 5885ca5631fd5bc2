package org.sorvane.mediakit;

import android.graphics.Bitmap;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Run in a child JVM by SharedRetrieverTest: eight threads share one retriever, no lock of their
 * own, six requests each, started together on a fresh object. Each answer must be the picture a
 * retriever of its own gives for the same request. Then release, pause and start cut in from
 * other threads while four threads keep asking. Prints "right N of M" and exits 0 when all is
 * right; a crash ends the JVM with another status.
 */
public final class SharedRetrieverChild {
  private SharedRetrieverChild() {}

  private static final long[] TIMES = {0, 2_000_000, 4_000_000, 6_000_000, 8_000_000, 3_000_000};
  // The four options, in any order of requests from the threads.
  private static final int[] OPTIONS = {
    MediaMetadataRetriever.OPTION_PREVIOUS_SYNC, MediaMetadataRetriever.OPTION_NEXT_SYNC,
    MediaMetadataRetriever.OPTION_CLOSEST_SYNC, MediaMetadataRetriever.OPTION_CLOSEST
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
    // Release, pause and start cut in from other threads while requests run: the requests end
    // with IllegalStateException once the object is released, nothing crashes.
    MediaMetadataRetriever cut = new MediaMetadataRetriever();
    cut.setDataSource(clip);
    cut.setFrameParam(MediaMetadataRetriever.METADATA_SEEK_TYPE_EXACT, 30);
    CountDownLatch answered = new CountDownLatch(4);
    AtomicInteger ended = new AtomicInteger();
    List<Thread> workers = new ArrayList<>();
    for (int k = 0; k < 4; k++) {
      final int id = k;
      Thread th =
          new Thread(
              () -> {
                boolean counted = false;
                try {
                  for (int i = 0; ; i++) {
                    cut.getFrameAtIndex((id * 37 + i * 11) % 250);
                    if (!counted) {
                      answered.countDown();
                      counted = true;
                    }
                  }
                } catch (IllegalStateException e) {
                  ended.incrementAndGet();
                }
                if (!counted) answered.countDown();
              });
      workers.add(th);
      th.start();
    }
    Thread toggler =
        new Thread(
            () -> {
              try {
                for (int i = 0; i < 1000; i++) {
                  cut.pauseDecoder();
                  cut.startDecoder();
                }
              } catch (IllegalStateException e) {
                // released meanwhile
              }
            });
    toggler.start();
    answered.await();
    cut.release();
    for (Thread th : workers) th.join();
    toggler.join();
    if (ended.get() != 4) wrong.add("after release " + ended.get() + " of 4 requesters saw IllegalStateException");
    System.out.println("right " + good.get() + " of 48");
    for (String w : wrong) System.out.println("wrong: " + w);
    System.exit(good.get() == 48 && wrong.isEmpty() ? 0 : 1);
  }
}
