package android.content;

import android.content.res.AssetFileDescriptor;
import android.net.Uri;
import android.os.ParcelFileDescriptor;
import java.io.File;
import java.io.FileNotFoundException;

/**
 * Desktop stand-in for Android's ContentResolver. It opens "file" URIs itself and knows no
 * content provider: a test serves "content" URIs through a subclass (the class is not final here).
 */
public class ContentResolver {
  public static final String SCHEME_CONTENT = "content";
  public static final String SCHEME_FILE = "file";

  public ContentResolver(Context context) {}

  /**
   * The descriptor, offset and length of what {@code uri} names, opened for reading.
   *
   * @throws FileNotFoundException if nothing can be opened for {@code uri}
   */
  public AssetFileDescriptor openAssetFileDescriptor(Uri uri, String mode) throws FileNotFoundException {
    if (uri == null) throw new NullPointerException("uri");
    if (!"r".equals(mode)) throw new FileNotFoundException("only mode \"r\" is supported: " + mode);
    if (!SCHEME_FILE.equals(uri.getScheme())) throw new FileNotFoundException("No content provider: " + uri);
    ParcelFileDescriptor pfd =
        ParcelFileDescriptor.open(new File(uri.getPath()), ParcelFileDescriptor.MODE_READ_ONLY);
    return new AssetFileDescriptor(pfd, 0, AssetFileDescriptor.UNKNOWN_LENGTH);
  }
}
