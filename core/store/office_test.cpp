/*
 * Tests the office text extraction: tag_text on inline XML, TagTextStream fed the same XML in
 * pieces of many sizes, the character limit, documents from real producers, which pptx parts count
 * as slides, and the error texts for damaged or wrong input. Zips are built in memory from name
 * and data pairs with the test zip builder, apart from the fixture files read from the test data
 * folder.
 */
#include "core/store/office.h"

#include <gtest/gtest.h>

#include "core/store/zip_builder_test_util.h"

namespace tandor::store {
namespace {

std::string fixture(const std::string& name) {
  return test::read_file(std::string(TANDOR_STORE_TESTDATA) + "/" + name);
}

// Every entry gets 0 and its data twice in its spec, the same for each entry; only the name and
// data vary between entries.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<test::ZipEntrySpec> specs;
  for (const auto& [name, data] : entries) specs.push_back({name, 0, data, data});
  return test::build_zip(specs);
}

// Paragraph ends count only outside an element: in "a</w:p>b" the scanner looks only for "</w:t>",
// so the "</w:p>" stays as text. "&amp;lt;" becomes "&lt;" because the single pass turns "&amp;"
// into "&" and moves past it.
TEST(Office, TagTextScansLikeTheDocumentReader) {
  const struct {
    std::string label;
    std::string xml;
    std::string expected;
  } cases[] = {
      {"runs joined, empty paragraph kept, entities",
       "<w:p><w:r><w:t xml:space=\"preserve\">Xin </w:t></w:r><w:r><w:t>chào</w:t></w:r></w:p>"
       "<w:p><w:pPr/></w:p><w:p><w:r><w:t>A&amp;B</w:t></w:r></w:p>",
       "Xin chào\n\nA&B"},
      {"ampersand entity decoded last", "<w:p><w:t>&amp;lt;</w:t></w:p>", "&lt;"},
      {"all five entities, numeric stays", "<w:t>&lt;&gt;&quot;&apos;&amp;&#233;&unknown;</w:t>",
       "<>\"'&&#233;&unknown;"},
      {"tab, table, empty element add nothing",
       "<w:p><w:t>a</w:t><w:tab/><w:tbl>t</w:tbl><w:t/><w:t xml:space=\"preserve\"> x </w:t></w:p>"
       "<w:p><w:t xml:space=\"preserve\"> x </w:t><w:t>y</w:t></w:p>",
       "a x\n x y"},
      {"self-closing with space", "<w:t />q<w:t>r</w:t>", "r"},
      {"trailing unicode space per line, whole trimmed",
       "<w:p></w:p><w:p><w:t>  "
       "a\xC2\xA0\xE3\x80\x80</w:t></w:p><w:p><w:t>b\t</w:t></w:p><w:p></w:p>",
       "a\nb"},
      {"no closing tag keeps what was gathered", "<w:t>a</w:t></w:p><w:t>b", "a"},
      {"no '>' after the opening", "<w:t>a</w:t><w:t", "a"},
      {"text spanning a paragraph end", "<w:t>a</w:p>b</w:t>", "a</w:p>b"},
      {"nothing", "", ""},
  };
  // Each case must give the same text whole and in pieces of 1 to 7 bytes, so a pattern, entity or
  // two-byte character split at any offset is covered.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(tag_text(c.xml, "w:t", "</w:p>"), c.expected);
    // Arriving in pieces of any size, split inside patterns, entities and characters alike.
    for (size_t piece = 1; piece <= 7; ++piece) {
      CappedText out(kWholeText);
      TagTextStream stream("w:t", "</w:p>", out);
      // feed's result is ignored here: once the stream is done, further feeds return false at once
      // and change nothing.
      for (size_t at = 0; at < c.xml.size(); at += piece) stream.feed(c.xml.substr(at, piece));
      stream.finish();
      EXPECT_EQ(out.text(), c.expected) << "pieces of " << piece;
    }
  }
  // "<a:tr" starts with the opening pattern "<a:t", but the next character is 'r', not '>' or ' ',
  // so "no" is not taken.
  EXPECT_EQ(
      tag_text("<a:p><a:t>x</a:t><a:tr>no</a:tr></a:p><a:p><a:t>y</a:t></a:p>", "a:t", "</a:p>"),
      "x\ny");
}

