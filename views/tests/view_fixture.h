// The fixture of the list-based views' tests: a view of type `View` over a
// test document, with its shell and a list in memory, and the settings kept
// per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "views/tests/view_test_support.h"

namespace view_testing {

template <class View>
class ViewFixture : public ::testing::Test {
 protected:
  // Gives the view its list and lets it hear the document's drains; a test's
  // SetUp changes the settings first.
  void AttachView() {
    view.SetListControl(&list);
    ASSERT_TRUE(view.CreateControl());
    doc.views.push_back(&view);
  }
  // One drain tick, and the view's rows brought up to date.
  void Show(const std::vector<IrpRecordPtr>& records) {
    doc.Drain(records);
    view.TrimTo(doc.store.FirstNumber());
  }
  std::vector<std::wstring> Rows() {
    std::vector<std::wstring> rows;
    for (std::int64_t i = 0; i < view.GetRowCount(); ++i) rows.push_back(view.GetRowText(i));
    return rows;
  }

  SettingsScope settings;
  TestDocument doc;
  TestShell shell;
  TestList list;
  View view{doc, shell};
};

}  // namespace view_testing
