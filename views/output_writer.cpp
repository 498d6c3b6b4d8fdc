// Making the file writer of an export or redirect and starting its file.
#include "views/output_writer.h"

#include <cstdio>

// Only HTML gets the closing text. An unknown type gives null, which CreateOutputWriter passes on
// with no error.
std::unique_ptr<FileWriter> CreateWriter(const ExportConfig& config, const std::wstring& closingText) {
  switch (config.writerType) {
    case WriterHtml:
      return std::make_unique<HtmlWriter>(config.path, config.append, closingText);
    case WriterAnsi:
      return std::make_unique<AnsiTextWriter>(config.path, config.append);
    case WriterUnicode:
      return std::make_unique<UnicodeTextWriter>(config.path, config.append);
    default:
      return nullptr;
  }
}

std::wstring HtmlClosingText(const HtmlFrame& frame) { return frame.epilogue + L"\r\n</body>\r\n</html>\r\n"; }

std::unique_ptr<FileWriter> CreateOutputWriter(const ExportConfig& config, const HtmlFrame& frame,
                                               const WriterFactory& createWriter, std::optional<FileError>* error) {
  // Reset first, so an earlier error never outlives a call that returns a writer.
  if (error != nullptr) error->reset();
  std::unique_ptr<FileWriter> writer = createWriter(config, HtmlClosingText(frame));
  if (!writer) return nullptr;
  if (!writer->IsOpen()) {
    std::optional<FileError> failure = writer->TakeError();
    if (error != nullptr) *error = std::move(failure);
    return nullptr;
  }
  // HTML gets its head at every opening, even when appending. The mark goes only into a UTF-16
  // file empty at opening, never into the middle of one.
  if (config.writerType == WriterHtml) {
    WriteHtmlHeader(*writer, frame);
  } else if (config.writerType == WriterUnicode && writer->LengthAtOpen() == 0) {
    writer->Write(std::wstring(1, wchar_t(0xFEFF)));  // FF FE
  }
  return writer;
}

void WriteHtmlHeader(writer::Interface& writer, const HtmlFrame& frame) {
  writer.Write(L"<html>\r\n<head><title>");
  writer.WriteText(frame.title);
  writer.Write(L"</title></head>\r\n<body>\r\n<style>\r\n");
  for (std::size_t i = 0; i < frame.styles.size(); ++i) {
    // Style i becomes class ".si", so styles[2] is written as ".s2{...}".
    writer.Write(L".s" + std::to_wstring(i) + L"{" + frame.styles[i] + L"}\r\n");
  }
  writer.Write(L"</style>\r\n");
  writer.Write(frame.prologue);
}

std::wstring HtmlColorDeclaration(const wchar_t* property, std::uint32_t colorref) {
  wchar_t colour[8];
  // COLORREF 0x00FF8000 gives red 00, green 80 and blue FF, so "#0080ff". The buffer holds '#',
  // six digits and the terminator.
  std::swprintf(colour, std::size(colour), L"#%02x%02x%02x", colorref & 0xFF, (colorref >> 8) & 0xFF,
                (colorref >> 16) & 0xFF);
  return std::wstring(property) + L":" + colour + L";";
}
