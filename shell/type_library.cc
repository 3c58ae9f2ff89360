/*
 * Builds the Kalvune 1.0 type library from the component class table once, on first use.
 */
#include "shell/type_library.h"

#include "shell/component_classes.h"

namespace kalvune {

const com::TypeLibrary& KalvuneTypeLibrary() {
  static const com::TypeLibrary library =
      com::MakeTypeLibrary(u"Kalvune", 1, 0, ComponentClasses());
  return library;
}

}  // namespace kalvune
