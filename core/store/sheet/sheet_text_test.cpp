#include "core/store/sheet/sheet_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/store/bombs_test_util.h"
#include "core/store/sheet/grid.h"
#include "core/store/sheet/xml.h"
#include "core/store/zip_builder_test_util.h"

namespace tandor::store {
namespace {

std::string read_file(const std::string& name) {
  std::ifstream in(std::string(TANDOR_SHEET_TESTDATA) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string extension(const std::string& name) {
  return name.substr(name.rfind('.') + 1);
}

// The sheets of lo_cases.* after the first, the same in every format.
std::string lo_cases_rest() {
  std::string out =
      "### Sheet: Lệch\n"
      "đầu,,1,\n"
      ",,,\n"
      ",giữa,,\n"
      ",,,cuối\n"
      "\n"
      "### Sheet: Lặp\n"
      "x,x,x,7\nx,x,x,7\nx,x,x,7\nx,x,x,7\n"
      "\n"
      "### Sheet: Dài\n";
  // E2400 lies beyond the rows kept but still widens every row.
  for (int i = 1; i <= 2000; ++i) out += std::to_string(i) + ",r" + std::to_string(i) + ",,,\n";
  return out + "\n### Sheet: Trống\n\n";
}

TEST(SheetText, WorkbooksSavedByLibreOffice) {
  // Numbers in shortest form, quoting, formula results (text, errors, booleans as LibreOffice
  // stores them), dates and times as serials (xlsx, xls) or ISO 8601 text (ods), a format with
  // day letters inside quotes that is no date, an elapsed-time format, a used range that starts
  // at C3, repeated cells, a sheet of 2500 rows cut to 2000 and an empty sheet.
  const std::string binary_first =
      "### Sheet: Kiểu\n"
      "42,0.1,-7,1,100000000000000000000,0.00000015,42-x,\n"
      "\"a,\"\"b\"\"\",\"x\ny\",trơn,1,0,#DIV/0!,#N/A,1\n"
      "45292,45292.75,0.5,0.25,45292,3.75,5,1.5\n"
      "\n";
  const std::string ods_first =
      "### Sheet: Kiểu\n"
      "42,0.1,-7,1,100000000000000000000,0.00000015,42-x,\n"
      "\"a,\"\"b\"\"\",\"x\ny\",trơn,true,false,#DIV/0!,#N/A,true\n"
      "2024-01-01,2024-01-01T18:00:00,PT12H00M00S,0.25,45292,PT90H00M00S,5,1.5\n"
      "\n";
  const struct {
    std::string file;
    std::string expected;
  } cases[] = {
      {"lo_cases.xlsx", binary_first + lo_cases_rest()},
      {"lo_cases.xls", binary_first + lo_cases_rest()},
      {"lo_cases.ods", ods_first + lo_cases_rest()},
  };
  for (const auto& c : cases) {
    auto text = sheet_text(read_file(c.file), extension(c.file));
    ASSERT_TRUE(text.ok()) << c.file << ": " << text.error();
    EXPECT_EQ(*text, c.expected) << c.file;
  }
}

TEST(SheetText, WorkbooksFromOtherProducers) {
  const std::string typed_rows =
      "### Sheet: Sheet1\n"
      "1,1.02,39944,1,next value is null,39940.45905092593\n"
      "2,2.04,39951,1,,39941.45905092593\n";
  const struct {
    std::string file;
    std::string expected_start;
  } cases[] = {
      // Integers, doubles, dates and date-times, booleans, text and blanks in all three formats.
      {"edr/xlsb/Test_num_double_date_bool_string.xlsb", typed_rows},
      {"edr/xls/Test_num_double_date_bool_string.xls", typed_rows},
      {"edr/xlsx/Test_num_double_date_bool_string.xlsx", typed_rows},
      // Error cells.
      {"edr/xlsb/Test_git_issue_329_error.xlsb", "### Sheet: Sheet1\n#DIV/0!,#N/A,#VALUE!\n\n"},
      {"edr/xlsx/Test_git_issue_329_error.xlsx", "### Sheet: Sheet1\n#DIV/0!,#N/A,#VALUE!\n\n"},
      // The 1904 date system: 15 June 2009 is 39979 whatever system the file uses.
      {"edr/xlsb/roo_1904_base.xlsb", "### Sheet: Prices\n39979\n41383\n\n"},
      {"edr/xls/roo_1904_base.xls", "### Sheet: A compléter\n39979\n39992\n\n"},
      {"openpyxl_1904.xlsx", "### Sheet: Mac\n45292,10\n\n"},
      // Rich text holding a comma.
      {"edr/xlsb/Test_git_issue_250_richtext.xlsb",
       "### Sheet: Sheet1\n\"Lorem ipsum dolor sit amet, ei pri verterem efficiantur, per id meis "
       "idque deterruisset.\"\n\n"},
      // Strict Open XML namespaces.
      {"edr/xlsx-strict/Test10x10.xlsx",
       "### Sheet: Sheet1\ncol1,,col3,,col5,,col7,,col9,\n10x10,,,,,,,,,10x19\n"},
      // Excel 5 (BIFF5): code-page text, RK numbers.
      {"edr/xls/as3xls_BIFF5.xls",
       "### Sheet: Sheet1\n1,Hi,10.22,14.754317602356753,21.04107572533686\n"},
  };
  for (const auto& c : cases) {
    auto text = sheet_text(read_file(c.file), extension(c.file));
    ASSERT_TRUE(text.ok()) << c.file << ": " << text.error();
    EXPECT_EQ(text->substr(0, c.expected_start.size()), c.expected_start) << c.file;
  }
}

TEST(SheetText, SharedStringSplitAcrossContinueRecords) {
  // An 8207-character string whose characters run on into CONTINUE records.
  auto text = sheet_text(read_file("edr/xls/Test_git_issue_286_SST.xls"), "xls");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "### Sheet: Business Plan\n" + std::string(8207, 'a') +
                       "\nAAThe next value starts here!\n\n");
}

std::string ods_content(const std::string& tables) {
  return "<office:document-content "
         "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body>"
         "<office:spreadsheet>" +
         tables + "</office:spreadsheet></office:body></office:document-content>";
}

std::string ods(const std::string& tables) {
  const std::string content = ods_content(tables);
  return test::build_zip({{"content.xml", 0, content, content}});
}

TEST(SheetText, OdsRepeatsExpand) {
  auto text = sheet_text(
      ods("<table:table table:name=\"Rep\"><table:table-row table:number-rows-repeated=\"2\"/>"
          "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell/>"
          "<table:table-cell table:number-columns-repeated=\"2\" office:value-type=\"string\">"
          "<text:p>v</text:p><office:annotation><text:p>note</text:p></office:annotation>"
          "</table:table-cell></table:table-row></table:table>"),
      "ods");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "### Sheet: Rep\nv,v\nv,v\nv,v\n\n");
}

TEST(SheetText, TextStopsAtTheLimitWhateverTheWorkbookClaims) {
  // A few bytes that claim a value in 2000 × 16384 cells, each a long text with a comma, in
  // sheet after sheet: the text is the first limit + 1 characters of what the whole would be.
  const std::string big =
      "<table:table table:name=\"Big\"><table:table-row table:number-rows-repeated=\"2000\">"
      "<table:table-cell table:number-columns-repeated=\"16384\" office:value-type=\"string\">"
      "<text:p>" +
      std::string(3000, 'x') +
      ",y<text:s text:c=\"2000000000\"/></text:p></table:table-cell>"
      "</table:table-row></table:table>";
  std::string tables;
  for (int i = 0; i < 50; ++i) tables += big;
  const size_t limit = 10'000;
  auto text = sheet_text(ods(tables), "ods", limit);
  ASSERT_TRUE(text.ok()) << text.error();
  const std::string field = "\"" + std::string(3000, 'x') + ",y";
  const std::string whole_start = "### Sheet: Big\n" + field + std::string(limit, ' ');
  EXPECT_EQ(*text, whole_start.substr(0, limit + 1));

  // Numbers only: the first rows, every field present.
  auto numbers = sheet_text(
      ods("<table:table table:name=\"N\"><table:table-row table:number-rows-repeated=\"1048576\">"
          "<table:table-cell table:number-columns-repeated=\"16384\" office:value-type=\"float\" "
          "office:value=\"1\"/></table:table-row></table:table>"),
      "ods", limit);
  ASSERT_TRUE(numbers.ok()) << numbers.error();
  std::string row;
  for (int i = 0; i < 16384; ++i) row += i == 0 ? "1" : ",1";
  EXPECT_EQ(*numbers, ("### Sheet: N\n" + row).substr(0, limit + 1));
}

TEST(SheetText, TheLimitChangesOnlyWhereTheTextStops) {
  // Sheets whose parts are damaged are left out, so a later sheet shows even when the headings of
  // the ones before would have filled the text; a cell whose value cannot be read is an empty
  // field whether or not it lies past the limit.
  auto parts = test::bombs::workbook(
      "<sheet name=\"Hỏng 1 với một cái tên dài\" sheetId=\"1\" r:id=\"rId1\"/>"
      "<sheet name=\"Hỏng 2 với một cái tên dài\" sheetId=\"2\" r:id=\"rId2\"/>"
      "<sheet name=\"Tốt\" sheetId=\"3\" r:id=\"rId3\"/>",
      {{"rId1", "worksheet", "worksheets/bad1.xml"},
       {"rId2", "worksheet", "worksheets/bad2.xml"},
       {"rId3", "worksheet", "worksheets/good.xml"}});
  parts.push_back(test::bombs::stored("xl/worksheets/bad1.xml", "<worksheet><sheetData>"));
  parts.push_back(test::bombs::stored("xl/worksheets/bad2.xml", "<worksheet><sheetData>"));
  parts.push_back(test::bombs::stored(
      "xl/worksheets/good.xml", test::bombs::worksheet_open() +
                                    "<row><c><v>1</v></c><c><v>2</v></c></row>"
                                    "<row><c><v>3</v></c><c r=\"E2\" t=\"s\"><v>x</v></c></row>"
                                    "</sheetData></worksheet>"));
  const std::string book = test::build_zip(parts);
  const std::string whole = "### Sheet: Tốt\n1,2,,,\n3,,,,\n\n";
  for (size_t limit : {size_t{8}, size_t{20}, kWholeText}) {
    auto text = sheet_text(book, "xlsx", limit);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, whole.substr(0, utf8_prefix_bytes(whole, limit + 1))) << limit;
  }
}

TEST(SheetText, FormatChosenByExtensionOrTriedInTurn) {
  std::string ods = read_file("lo_cases.ods");
  auto named = sheet_text(ods, "ods");
  ASSERT_TRUE(named.ok());
  for (const char* ext : {"", "bin"}) {
    auto guessed = sheet_text(ods, ext);
    ASSERT_TRUE(guessed.ok()) << ext;
    EXPECT_EQ(*guessed, *named);
  }
  auto xls_guessed = sheet_text(read_file("lo_cases.xls"), "");
  ASSERT_TRUE(xls_guessed.ok());
  EXPECT_EQ(*xls_guessed, *sheet_text(read_file("lo_cases.xls"), "xls"));
  // The extension decides: an .xls workbook named .xlsx is not opened as something else.
  EXPECT_FALSE(sheet_text(read_file("lo_cases.xls"), "xlsx").ok());
}

// A workbook of one sheet whose part is `sheet`.
std::string one_sheet_xlsx(test::ZipEntrySpec sheet) {
  auto parts = test::bombs::workbook("<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>",
                                     {{"rId1", "worksheet", "worksheets/sheet1.xml"}});
  sheet.name = "xl/worksheets/sheet1.xml";
  parts.push_back(std::move(sheet));
  return test::build_zip(parts);
}

TEST(SheetText, WorkbooksThatCannotBeRead) {
  const std::string password =
      "Không đọc được bảng tính: bảng tính có đặt mật khẩu; hãy bỏ mật khẩu, lưu lại rồi đính kèm "
      "lại (the workbook is protected with a password)";
  const std::string damaged =
      "Không đọc được bảng tính: file bị hỏng hoặc không đúng định dạng, hãy mở bằng Excel hoặc "
      "LibreOffice, lưu lại rồi đính kèm lại (";
  // What the reader refuses is said, not passed off as a workbook without cells.
  const std::string oversized = one_sheet_xlsx(test::deflate_runs(
      "", {{test::bombs::worksheet_open()}, {std::string(size_t{1} << 20, ' '), 600}}));
  // A workbook whose only sheet cannot be read is damaged, not empty: its sheet's part breaks off,
  // or its recorded checksum is wrong.
  const std::string cut_sheet = one_sheet_xlsx(test::bombs::stored("", "<worksheet><sheetData>"));
  auto wrong_checksum =
      test::bombs::stored("", test::bombs::worksheet_open() + "</sheetData></worksheet>");
  wrong_checksum.declared = true;
  wrong_checksum.size = wrong_checksum.original.size();
  wrong_checksum.crc = 1;
  const std::string bad_crc_sheet = one_sheet_xlsx(wrong_checksum);
  std::string ods = read_file("lo_cases.ods");
  {
    // The recorded checksum of content.xml, in its central record, made wrong.
    const size_t name = ods.find("content.xml", ods.find("PK\x01\x02"));
    const size_t central = ods.rfind("PK\x01\x02", name);
    ods[central + 16] = static_cast<char>(ods[central + 16] ^ 0x5A);
  }
  const struct {
    std::string bytes;
    std::string ext;
    std::string error_start;
  } cases[] = {
      {read_file("edr/xlsx/agile_AES128_SHA1_CBC_pwd_password.xlsx"), "xlsx", password},
      {read_file("edr/xlsb/standard_AES128_SHA1_ECB_pwd_password.xlsb"), "xlsb", password},
      {read_file("edr/xlsx/EmptyZipFile.xlsx"), "xlsx",
       damaged + "no workbook part in the package)"},
      {read_file("edr/xls/as3xls_BIFF3.xls"), "xls",
       "Không đọc được bảng tính: bảng tính của phiên bản Excel quá cũ; hãy mở bằng Excel hoặc "
       "LibreOffice, lưu thành .xlsx rồi đính kèm lại (a workbook of Excel 4.0 or older)"},
      {"not a workbook at all", "xls", damaged + "not a compound file)"},
      {"not a workbook at all", "",
       damaged + "not a workbook in any of the formats xlsx, xlsb, xls, ods)"},
      {read_file("lo_cases.xlsx").substr(0, 20000), "xlsx", "Không đọc được bảng tính: "},
      {oversized, "xlsx",
       "Không đọc được bảng tính: Nội dung xl/worksheets/sheet1.xml quá lớn khi giải nén, hãy chia "
       "thành các file nhỏ hơn (tối đa 512 MB)"},
      {cut_sheet, "xlsx", damaged + "xl/worksheets/sheet1.xml: no element found)"},
      {bad_crc_sheet, "xlsx", damaged + "xl/worksheets/sheet1.xml: Invalid checksum)"},
      {ods, "ods", damaged + "content.xml: Invalid checksum)"},
  };
  for (const auto& c : cases) {
    auto text = sheet_text(c.bytes, c.ext);
    ASSERT_FALSE(text.ok()) << c.error_start;
    EXPECT_EQ(text.error().substr(0, c.error_start.size()), c.error_start) << text.error();
  }
}

// A workbook of 20,000 sheets (one part listed for each) names its shared strings after them: they
// are found, as a list cut at a count once lost them and left every text cell empty. A list longer
// than the reader keeps is refused, not cut.
TEST(SheetText, SharedStringsNamedAfterManySheetsAreRead) {
  const auto book = [](size_t sheets, size_t other_relationships) {
    std::string listed;
    std::vector<std::vector<std::string>> rels;
    for (size_t i = 0; i < sheets; ++i) {
      listed += "<sheet name=\"S" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i + 1) +
                "\" r:id=\"rId" + std::to_string(i) + "\"/>";
      rels.push_back({"rId" + std::to_string(i), "worksheet", "worksheets/sheet1.xml"});
    }
    for (size_t i = 0; i < other_relationships; ++i)
      rels.push_back({"x" + std::to_string(i), "customXml", "../customXml/item1.xml"});
    rels.push_back({"strings", "sharedStrings", "sharedStrings.xml"});
    auto parts = test::bombs::workbook(listed, rels);
    parts.push_back(
        test::bombs::stored("xl/worksheets/sheet1.xml",
                            test::bombs::worksheet_open() +
                                "<row><c t=\"s\"><v>0</v></c></row></sheetData></worksheet>"));
    parts.push_back(test::bombs::stored(
        "xl/sharedStrings.xml",
        "<sst xmlns=\"" + std::string(test::bombs::kSheetMain) + "\"><si><t>hello</t></si></sst>"));
    return test::build_zip(parts);
  };
  auto many = sheet_text(book(20000, 0), "xlsx");
  ASSERT_TRUE(many.ok()) << many.error();
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += "### Sheet: S" + std::to_string(i) + "\nhello\n\n";
  // Compared by its size and a few sheets: a failure message the size of the text would not help.
  EXPECT_EQ(many->size(), expected.size());
  EXPECT_EQ(many->substr(0, 64), expected.substr(0, 64));
  EXPECT_EQ(many->substr(many->size() - 64), expected.substr(expected.size() - 64));
  EXPECT_TRUE(*many == expected);

