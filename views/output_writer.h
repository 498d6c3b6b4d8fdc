// How a view makes the writer of an export or redirect file: the file format,
// the writer class for it, and the frame of an HTML document (its head with
// the view's styles, and its closing text).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "views/file_writer.h"
#include "views/redirect_target.h"

// A view's export setting: the file last chosen and its format.
struct ExportConfig {
  std::wstring path;
  bool append = false;
  int writerType = WriterNone;
};

// What a view puts around its rows in an HTML file.
struct HtmlFrame {
  std::wstring title;                // the session's port list
  std::vector<std::wstring> styles;  // the view's style declarations, class "s0" on
  std::wstring prologue;             // "<table>\r\n", or "<pre>" for the terminal view
  std::wstring epilogue;             // "\r\n</table>", or "</pre>"
};

// The writer every view makes for a format: HTML, ANSI text or UTF-16 text, or
// none for any other type. The table view adds CSV, the dump view its
// OnDestroyMixin variants.
std::unique_ptr<FileWriter> CreateWriter(const ExportConfig& config, const std::wstring& closingText);

// A view's own CreateWriter.
using WriterFactory =
    std::function<std::unique_ptr<FileWriter>(const ExportConfig& config, const std::wstring& closingText)>;

// The closing text of an HTML file: the view's epilogue and the document's end.
std::wstring HtmlClosingText(const HtmlFrame& frame);

// Makes the writer and starts the file: the HTML head for HTML, the byte-order
// mark for a UTF-16 file that is empty. No writer when the type names none or the
// file cannot be opened; `error` then says why (nothing for a type without writer).
std::unique_ptr<FileWriter> CreateOutputWriter(const ExportConfig& config, const HtmlFrame& frame,
                                               const WriterFactory& createWriter = CreateWriter,
                                               std::optional<FileError>* error = nullptr);

// The HTML head: title, the view's style classes, its prologue. The title is the
// port list, which comes from outside, so it is escaped like any outside text.
void WriteHtmlHeader(writer::Interface& writer, const HtmlFrame& frame);

// One style declaration: "%s:%s;" of a property and the COLORREF (red in the low
// byte) as "#rrggbb".
std::wstring HtmlColorDeclaration(const wchar_t* property, std::uint32_t colorref);
