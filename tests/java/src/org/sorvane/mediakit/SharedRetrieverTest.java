package org.sorvane.mediakit;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * One retriever shared by eight threads, round after round, each round a child JVM with
 * -Xcheck:jni: a crash (the fault this guards against) kills only the child.
 */
class SharedRetrieverTest {
  private static final int ROUNDS = 8;

  @Test
  void eightThreadsOnOneRetrieverGetTheirOwnFrames() throws Exception {
    String java = new File(System.getProperty("java.home"), "bin/java").getPath();
    String classes = new File(SharedRetrieverChild.class.getProtectionDomain().getCodeSource().getLocation().toURI())
        .getPath();
    for (int round = 0; round < ROUNDS; round++) {
      Process p = new ProcessBuilder(List.of(java, "-Xcheck:jni",
              "-Djava.library.path=" + System.getProperty("java.library.path"), "-cp", classes,
              "org.sorvane.mediakit.SharedRetrieverChild", TestMedia.path("plat_gop2s.mp4")))
          .redirectErrorStream(true)
          .start();
      String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
      int status = p.waitFor();
      String lastLines = out.lines().filter(l -> l.startsWith("right") || l.startsWith("wrong") || l.contains("JNI"))
          .reduce("", (a, b) -> a + b + "\n");
      assertFalse(out.contains("WARNING in native method") || out.contains("FATAL ERROR in native method"),
          "round " + round + ": JNI check\n" + lastLines);
      assertEquals(0, status, "round " + round + " ended with " + status + "\n" + lastLines);
      assertTrue(out.contains("right 48 of 48"), "round " + round + "\n" + lastLines);
    }
  }
}
