// The browser's document for a text, written out by hand from the document rules: the
// "<html>" wrapper, the charset head, the style rule and "&nbsp;"/"<br>" of plain text,
// and the UTF-8 byte-order mark. Texts come in the ANSI code page (UTF-8 in the Linux
// build, 936 under Wine here); in the Linux build, input that is no UTF-8 also takes the
// failed-conversion path, which the system's conversion on Windows never does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/text.h"
#include "ui/html_document.h"

namespace {

const std::string kBom = "\xEF\xBB\xBF";
const std::string kStyle = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
const std::string kHead = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";

struct Built {
  std::string document;     // the bytes reported as the document
  std::vector<char> block;  // the whole block
};

Built build(const std::string& text, bool utf8) {
  size_t size = html_document_block_size(text.c_str());
  EXPECT_EQ(size, 6 * text.size() + 256);
  Built b;
  b.block.assign(size, 0);
  size_t n = build_html_document(text.c_str(), utf8, b.block.data());
  EXPECT_LE(n, size);
  b.document.assign(b.block.data(), n);
  return b;
}

// A text in the ANSI code page; empty when the code page lacks one of its characters.
std::string ansi(const char16_t* text) {
  char buffer[256];
  if (!wide_to_ansi(text, buffer, sizeof(buffer)) || std::strchr(buffer, '?')) return std::string();
  return buffer;
}

const std::string kChineseUtf8 = "\xE4\xB8\xAD\xE6\x96\x87 ";  // U+4E2D U+6587 and a blank

}  // namespace

TEST(HtmlDocument, Documents) {
  const std::string chinese = ansi(u"\u4e2d\u6587 ");
  if (chinese.empty()) GTEST_SKIP() << "the ANSI code page lacks the characters";
  struct Case {
    const char* what;
    std::string text;
    bool utf8;
    std::string document;
  } cases[] = {
      {"plain: two blanks", "A  B", true, kBom + kStyle + "<html>" + kHead + "A &nbsp;B</html>"},
      {"plain: blank line", "one\r\n\r\ntwo\r\nthree", true,
       kBom + kStyle + "<html>" + kHead + "one<br>two\r\nthree</html>"},
      {"plain: leading blanks stay", "  x", true, kBom + kStyle + "<html>" + kHead + " &nbsp;x</html>"},
      {"plain: empty", "", true, kBom + kStyle + "<html>" + kHead + "</html>"},
      {"html: no style, blanks kept", "<b>A  B</b>", true, kBom + "<html>" + kHead + "<b>A  B</b></html>"},
      {"html: own <html> after blanks", "  <HTML><body>x</body></HTML>", true,
       kBom + "<html>" + kHead + "<body>x</body></HTML>"},
      {"plain with <html>: no closing tag", "<html>a  b", true, kBom + kStyle + "<html>" + kHead + "a &nbsp;b"},
      {"<html> not at the start", "x<html>y</i>", true, kBom + "<html>" + kHead + "x<html>y</i></html>"},
      {"ANSI text in UTF-8", chinese + "</b>", true, kBom + "<html>" + kHead + kChineseUtf8 + "</b></html>"},
      {"win95: ANSI text kept", chinese + "</b>", false, "<html>" + chinese + "</b></html>"},
#ifndef _WIN32
      {"no conversion: charset named no more", "\xFF</b>", true,
       "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=_tf-8\"></head>\xFF</b></html>"},
      {"no conversion, plain", "\xFF  x", true,
       kStyle + "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=_tf-8\"></head>"
                "\xFF &nbsp;x</html>"},
#endif
      {"win95: html", "<b>x</b>", false, "<html><b>x</b></html>"},
      {"win95: plain", "A  B", false, kStyle + "<html>A &nbsp;B</html>"},
      {"win95: own <html>", " <html>x</p>", false, "<html>x</p>"},
  };
  for (const Case& c : cases) {
    Built b = build(c.text, c.utf8);
    EXPECT_EQ(b.document, c.document) << c.what;
    for (size_t i = b.document.size(); i < b.block.size(); i++)
      if (b.block[i] != 0) {
        ADD_FAILURE() << c.what << ": byte " << i << " behind the document is not zero";
        break;
      }
  }
}

TEST(HtmlDocument, WorstCasesFitTheBlock) {
  // Every blank after the first becomes six bytes, and a character never takes more
  // than three UTF-8 bytes: both still fit 6 x length + 256 with the head and the mark.
  std::string blanks(5000, ' ');
  Built b = build(blanks, true);
  std::string expected = kBom + kStyle + "<html>" + kHead + " ";
  for (int i = 1; i < 5000; i++) expected += "&nbsp;";
  EXPECT_EQ(b.document, expected + "</html>");

  const std::string chinese = ansi(u"\u4e2d\u6587 ");
  if (chinese.empty()) GTEST_SKIP() << "the ANSI code page lacks the characters";
  std::string text, utf8;
  for (int i = 0; i < 3000; i++) {
    text += chinese;
    utf8 += kChineseUtf8;
  }
  b = build(text, true);
  EXPECT_EQ(b.document, kBom + kStyle + "<html>" + kHead + utf8 + "</html>");
}
