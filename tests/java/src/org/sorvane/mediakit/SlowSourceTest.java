package org.sorvane.mediakit;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.util.concurrent.CountDownLatch;
import org.junit.jupiter.api.Test;

/**
 * A MediaDataSource that answers slowly: the request that reads it gives up at its deadline
 * (run with short open and frame deadlines, see CMakeLists.txt), answers null, and the object
 * stays usable and releasable. The test's own timeout catches a hang.
 */
class SlowSourceTest {
  private static final String VIDEO = TestMedia.path("plat_gop2s.mp4");

  /** At most 512 bytes a call, each call after {@code delayMs} once that is set. */
  static final class SlowSource extends PlatformSourcesTest.MemorySource {
    volatile long delayMs;

    SlowSource(byte[] data, long delayMs) {
      super(data);
      this.delayMs = delayMs;
    }

    @Override
    public int readAt(long position, byte[] buffer, int offset, int size) throws IOException {
      if (delayMs > 0) {
        try {
          Thread.sleep(delayMs);
        } catch (InterruptedException e) {
          Thread.currentThread().interrupt();
        }
        size = Math.min(size, 512);
      }
      return super.readAt(position, buffer, offset, size);
    }
  }

  @Test
  void slowReaderEndsAtTheDeadline() throws Exception {
    byte[] clip = Files.readAllBytes(new File(VIDEO).toPath());
    SlowSource slow = new SlowSource(clip, 1000);
    MediaMetadataRetriever r = new MediaMetadataRetriever();
    r.setDataSource(slow);
    // Opening needs more than one read: it gives up at the open deadline, each time it is tried.
    assertNull(r.getFrameAtTime(5_000_000, MediaMetadataRetriever.OPTION_CLOSEST));
    assertNull(r.getFrameAtTime(0, MediaMetadataRetriever.OPTION_CLOSEST));
    r.release();
    // A read still running when released: the reader is closed once it returns.
    while (slow.closed.get() == 0) Thread.sleep(10);
    assertEquals(1, slow.closed.get());

    // Quick enough to open, then slowed down: the frame request ends (null, or a picture from
    // what was read before the deadline), and once the reader is quick again the next works.
    SlowSource later = new SlowSource(clip, 0);
    try (MediaMetadataRetriever m = new MediaMetadataRetriever()) {
      m.setDataSource(later);
      assertNotNull(m.extractMetadata(MediaMetadataRetriever.METADATA_KEY_DURATION));
      later.delayMs = 100;
      m.getFrameAtTime(9_000_000, MediaMetadataRetriever.OPTION_CLOSEST);
      later.delayMs = 0;
      assertNotNull(m.getFrameAtTime(2_000_000, MediaMetadataRetriever.OPTION_CLOSEST));
    }
  }

  /** A read that does not return until the test lets it: the requests end, release returns. */
  @Test
  void readThatNeverReturnsHoldsNothing() throws Exception {
    byte[] clip = Files.readAllBytes(new File(VIDEO).toPath());
    CountDownLatch gate = new CountDownLatch(1);
    PlatformSourcesTest.MemorySource stuck =
        new PlatformSourcesTest.MemorySource(clip) {
          @Override
          public int readAt(long position, byte[] buffer, int offset, int size) throws IOException {
            try {
              gate.await();
            } catch (InterruptedException e) {
              Thread.currentThread().interrupt();
            }
            return super.readAt(position, buffer, offset, size);
          }
        };
    MediaMetadataRetriever r = new MediaMetadataRetriever();
    r.setDataSource(stuck);
    assertNull(r.getFrameAtTime(1_000_000, MediaMetadataRetriever.OPTION_CLOSEST));
    assertNull(r.extractMetadata(MediaMetadataRetriever.METADATA_KEY_DURATION));
    // Other sources are served meanwhile.
    try (MediaMetadataRetriever other = new MediaMetadataRetriever()) {
      other.setDataSource(VIDEO);
      assertNotNull(other.getFrameAtTime(2_000_000, MediaMetadataRetriever.OPTION_CLOSEST));
    }
    r.release();
    assertEquals(0, stuck.closed.get());
    gate.countDown();
    while (stuck.closed.get() == 0) Thread.sleep(10);
    assertEquals(1, stuck.closed.get());
  }
}
