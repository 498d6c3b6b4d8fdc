// Case-insensitive prefix test shared by the small controls.
#pragma once

#include <string>
#include <string_view>

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix);
