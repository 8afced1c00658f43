#pragma once

// Small office files that unpack to gigabytes or repeat one part many times, built at run time so
// no large file is kept in the repository. Used by the store's tests and by bench/run-bombs.
#include <string>
#include <vector>

#include "core/store/zip_builder_test_util.h"

namespace tandor::store::test {

struct Bomb {
  std::string file;  // the file name, whose extension chooses the reader
  std::string bytes;
  std::string what;
};

namespace bombs {

inline std::string letters(size_t n) {
  return std::string(n, 'A');
}

inline std::string repeat(const std::string& text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

inline ZipEntrySpec stored(std::string name, std::string content) {
  return {std::move(name), 0, content, content};
}

constexpr const char* kSheetMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A workbook package: the sheets (name, relationship id), the relationships (id, type, target)
// and the parts themselves.
inline std::vector<ZipEntrySpec> workbook(const std::string& sheets,
                                          const std::vector<std::vector<std::string>>& rels) {
  std::string rel_xml =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& r : rels) {
    rel_xml += "<Relationship Id=\"" + r[0] + "\" Type=\"" + std::string(kRelationships) + "/" +
               r[1] + "\" Target=\"" + r[2] + "\"/>";
  }
  rel_xml += "</Relationships>";
  return {stored("xl/workbook.xml", "<workbook xmlns=\"" + std::string(kSheetMain) +
                                        "\" xmlns:r=\"" + kRelationships + "\"><sheets>" + sheets +
                                        "</sheets></workbook>"),
          stored("xl/_rels/workbook.xml.rels", rel_xml)};
}

inline std::string worksheet_open() {
  return "<worksheet xmlns=\"" + std::string(kSheetMain) + "\"><sheetData>";
}

// A slide of `thousands` × 1000 paragraphs of 1000 letters: about 1 MB a thousand. (Runs of about
// 1 MB compress best.)
inline ZipEntrySpec slide(std::string name, uint64_t thousands) {
  return deflate_runs(
      std::move(name),
      {{"<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">"
        "<p:cSld><p:spTree><p:sp><p:txBody>"},
       {repeat("<a:p><a:r><a:t>" + letters(1000) + "</a:t></a:r></a:p>", 1000), thousands},
       {"</p:txBody></p:sp></p:spTree></p:cSld></p:sld>"}});
}

}  // namespace bombs

// Rows repeated a million times over 16,384 columns, each cell a 64 KiB text and two billion
// spaces: a few hundred bytes that claimed every cell of 8 sheets.
inline Bomb ods_repeated_rows() {
  std::string table =
      "<table:table table:name=\"T\"><table:table-row table:number-rows-repeated=\"1048576\">"
      "<table:table-cell table:number-columns-repeated=\"16384\" office:value-type=\"string\">"
      "<text:p>" +
      bombs::letters(65536) +
      "<text:s text:c=\"2000000000\"/></text:p></table:table-cell></table:table-row>"
      "</table:table>";
  return {"repeated.ods",
          build_zip({deflate_runs(
              "content.xml", {{"<office:document-content "
                               "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                               "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                               "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">"
                               "<office:body><office:spreadsheet>"},
                              {table, 8},
                              {"</office:spreadsheet></office:body></office:document-content>"}})}),
          "ods: repeated rows and cells of a long text"};
}

// One shared string of 1 MiB, referred to by a million cells.
inline Bomb xlsx_shared_strings() {
  auto parts = bombs::workbook("<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>",
                               {{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                {"rId2", "sharedStrings", "sharedStrings.xml"}});
  const std::string row = "<row>" + bombs::repeat("<c t=\"s\"><v>0</v></c>", 1000) + "</row>";
  parts.push_back(deflate_runs("xl/sharedStrings.xml",
                               {{"<sst xmlns=\"" + std::string(bombs::kSheetMain) + "\"><si><t>"},
                                {bombs::letters(1 << 20)},
                                {"</t></si></sst>"}}));
  parts.push_back(deflate_runs(
      "xl/worksheets/sheet1.xml",
      {{bombs::worksheet_open()}, {bombs::repeat(row, 50), 20}, {"</sheetData></worksheet>"}}));
  return {"shared-strings.xlsx", build_zip(parts), "xlsx: a 1 MiB shared string in 1M cells"};
}

// Twenty slides whose directory entries all point at one 400 MB body.
inline Bomb pptx_shared_body() {
  std::vector<ZipEntrySpec> entries{bombs::slide("ppt/slides/slide1.xml", 400)};
  for (int i = 2; i <= 20; ++i) {
    ZipEntrySpec alias{"ppt/slides/slide" + std::to_string(i) + ".xml", 8, {}, {}, true};
    alias.same_data_as = 0;
    entries.push_back(std::move(alias));
  }
  return {"shared-body.pptx", build_zip(entries), "pptx: 20 entries sharing one 400 MB body"};
}

// A workbook that lists one sheet part 20,000 times; the part is small in text but 40 MB of XML.
inline Bomb xlsx_one_sheet_many_times() {
  std::string sheets;
  for (int i = 0; i < 20000; ++i) {
    sheets += "<sheet name=\"S" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i + 1) +
              "\" r:id=\"rId1\"/>";
  }
  auto parts = bombs::workbook(sheets, {{"rId1", "worksheet", "worksheets/sheet1.xml"}});
  parts.push_back(deflate_runs(
      "xl/worksheets/sheet1.xml",
      {{bombs::worksheet_open() + "<row><c><v>1</v></c><c><v>2</v></c></row></sheetData>"},
       {"<extLst><ext uri=\"x\">" + std::string(1 << 20, ' ') + "</ext></extLst>", 40},
       {"</worksheet>"}}));
  return {"sheet-listed-20000-times.xlsx", build_zip(parts),
          "xlsx: one sheet part listed 20,000 times"};
}

// A Word document of 500,000 paragraphs of 1000 letters: 515 MB of XML in about 0.5 MB.
inline Bomb docx_half_gigabyte() {
  return {
      "paragraphs.docx",
      build_zip({deflate_runs(
          "word/document.xml",
          {{"<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/"
            "main\"><w:body>"},
           {bombs::repeat("<w:p><w:r><w:t>" + bombs::letters(1000) + "</w:t></w:r></w:p>", 1000),
            500},
           {"</w:body></w:document>"}})}),
      "docx: 515 MB of paragraphs"};
}

// Five slides of 515 MB each, every one with data of its own.
inline Bomb pptx_many_large_slides() {
  std::vector<ZipEntrySpec> entries;
  for (int i = 1; i <= 5; ++i) {
    entries.push_back(bombs::slide("ppt/slides/slide" + std::to_string(i) + ".xml", 500));
  }
  return {"large-slides.pptx", build_zip(entries), "pptx: 5 slides of 515 MB"};
}

// Ten slides of 500 MB each that hold no text at all: only the amount to unpack is large.
inline Bomb pptx_no_text() {
  std::vector<ZipEntrySpec> entries;
  for (int i = 1; i <= 10; ++i) {
    entries.push_back(deflate_runs("ppt/slides/slide" + std::to_string(i) + ".xml",
                                   {{"<p:sld><p:cSld><p:spTree>"},
                                    {bombs::repeat("<p:sp><p:txBody/></p:sp>", 43'690), 480},
                                    {"</p:spTree></p:cSld></p:sld>"}}));
  }
  return {"no-text.pptx", build_zip(entries), "pptx: 10 slides of 500 MB without text"};
}

// Entity declarations that expand to billions of characters (the classic "billion laughs").
inline Bomb xlsx_entity_expansion() {
  std::string dtd = "<!DOCTYPE worksheet [<!ENTITY a0 \"AAAAAAAAAA\">";
  for (int i = 1; i <= 9; ++i) {
    dtd += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) dtd += "&a" + std::to_string(i - 1) + ";";
    dtd += "\">";
  }
  dtd += "]>";
  auto parts = bombs::workbook("<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>",
                               {{"rId1", "worksheet", "worksheets/sheet1.xml"}});
  parts.push_back(bombs::stored("xl/worksheets/sheet1.xml",
                                dtd + bombs::worksheet_open() +
                                    "<row><c t=\"inlineStr\"><is><t>&a9;</t></is></c></row>"
                                    "</sheetData></worksheet>"));
  return {"entities.xlsx", build_zip(parts), "xlsx: nested entity declarations"};
}

// Twenty thousand cells that each refer to a shared string of their own, 20 KB long: every string
// could be shown were the ones before it short, so which are needed is known only as they come.
inline Bomb xlsx_long_shared_strings() {
  auto parts = bombs::workbook("<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>",
                               {{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                {"rId2", "sharedStrings", "sharedStrings.xml"}});
  parts.push_back(
      deflate_runs("xl/sharedStrings.xml",
                   {{"<sst xmlns=\"" + std::string(bombs::kSheetMain) + "\">"},
                    {bombs::repeat("<si><t>" + bombs::letters(20000) + "</t></si>", 50), 400},
                    {"</sst>"}}));
  std::string rows;
  for (int r = 0; r < 2; ++r) {
    rows += "<row>";
    for (int c = 0; c < 10000; ++c) {
      rows += "<c t=\"s\"><v>" + std::to_string(r * 10000 + c) + "</v></c>";
    }
    rows += "</row>";
  }
  parts.push_back(bombs::stored("xl/worksheets/sheet1.xml",
                                bombs::worksheet_open() + rows + "</sheetData></worksheet>"));
  return {"long-shared-strings.xlsx", build_zip(parts),
          "xlsx: 20,000 cells with a 20 KB shared string each"};
}

// Parts that hold nothing to show but make the XML parser work through a gigabyte: a sheet of
// empty elements, and a table of tiny shared strings whose last one is the only one used.
inline Bomb xlsx_parser_work() {
  auto parts = bombs::workbook("<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>",
                               {{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                {"rId2", "sharedStrings", "sharedStrings.xml"}});
  const uint64_t strings = 500 * (uint64_t{1} << 20) / 16;
  parts.push_back(deflate_runs("xl/sharedStrings.xml",
                               {{"<sst xmlns=\"" + std::string(bombs::kSheetMain) + "\">"},
                                {bombs::repeat("<si><t>a</t></si>", 1 << 16), strings >> 16},
                                {"</sst>"}}));
  parts.push_back(
      deflate_runs("xl/worksheets/sheet1.xml",
                   {{bombs::worksheet_open()},
                    {bombs::repeat("<x/>", 1 << 18), 500},
                    {"<row><c t=\"s\"><v>" + std::to_string(strings - 1) + "</v></c></row>"},
                    {"</sheetData></worksheet>"}}));
  return {"parser-work.xlsx", build_zip(parts), "xlsx: 1 GB of XML with one cell"};
}

inline std::vector<Bomb> attachment_bombs() {
  return {ods_repeated_rows(),  xlsx_shared_strings(),
          pptx_shared_body(),   xlsx_one_sheet_many_times(),
          docx_half_gigabyte(), pptx_many_large_slides(),
          pptx_no_text(),       xlsx_entity_expansion(),
          xlsx_parser_work(),   xlsx_long_shared_strings()};
}

}  // namespace tandor::store::test
