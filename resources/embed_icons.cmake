# Writes OUTPUT: a C++ source holding every ICON_DIR/*.svg as a NUL-terminated
# byte array, and res::EmbeddedIcons() listing them by file name (without ".svg"),
# in name order. Run by the build whenever an icon changes.
file(GLOB icons ${ICON_DIR}/*.svg)
list(SORT icons)
set(arrays "")
set(entries "")
set(index 0)
foreach(icon ${icons})
  get_filename_component(name ${icon} NAME_WE)
  file(READ ${icon} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
         "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "// ${name}.svg\nconstexpr char kIcon${index}[] = {\n    ${bytes}0x00};\n")
  string(APPEND entries "    {\"${name}\", std::string_view(kIcon${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(content "// Generated from resources/icons/*.svg by embed_icons.cmake; do not edit.
#include \"resources/commands.h\"

#include <array>

namespace res {
namespace {

${arrays}
constexpr std::array<EmbeddedIcon, ${index}> kIcons{{
${entries}}};

}  // namespace

std::span<const EmbeddedIcon> EmbeddedIcons() { return kIcons; }

}  // namespace res
")
file(WRITE ${OUTPUT} "${content}")