  auto too_many = sheet_text(book(1, sheet::kMaxRelationships), "xlsx");
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error(),
            "Không đọc được bảng tính: file có quá nhiều liên kết giữa các phần, có thể đã bị làm "
            "hỏng; hãy mở bằng Excel hoặc LibreOffice rồi lưu lại (hơn 100000 mục trong "
            "xl/_rels/workbook.xml.rels)");
}

TEST(SheetCells, NumbersAndFields) {
  const struct {
    double value;
    std::string text;
  } numbers[] = {
      {1.0, "1"},
      {0.1, "0.1"},
      {-7, "-7"},
      {1e20, "100000000000000000000"},
      {1.5e-7, "0.00000015"},
      {45292.75, "45292.75"},
      {0.30000000000000004, "0.30000000000000004"},
      {123456789.125, "123456789.125"},
      {-0.0, "0"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      // Past 2^53 the shortest digits, not the binary value's: both read back as the same double.
      {1.2345678901234568e20, "123456789012345680000"},
      {1152921504606846976.0, "1152921504606847000"},
      {9.999999999999999e20, "999999999999999900000"},
      {1e21, "1E+21"},
      {1e23, "1E+23"},
      {-2.5e22, "-2.5E+22"},
      {1.5e300, "1.5E+300"},
      {1.7976931348623157e308, "1.7976931348623157E+308"},
  };
  for (const auto& n : numbers) EXPECT_EQ(sheet::format_number(n.value), n.text) << n.value;

  const struct {
    const char* text;
    const char* field;
  } fields[] = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\ronly", "cr\ronly"},
      {"", ""},
  };
  for (const auto& f : fields) {
    std::string out;
    sheet::append_field(out, f.text);
    EXPECT_EQ(out, f.field) << f.text;
  }
}

