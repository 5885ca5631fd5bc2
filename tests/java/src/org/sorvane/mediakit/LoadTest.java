package org.sorvane.mediakit;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;

/**
 * One library load per JVM. The system property rp.expect is "ok" when the Bitmap stand-in on
 * the class path has the handle field the platform version asks for, otherwise the name of the
 * field whose absence must make the load fail.
 */
class LoadTest {
  @Test
  void loadMatchesTheBitmapHandleField() throws Exception {
    String expect = System.getProperty("rp.expect", "ok");
    if (expect.equals("ok")) {
      Class.forName("org.sorvane.mediakit.MediaMetadataRetriever");
      try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
        assertEquals(-1, r.getTrackCount());
      }
      return;
    }
    Throwable t = assertThrows(Throwable.class, () -> Class.forName("org.sorvane.mediakit.MediaMetadataRetriever"));
    Throwable cause = t instanceof ExceptionInInitializerError ? t.getCause() : t;
    assertInstanceOf(NoSuchFieldError.class, cause, () -> "got " + t);
    assertNotNull(cause.getMessage());
    assertTrue(cause.getMessage().contains(expect), cause.getMessage());
    // The failed load registered nothing: the class stays unusable.
    assertThrows(NoClassDefFoundError.class, MediaMetadataRetriever::new);
  }
}
