// CPreferencesDlg: the "Preferences" dialog: a tree of ten pages beside the
// page shown, and "OK", "Cancel" and "Save". The pages are thin windows over
// the models of ui/prefs_model; the dialog hands back the edited settings, the
// mask of the views to rebuild and whether anything changed.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include <wx/dialog.h>

#include "ui/prefs_model.h"

class wxButton;
class wxTreebook;
class CKestrovaDoc;

// The system colour dialog, fully opened.
class CSystemColorChooser : public ColorChooser {
 public:
  explicit CSystemColorChooser(wxWindow* parent) : m_parent(parent) {}
  std::optional<std::uint32_t> Choose(std::uint32_t initial) override;

 private:
  wxWindow* m_parent;
};

class CPrefsPage;

class CPreferencesDlg : public wxDialog {
 public:
  CPreferencesDlg(wxWindow* parent, const AppSettings& settings);
  ~CPreferencesDlg() override;

  // What the caller reads once the dialog has ended.
  bool Changed() const { return m_model.m_changed; }
  const AppSettings& Result() const { return m_model.m_settings; }
  std::uint8_t ViewChangeMask() const { return m_model.m_viewChangeMask; }

  // "Save" and "OK" (Save, then the dialog ends).
  void OnSave();
  void OnOK();

  // Tests choose the colours instead of the system dialog; null restores it.
  void SetColorChooser(ColorChooser* chooser);
  ColorChooser& Chooser() { return m_chooser != nullptr ? *m_chooser : m_systemChooser; }

  PreferencesModel& Model() { return m_model; }
  wxTreebook* Book() const { return m_book; }
  wxButton* SaveButton() const { return m_saveButton; }
  // The window of a page (its id is the page's resource number).
  wxWindow* PageWindow(PrefsPage page) const;
  // Shows a page, as choosing it in the tree does.
  void ShowPage(PrefsPage page);

 private:
  PreferencesModel m_model;
  CSystemColorChooser m_systemChooser;
  ColorChooser* m_chooser = nullptr;
  wxTreebook* m_book = nullptr;
  wxButton* m_saveButton = nullptr;
  std::array<CPrefsPage*, kPrefsPageCount> m_pages{};
};

inline constexpr const wchar_t* kPreferencesCaption = L"Preferences";
// Shown when changed preferences could not be stored (a hive its user may not
// write, one that cannot be read); the program goes on with them.
inline constexpr const wchar_t* kPreferencesNotSaved =
    L"The preferences could not be saved. They apply until the program ends.";

// The "Preferences..." command: the dialog on a copy of `settings`. When
// anything changed, `settings` takes the result and the session (if any)
// rebuilds the views of the mask, and the settings are saved. A dialog that
// changed nothing writes nothing: another window of the program may have saved
// its own preferences meanwhile, and this one's older copy must not undo them.
// `showModal` runs the dialog (empty: its own modal loop). False when the
// changed settings could not be saved; the caller tells the user.
bool RunPreferences(wxWindow* parent, AppSettings& settings, CKestrovaDoc* session,
                    const std::function<int(wxDialog&)>& showModal);
