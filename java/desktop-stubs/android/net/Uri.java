package android.net;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;

/**
 * Desktop stand-in for Android's Uri: an immutable URI reference, parsed leniently. Only what
 * the host class and the tests use is here.
 */
public abstract class Uri {
  Uri() {}

  /** A Uri for {@code uriString} (not checked; an unparsable text has no scheme or path). */
  public static Uri parse(String uriString) {
    if (uriString == null) throw new NullPointerException("uriString");
    return new StringUri(uriString);
  }

  /** The scheme ("content", "file", "http"...), or null for a relative reference. */
  public abstract String getScheme();

  /** The decoded path, or null. */
  public abstract String getPath();

  @Override
  public abstract String toString();

  private static final class StringUri extends Uri {
    private final String text;

    StringUri(String text) {
      this.text = text;
    }

    private int schemeEnd() {
      int colon = text.indexOf(':');
      if (colon <= 0) return -1;
      for (int i = 0; i < colon; i++) {
        char c = text.charAt(i);
        boolean ok = Character.isLetter(c) || (i > 0 && (Character.isDigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok || c > 127) return -1;
      }
      return colon;
    }

    @Override
    public String getScheme() {
      int end = schemeEnd();
      return end < 0 ? null : text.substring(0, end);
    }

    @Override
    public String getPath() {
      int start = schemeEnd() + 1;
      String rest = text.substring(start);
      int cut = rest.length();
      for (char c : new char[] {'?', '#'}) {
        int at = rest.indexOf(c);
        if (at >= 0 && at < cut) cut = at;
      }
      rest = rest.substring(0, cut);
      if (rest.startsWith("//")) {
        int slash = rest.indexOf('/', 2);
        rest = slash < 0 ? "" : rest.substring(slash);
      }
      return rest.isEmpty() && start > 0 ? null : decode(rest);
    }

    // Percent escapes to bytes, read as UTF-8; everything else as it is.
    private static String decode(String s) {
      if (s.indexOf('%') < 0) return s;
      ByteArrayOutputStream out = new ByteArrayOutputStream();
      StringBuilder plain = new StringBuilder();
      for (int i = 0; i < s.length(); i++) {
        int hi = i + 2 < s.length() ? Character.digit(s.charAt(i + 1), 16) : -1;
        int lo = i + 2 < s.length() ? Character.digit(s.charAt(i + 2), 16) : -1;
        if (s.charAt(i) == '%' && hi >= 0 && lo >= 0) {
          byte[] b = plain.toString().getBytes(StandardCharsets.UTF_8);
          out.write(b, 0, b.length);
          plain.setLength(0);
          out.write(hi * 16 + lo);
          i += 2;
        } else {
          plain.append(s.charAt(i));
        }
      }
      byte[] b = plain.toString().getBytes(StandardCharsets.UTF_8);
      out.write(b, 0, b.length);
      return new String(out.toByteArray(), StandardCharsets.UTF_8);
    }

    @Override
    public String toString() {
      return text;
    }
  }
}
