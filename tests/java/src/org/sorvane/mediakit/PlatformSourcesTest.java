package org.sorvane.mediakit;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import android.content.ContentResolver;
import android.content.Context;
import android.content.res.AssetFileDescriptor;
import android.graphics.Bitmap;
import android.media.MediaDataSource;
import android.net.Uri;
import android.os.ParcelFileDescriptor;
import java.io.File;
import java.io.FileNotFoundException;
import java.io.IOException;
import java.nio.file.Files;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.Test;

/** Content URIs through the content resolver stand-ins, and an app's own MediaDataSource. */
class PlatformSourcesTest {
  private static final String VIDEO = TestMedia.path("plat_gop2s.mp4");
  private static final int CLOSEST = MediaMetadataRetriever.OPTION_CLOSEST;

  private static void assertFrameMatches(Bitmap b, String path, double seconds) throws Exception {
    assertNotNull(b, "a picture");
    byte[] ref = TestMedia.ffmpegBgra(path, seconds, "scale=" + b.getWidth() + ":" + b.getHeight());
    double psnr = TestMedia.psnr(TestMedia.bgraOf(b), ref, 4);
    assertTrue(psnr >= 35, "PSNR " + psnr);
  }

  /** Serves content://test/... from one file: the clip inside junk, as offset and length. */
  private static final class Provider extends ContentResolver {
    final File file;
    final long offset, length;
    RuntimeException refuse;

    Provider(File file, long offset, long length) {
      super(null);
      this.file = file;
      this.offset = offset;
      this.length = length;
    }

    @Override
    public AssetFileDescriptor openAssetFileDescriptor(Uri uri, String mode) throws FileNotFoundException {
      if (refuse != null) throw refuse;
      if (!"content".equals(uri.getScheme()) || !"/clip".equals(uri.getPath())) throw new FileNotFoundException(uri.toString());
      return new AssetFileDescriptor(ParcelFileDescriptor.open(file, ParcelFileDescriptor.MODE_READ_ONLY), offset, length);
    }
  }

  private static Context contextOf(ContentResolver resolver) {
    return new Context() {
      @Override
      public ContentResolver getContentResolver() {
        return resolver;
      }
    };
  }

