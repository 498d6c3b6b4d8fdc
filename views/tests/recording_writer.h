// A writer for decoder tests: keeps every row with its style and text, the
// marks of each row and what went through WriteText, and fails the test when
// marks come unpaired.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "views/writer.h"

namespace decoder_testing {

struct Row {
  int style;
  std::wstring text;

  bool operator==(const Row&) const = default;
};

inline void PrintTo(const Row& row, std::ostream* os) {
  *os << "{" << row.style << ", \"";
  for (wchar_t c : row.text) *os << static_cast<char>(c < 128 ? c : '?');
  *os << "\"}";
}

// Keeps every row with its style and its text (indents and cell ends add no
// text here), the marks of each row, and what went through WriteText. Fails
// the test when marks come unpaired or text lands outside a cell.
class RecordingWriter : public writer::Interface {
 public:
  void Write(std::wstring_view text) override { Append(text); }
  void WriteText(std::wstring_view text) override {
    m_escaped.emplace_back(text);
    Append(text);
  }
  void Indent() override { Mark(L"I "); }
  void BeginRow(int style) override {
    EXPECT_FALSE(m_inRow) << "row inside a row";
    m_inRow = true;
    m_rows.push_back({style, L""});
    m_marks.emplace_back();
  }
  void EndRow() override {
    EXPECT_TRUE(m_inRow) << "row ended twice";
    EXPECT_FALSE(m_inCell) << "row ended inside a cell";
    m_inRow = false;
  }
  void BeginCell(int span) override {
    EXPECT_TRUE(m_inRow && !m_inCell) << "cell outside a row or inside a cell";
    m_inCell = true;
    Mark(L"C" + std::to_wstring(span) + L" ");
  }
  void EndCell() override {
    EXPECT_TRUE(m_inCell) << "cell ended twice";
    EXPECT_FALSE(m_inPre) << "cell ended inside a preformatted block";
    m_inCell = false;
    Mark(L"/C");
  }
  void BeginPre() override {
    EXPECT_TRUE(m_inCell && !m_inPre);
    m_inPre = true;
    Mark(L"P ");
  }
  void EndPre() override {
    EXPECT_TRUE(m_inPre);
    m_inPre = false;
    Mark(L"/P ");
  }
  void Separator() override { Mark(L"- "); }

  void ExpectBalanced() const { EXPECT_FALSE(m_inRow || m_inCell || m_inPre); }

  std::vector<Row> m_rows;
  std::vector<std::wstring> m_marks;  // per row: I indent, Cn cell, T text, /C cell end
  std::vector<std::wstring> m_escaped;

 private:
  void Append(std::wstring_view text) {
    if (!m_inCell) {
      ADD_FAILURE() << "text outside a cell";
      return;
    }
    m_rows.back().text.append(text);
    if (!m_marks.back().ends_with(L"T ")) Mark(L"T ");
  }
  void Mark(const std::wstring& mark) {
    if (m_marks.empty()) {
      ADD_FAILURE() << "mark outside a row";
      return;
    }
    m_marks.back() += mark;
  }

  bool m_inRow = false;
  bool m_inCell = false;
  bool m_inPre = false;
};

}  // namespace decoder_testing