TEST(Office, TextStopsAfterTheLimit) {
  // The text is the first limit + 1 characters of the whole; white space that would be trimmed
  // does not count, and an element whose closing tag never comes is taken back.
  const struct {
    std::string label;
    std::string xml;
    size_t limit;
    std::string expected;
  } cases[] = {
      {"cut inside a run", "<w:p><w:t>abcdef</w:t></w:p>", 3, "abcd"},
      {"cut in the line breaks", "<w:p><w:t>ab</w:t></w:p><w:p></w:p><w:p><w:t>c</w:t></w:p>", 3,
       "ab\n\n"},
      {"leading and trailing white space are free",
       "<w:p><w:t>   </w:t></w:p><w:p><w:t>ab</w:t></w:p><w:p><w:t> \xE3\x80\x80"
       "cd  </w:t></w:p><w:p></w:p>",
       5,
       "ab\n \xE3\x80\x80"
       "c"},
      {"white space at the end of a line is not the text's",
       "<w:p><w:t>ab     </w:t></w:p><w:p><w:t>cd</w:t></w:p>", 4, "ab\ncd"},
      {"an unclosed element after the limit is taken back", "<w:t>ab</w:t><w:t>cdefgh", 3, "ab"},
      {"a long unclosed element", "<w:t>ab</w:t><w:t>" + std::string(1000, 'x'), 10, "ab"},
      {"closed late", "<w:t>ab</w:t><w:t>" + std::string(1000, 'x') + "</w:t>", 10,
       "ab" + std::string(9, 'x')},
      {"characters, not bytes", "<w:t>ăâêôơư</w:t>", 2, "ăâê"},
  };
  // Each case runs in pieces of 1 and 3 bytes and in one piece, and stops feeding once feed
  // returns false, as scan_part does.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Worked numbers: limit 3 over "abcdef" keeps 4 characters, "abcd". Limit 4 over "ab     "
    // then "cd" keeps "ab\ncd", 5 characters, since the spaces before the line break were only
    // held and are dropped at the break.
    for (size_t piece : {size_t{1}, size_t{3}, c.xml.size()}) {
      CappedText out(c.limit);
      TagTextStream stream("w:t", "</w:p>", out);
      for (size_t at = 0; at < c.xml.size(); at += piece) {
        if (!stream.feed(c.xml.substr(at, piece))) break;
      }
      stream.finish();
      EXPECT_EQ(out.text(), c.expected) << "pieces of " << piece;
    }
  }
  // Reading stops where the text is full, even inside a character split between two pieces of
  // the entry (64 KiB each), which is then no damage.
  std::string split = "<w:p><w:t>" + std::string(201, 'x') + "</w:t></w:p><w:p><w:t>";
  while (split.size() < 70000) split += "ă";
  // The prefix before the "ă" run is 10 + 201 + 12 + 10 = 233 bytes, and "ă" is two bytes, so byte
  // 65536 is the second byte of a character. The text is full after the first piece, so the stream
  // is done and the split character is never checked.
  auto stopped = docx_text(stored_zip({{"word/document.xml", split}}), 100);
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ(*stopped, std::string(101, 'x'));

  // Whole documents: the first limit + 1 characters, and a deck's slides stop there too.
  auto doc = docx_text(stored_zip({{"word/document.xml", "<w:p><w:t>Xin chào</w:t></w:p>"}}), 3);
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ(*doc, "Xin ");
  // "--- Slide 1 ---\n" is 16 characters and "one" makes 19, so the "\n\n" brings it to 21, past
  // 20 + 1; the loop stops and the invalid second slide is never read.
  auto deck = pptx_text(stored_zip({{"ppt/slides/slide1.xml", "<a:t>one</a:t>"},
                                    {"ppt/slides/slide2.xml", "\xFF not read"}}),
                        20);
  ASSERT_TRUE(deck.ok()) << deck.error();
  EXPECT_EQ(*deck, "--- Slide 1 ---\none\n\n");
}

TEST(Office, DocumentsFromRealProducers) {
  auto python = docx_text(fixture("office-python.docx"));
  ASSERT_TRUE(python.ok()) << python.error();
  // python-docx writes an empty paragraph as <w:p/>, which ends no paragraph for the scanner.
  EXPECT_EQ(*python, "Xin chào\nA&B <c> \"q\" 'a'\nTab x\n&lt; stays an entity\nTiếng Việt có dấu");

  auto office = docx_text(fixture("office-libreoffice.docx"));
  ASSERT_TRUE(office.ok()) << office.error();
  // The empty paragraph between the two lines shows as a blank line, "\n\n".
  EXPECT_EQ(*office, "Báo cáo quý\nDoanh thu tăng 12% & chi phí giảm\n\nDòng cuối");

  auto slides = pptx_text(fixture("office-libreoffice.pptx"));
  ASSERT_TRUE(slides.ok()) << slides.error();
  std::string expected;
  for (int i = 1; i <= 10; ++i) {
    const auto n = std::to_string(i);
    expected += "--- Slide " + n + " ---\nTrang " + n + "\nÝ " + n + " & kết luận\n\n";
  }
  EXPECT_EQ(*slides, expected);
}

