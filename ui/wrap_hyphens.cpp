// Pango's pango_layout_set_attributes as the program's layouts see it: the
// attributes given, with hyphens at breaks inside words switched off.
#include "ui/wrap_hyphens.h"

#include <dlfcn.h>
#include <pango/pango.h>

namespace {

using SetAttributes = void (*)(PangoLayout*, PangoAttrList*);

SetAttributes PangoSetAttributes() {
  // Pango's own, the next definition after this one.
  static const auto real = reinterpret_cast<SetAttributes>(dlsym(RTLD_NEXT, "pango_layout_set_attributes"));
  return real;
}

}  // namespace

// Takes the place of Pango's function for every caller in the process (the
// toolkit's text view lays out each line through it). The caller keeps its own
// list: the layout gets a copy with the one attribute more.
extern "C" void pango_layout_set_attributes(PangoLayout* layout, PangoAttrList* attrs) {
  const SetAttributes real = PangoSetAttributes();
  if (real == nullptr) return;
  PangoAttrList* noHyphens = attrs != nullptr ? pango_attr_list_copy(attrs) : pango_attr_list_new();
  // Without a range the attribute covers the whole text.
  pango_attr_list_insert(noHyphens, pango_attr_insert_hyphens_new(FALSE));
  real(layout, noHyphens);
  pango_attr_list_unref(noHyphens);
}

bool WrapHyphensOff() {
  return PangoSetAttributes() != nullptr &&
         dlsym(RTLD_DEFAULT, "pango_layout_set_attributes") == reinterpret_cast<void*>(&pango_layout_set_attributes);
}