  @Test
  void contentUriOpensAsADescriptorWindow() throws Exception {
    byte[] clip = Files.readAllBytes(new File(VIDEO).toPath());
    File wrapped = File.createTempFile("rp_content", ".bin");
    wrapped.deleteOnExit();
    byte[] all = new byte[1000 + clip.length + 500];
    java.util.Arrays.fill(all, (byte) 0x47);
    System.arraycopy(clip, 0, all, 1000, clip.length);
    Files.write(wrapped.toPath(), all);
    Provider provider = new Provider(wrapped, 1000, clip.length);
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(contextOf(provider), Uri.parse("content://test/clip"));
      assertEquals(TestMedia.durationMs(VIDEO), Long.parseLong(r.extractMetadata(9)), 1.0);
      assertFrameMatches(r.getFrameAtTime(2_000_000, CLOSEST), VIDEO, 2.0);
      assertNotNull(r.getFrameAtIndex(3));
      // Paths and URLs are no business of the resolver.
      r.setDataSource(contextOf(provider), Uri.parse("file://" + VIDEO));
      assertFrameMatches(r.getFrameAtTime(4_000_000, CLOSEST), VIDEO, 4.0);
      r.setDataSource(contextOf(provider), Uri.parse(VIDEO));
      assertNotNull(r.extractMetadata(9));
      assertThrows(IllegalArgumentException.class,
          () -> r.setDataSource(contextOf(provider), Uri.parse("content://test/other")));
      provider.refuse = new SecurityException("no permission");
      assertThrows(SecurityException.class, () -> r.setDataSource(contextOf(provider), Uri.parse("content://test/clip")));
    }
    // A resolver that hands out the whole file with an unknown length.
    try (MediaMetadataRetriever r = new MediaMetadataRetriever()) {
      r.setDataSource(contextOf(new Provider(new File(VIDEO), 0, AssetFileDescriptor.UNKNOWN_LENGTH)),
          Uri.parse("content://test/clip"));
      assertFrameMatches(r.getFrameAtTime(6_000_000, CLOSEST), VIDEO, 6.0);
    }
  }

  /** An in-memory reader, with hooks for tests that make it misbehave. */
  static class MemorySource extends MediaDataSource {
    final byte[] data;
    final Set<String> threads = ConcurrentHashMap.newKeySet();
    final AtomicInteger closed = new AtomicInteger();

    MemorySource(byte[] data) {
      this.data = data;
    }

    @Override
    public int readAt(long position, byte[] buffer, int offset, int size) throws IOException {
      threads.add(Thread.currentThread().getName());
      if (position >= data.length) return -1;
      int n = (int) Math.min(size, data.length - position);
      System.arraycopy(data, (int) position, buffer, offset, n);
      return n;
    }

    @Override
    public long getSize() throws IOException {
      return data.length;
    }

    @Override
    public void close() {
      closed.incrementAndGet();
    }
  }

  @Test
  void inMemoryMediaDataSource() throws Exception {
    MemorySource source = new MemorySource(Files.readAllBytes(new File(VIDEO).toPath()));
    String caller = Thread.currentThread().getName();
    MediaMetadataRetriever r = new MediaMetadataRetriever();
    r.setDataSource(source);
    assertEquals(TestMedia.durationMs(VIDEO), Long.parseLong(r.extractMetadata(9)), 1.0);
    assertFrameMatches(r.getFrameAtTime(2_000_000, CLOSEST), VIDEO, 2.0);
    assertFrameMatches(r.getFrameAtTime(0, CLOSEST), VIDEO, 0.0);
    assertEquals(250, r.getFramesAtIndex(0, 250).size());
    assertFrameMatches(r.getFrameAtIndex(100), VIDEO, 4.0);
    // The decoder threads read too, not only the caller.
    assertTrue(source.threads.stream().anyMatch(t -> !t.equals(caller)), source.threads.toString());
    assertEquals(0, source.closed.get());
    r.release();
    assertEquals(1, source.closed.get());

    // A cover from memory, and a second source closing the first reader.
    MemorySource mp3 = new MemorySource(Files.readAllBytes(new File(TestMedia.path("cli_cover.mp3")).toPath()));
    MemorySource other = new MemorySource(source.data);
    try (MediaMetadataRetriever m = new MediaMetadataRetriever()) {
      m.setDataSource(mp3);
      assertArrayEquals(TestMedia.ffmpegCover(TestMedia.path("cli_cover.mp3")), m.getEmbeddedPicture());
      m.setDataSource(other);
      assertEquals(1, mp3.closed.get());
      assertNotNull(m.getFrameAtTime(1_000_000, CLOSEST));
    }
    assertEquals(1, other.closed.get());
  }

  /** Readers that throw or answer nonsense: null and no crash, the reader closed once. */
  @Test
  void misbehavingReaders() throws Exception {
    byte[] clip = Files.readAllBytes(new File(VIDEO).toPath());
    MemorySource[] readers = {
      new MemorySource(clip) {
        @Override
        public int readAt(long position, byte[] buffer, int offset, int size) throws IOException {
          throw new IOException("disk gone");
        }
      },
      new MemorySource(clip) {
        @Override
        public int readAt(long position, byte[] buffer, int offset, int size) {
          throw new IllegalStateException("bug in the app");
        }
      },
      new MemorySource(clip) {
        @Override
        public long getSize() throws IOException {
          throw new IOException("no size");
        }
      },
      new MemorySource(clip) {
        @Override
        public long getSize() {
          return -5;
        }
      },
      new MemorySource(clip) {
        @Override
        public int readAt(long position, byte[] buffer, int offset, int size) {
          return size + 100;
        }
      },
      new MemorySource(clip) {
        @Override
        public int readAt(long position, byte[] buffer, int offset, int size) {
          return -7;
        }
      },
      new MemorySource(new byte[10000]),
    };
    for (int i = 0; i < readers.length; i++) {
      MediaMetadataRetriever r = new MediaMetadataRetriever();
      r.setDataSource(readers[i]);
      assertNull(r.getFrameAtTime(1_000_000, CLOSEST), "reader " + i);
      assertNull(r.extractMetadata(MediaMetadataRetriever.METADATA_KEY_DURATION), "reader " + i);
      assertNull(r.getEmbeddedPicture(), "reader " + i);
      assertThrows(IllegalStateException.class, () -> r.getFrameAtIndex(0), "reader " + i);
      r.release();
      assertEquals(1, readers[i].closed.get(), "reader " + i);
    }
  }
}