TEST(Office, SlideSelectionAndFailures) {
  const std::string slide = "<a:p><a:t>s</a:t></a:p>";
  // Only names between the prefix and ".xml" that parse_u32 accepts count: "+3" is 3 and "02" is
  // 2. "+", "-1", an empty number and 4294967296, which exceeds 32 bits, are rejected, as is the
  // "_rels" part.
  const std::string deck = stored_zip({{"ppt/slides/slide10.xml", "<a:t>ten</a:t>"},
                                       {"ppt/slides/slide2.xml", "<a:t>two</a:t>"},
                                       {"ppt/slides/_rels/slide1.xml.rels", slide},
                                       {"ppt/slides/slide+3.xml", "<a:t>plus</a:t>"},
                                       {"ppt/slides/slide+.xml", slide},
                                       {"ppt/slides/slide-1.xml", slide},
                                       {"ppt/slides/slide4294967296.xml", slide},
                                       {"ppt/slides/slide.xml", slide},
                                       {"ppt/slides/slide02.xml", "<a:t>zero-two</a:t>"},
                                       {"ppt/slides/slide1.xml", "<a:t>one</a:t>"}});
  auto text = pptx_text(deck);
  ASSERT_TRUE(text.ok()) << text.error();
  // Slides sort by number and then by name, so "slide02.xml" comes before "slide2.xml", because
  // '0' is less than '2'.
  EXPECT_EQ(*text,
            "--- Slide 1 ---\none\n\n--- Slide 2 ---\nzero-two\n\n--- Slide 2 ---\ntwo\n\n"
            "--- Slide 3 ---\nplus\n\n--- Slide 10 ---\nten\n\n");
  // A part listed twice is read once and shown twice, as every listed slide is.
  auto twice = pptx_text(stored_zip({{"ppt/slides/slide1.xml", "<a:t>one</a:t>"},
                                     {"ppt/slides/slide1.xml", "<a:t>other</a:t>"}}));
  ASSERT_TRUE(twice.ok()) << twice.error();
  EXPECT_EQ(*twice, "--- Slide 1 ---\none\n\n--- Slide 1 ---\none\n\n");
  // A deck without slide parts yields empty text, not an error.
  EXPECT_EQ(*pptx_text(stored_zip({{"ppt/presentation.xml", "<p/>"}})), "");

  // A body whose recorded checksum or size does not match its data.
  const std::string body = "<w:p><w:t>x</w:t></w:p>";
  const auto crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  // Builds an entry whose recorded checksum and size are given apart from its data, so the reader
  // finds the mismatch while streaming.
  const auto damaged = [&](const std::string& name, uint32_t recorded_crc, uint64_t recorded_size) {
    return test::build_zip({{name, 0, body, "", true, recorded_crc, recorded_size}});
  };
  // The part of the docx damage text that comes between the entry name and the reader's reason in
  // parentheses.
  const std::string repair = "; hãy mở file bằng ứng dụng đã tạo ra nó, lưu lại rồi đính kèm lại (";
  const struct {
    std::string label;
    Result<std::string> result;
    std::string error;
  } cases[] = {
      // Damage is said to be damage, with the reader's description; the two texts Word and
      // PowerPoint users have always been shown for it stay as they are.
      {"docx body shorter than recorded", docx_text(damaged("word/document.xml", crc, 99)),
       "File hỏng, không đọc được word/document.xml" + repair +
           "File is smaller than its declared uncompressed size)"},
      {"slide with a wrong checksum", pptx_text(damaged("ppt/slides/slide1.xml", crc + 1, 23)),
       "Invalid checksum"},
      {"docx body longer than recorded", docx_text(damaged("word/document.xml", crc, 5)),
       "File is larger than its declared uncompressed size"},
      {"pptx not a zip", pptx_text("nope"), "File hỏng"},
      {"docx not a zip", docx_text("nope"), "File hỏng hoặc không đúng định dạng"},
      {"docx without body", docx_text(stored_zip({{"word/other.xml", "x"}})),
       "Không tìm thấy word/document.xml trong file"},
      {"slide not utf-8", pptx_text(stored_zip({{"ppt/slides/slide1.xml", "\xFF"}})),
       "stream did not contain valid UTF-8"},
  };
  // Every case must fail, and with exactly the text given.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_FALSE(c.result.ok());
    EXPECT_EQ(c.result.error(), c.error);
  }
}

}  // namespace
}  // namespace tandor::store
