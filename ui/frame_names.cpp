// The main window's title.
#include "ui/frame_names.h"

std::wstring SessionMainTitle(const std::wstring& documentTitle) { return documentTitle + kMainTitleSuffix; }