TEST(SheetCells, DateFormats) {
  const struct {
    const char* code;
    bool date;
    bool elapsed;
  } codes[] = {
      {"yyyy-mm-dd", true, false},
      {"dd/mm/yyyy hh:mm", true, false},
      {"[$-409]mmmm d, yyyy;@", true, false},
      {"[h]:mm:ss", true, true},
      {"General", false, false},
      {"0.00", false, false},
      {"0 \"days\"", false, false},
      {"[Red]#,##0.00", false, false},
      {"\\d0", false, false},
      {"0.00E+00", false, false},
      {"#,##0 _d", false, false},
  };
  for (const auto& c : codes) {
    EXPECT_EQ(sheet::is_date_format_code(c.code), c.date) << c.code;
    EXPECT_EQ(sheet::is_elapsed_format_code(c.code), c.elapsed) << c.code;
  }
  for (uint32_t id : {14u, 22u, 45u}) EXPECT_TRUE(sheet::is_date_format_id(id)) << id;
  for (uint32_t id : {0u, 2u, 49u}) EXPECT_FALSE(sheet::is_date_format_id(id)) << id;
}

TEST(SheetCells, GridKeepsTheFirstRowsWhateverTheOrder) {
  // Cells arrive far down first; a cell above them moves the start of the range, and rows that
  // no longer fit the 2000 kept rows are dropped but still widen the columns.
  sheet::SheetGrid grid(kWholeText);
  grid.set(5000, 4, sheet::Cell::of_text("late"));
  grid.set(10, 1, sheet::Cell::of_int(1));
  grid.set(2009, 2, sheet::Cell::of_int(2));
  grid.set(2010, 3, sheet::Cell::of_int(3));
  CappedText out(kWholeText);
  grid.write(out, [](uint32_t) { return std::string_view(); });
  std::string expected = "1,,,\n";
  for (int r = 11; r < 2009; ++r) expected += ",,,\n";
  expected += ",2,,\n";
  EXPECT_EQ(out.text(), expected);
}

}  // namespace
}  // namespace tandor::store
