// The message block: finding it in a module file, decoding it, looking up translations.
// The blocks are written here byte by byte; the keys are CRC-32 values computed apart
// from this code (the comments name the hashed bytes).
#include <gtest/gtest.h>

#include <string>

#include "platform/memory.h"
#include "platform_fixture.h"
#include "ui/catalogue.h"

namespace {

using platform_test::ScratchFolder;
using platform_test::write_whole;

const std::string kMarker = "***messages**";
const std::string kSignature = std::string("Kez!\x1a\x07", 6);

// A catalogue loaded from a file of these bytes, freed at the end.
class LoadedCatalogue {
 public:
  explicit LoadedCatalogue(const std::string& bytes) {
    std::string name = folder_ / "module.bin";
    EXPECT_TRUE(write_whole(name, bytes));
    load_message_block(catalogue_, name.c_str());
  }
  ~LoadedCatalogue() { mem_free(catalogue_.block); }

  // The translation of a text (kind 's' or '$'), the text itself when there is none.
  std::string text(const std::string& text, char kind = 's', const char* dialog = nullptr, int size = 1024) {
    std::string out(static_cast<size_t>(size), '\0');
    translate(catalogue_, text.c_str(), &out[0], size, dialog, kind);
    return out.c_str();
  }
  const MessageCatalogue& catalogue() const { return catalogue_; }

 private:
  ScratchFolder folder_;
  MessageCatalogue catalogue_;
};

// cc468f57 = CRC-32 of "shello".
const std::string kHelloBlock = kMarker + "\r\ncc468f57=\"found\"\r\n";

}  // namespace

TEST(MessageBlock, FoundWithinTheFirst64OverlappingReads) {
  // Reads of 8,192 bytes, each starting 16 bytes before the end of the previous one, so
  // read k starts at k * 8,176 and its offsets up to 8,176 are searched.
  struct Case {
    const char* what;
    std::string before;  // the bytes in front of the block
    bool found;
  } cases[] = {
      {"at the start", "", true},
      {"at the last offset of the first read", std::string(8176, 'x'), true},
      {"straddling the first two reads", std::string(8177, 'x'), true},
      {"8 bytes before the end of the first read", std::string(8184, 'x'), true},
      {"in the 64th read", std::string(63 * 8176 + 100, 'x'), true},
      {"after 64 reads", std::string(64 * 8176 + 100, 'x'), false},
      {"after the archive signature", "MZ" + kSignature + std::string(200, 'x'), false},
      {"after a signature that straddles two reads", std::string(8190, 'x') + kSignature + std::string(100, 'x'),
       false},
      {"after a signature without its last byte", "MZ" + kSignature.substr(0, 5) + "x", true},
  };
  for (const Case& c : cases) {
    LoadedCatalogue loaded(c.before + kHelloBlock);
    EXPECT_EQ(loaded.text("hello"), c.found ? "found" : "hello") << c.what;
    EXPECT_EQ(loaded.catalogue().block != nullptr, c.found) << c.what;
  }
  // Two asterisks in front of "messages" are no marker.
  LoadedCatalogue short_marker("**messages**\r\ncc468f57=\"found\"\r\n" + std::string(16, '\n'));
  EXPECT_EQ(short_marker.text("hello"), "hello");
}

TEST(MessageBlock, RecordsKeysEscapesAndCuts) {
  const std::string x300(300, 'x');
  const std::string block = kMarker + " further text on the marker line\r\n" +
                            "; a comment line\r\n\r\n\n" +
                            "C0213892=\"capital key\"\r\n" +           // "sworld", capital hex digits
                            "cc468f57=\"first\"\n" +                   // "shello"
                            "cc468f57=\"second\"\r" +                  // a later record of the same key
                            "e67738be=bare\r\n" +                      // "sb", no quote after "="
                            "e67738be =\"spaced\"\r\n" +               // "sb", a blank before "="
                            "e67738be=\"third\"\r\n" +                 // "sb"
                            "7f7e6904=\"one\\ntwo\\rx\\ty\\\\z\\qw\"\r\n" +  // "sa": escapes
                            "f5077f54=\"say \\\"hi\\\"\" trailing\r\n" +     // "$DLGhello"
                            "91700828=\"no closing quote\r\n" +        // "sc"
                            "cdf31653=\"150*100\"\r\n" +               // "$DLG": the dialog's scale
                            "50a17ae8=\"RTL\"\r\n" +                   // "$LTRLTR": layout direction
                            "20c0da95=\"" + x300 + "\"\r\n" +          // "$DLGlong"
                            "62831b76=\"" + x300 + "\"\r\n" +          // "slong"
                            "518cda5d=\"" + x300 + "\"" +              // "$DLGlast": the last record
                            std::string(1, '\0') + "0f149d8b=\"after the end\"\r\n";  // "sd"
  LoadedCatalogue loaded(block);

  struct Case {
    const char* what;
    std::string text;
    char kind;
    const char* dialog;
    std::string expected;
  } cases[] = {
      {"capital hex digits never match", "world", 's', nullptr, "world"},
      {"the first matching record wins", "hello", 's', nullptr, "first"},
      {"same text, other kind", "hello", '$', nullptr, "hello"},
      {"records without a quote right after the key's = are skipped", "b", 's', nullptr, "third"},
      {"escapes decoded, a backslash before another character kept", "a", 's', nullptr,
       "one\ntwo\rx\ty\\z\\qw"},
      {"dialog text: cut at the last double quote", "hello", '$', "DLG", "say \"hi\""},
      {"no closing quote: to the end of the record", "c", 's', nullptr, "no closing quote"},
      {"the dialog's scale", "", '$', "DLG", "150*100"},
      {"a dialog text may be longer than a message", "long", '$', "DLG", x300},
      {"a message is cut to 255 characters", "long", 's', nullptr, x300.substr(0, 255)},
      {"the last record is cut to 255 characters", "last", '$', "DLG", x300.substr(0, 255)},
      {"the block ends at its first NUL", "d", 's', nullptr, "d"},
  };
  for (const Case& c : cases) EXPECT_EQ(loaded.text(c.text, c.kind, c.dialog), c.expected) << c.what;

  // The output buffer cuts too; with no translation the text is copied, also when cut.
  EXPECT_EQ(loaded.text("long", '$', "DLG", 16), x300.substr(0, 15));
  EXPECT_EQ(loaded.text("untranslated text", 's', nullptr, 8), "untrans");
  // The translation may be written over the text it replaces.
  char in_place[256] = "hello";
  translate(const_cast<MessageCatalogue&>(loaded.catalogue()), in_place, in_place, sizeof(in_place), nullptr, 's');
  EXPECT_STREQ(in_place, "first");

  EXPECT_TRUE(loaded.catalogue().right_to_left);
  // Every escape takes two bytes and gives one; every line end is one separator byte.
  EXPECT_EQ(loaded.catalogue().message_block_length, static_cast<int>(block.find('\0')) - 6);
}

TEST(MessageBlock, NoBlockLeavesTextsAndLayout) {
  LoadedCatalogue none(std::string(20000, 'x'));
  EXPECT_EQ(none.catalogue().block, nullptr);
  EXPECT_FALSE(none.catalogue().right_to_left);
  EXPECT_EQ(none.text("hello"), "hello");
  // Only exactly "RTL" turns the layout.
  LoadedCatalogue lower(kMarker + "\r\n50a17ae8=\"rtl\"\r\n");
  EXPECT_FALSE(lower.catalogue().right_to_left);
}
