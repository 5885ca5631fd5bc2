package org.sorvane.mediakit;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import android.graphics.Bitmap;
import java.io.File;
import java.lang.reflect.Modifier;
import java.util.Arrays;
import org.junit.jupiter.api.Test;

/** The library with a host class that declares only the 24 natives: it loads and works. */
class MinimalHostTest {
  @Test
  void loadsAndServesFrames() {
    assertEquals(24,
        Arrays.stream(MediaMetadataRetriever.class.getDeclaredMethods())
            .filter(m -> Modifier.isNative(m.getModifiers()))
            .count());
    String clip = new File(System.getenv("RP_MEDIA_DIR"), "plat_gop2s.mp4").getPath();
    MediaMetadataRetriever r = new MediaMetadataRetriever();
    r.setDataSource(clip);
    assertNotNull(r.extractMetadata(9));
    Bitmap b = r._getFrameAtTime(2_000_000, 3, 80, 45);
    assertNotNull(b);
    assertEquals(80, b.getWidth());
    assertTrue(r.isSupportGetFrame());
    r.release();
  }
}
