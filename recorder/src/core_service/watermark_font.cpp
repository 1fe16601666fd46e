#include "core_service/watermark_font.h"

// Bounds of the font bytes, from the assembled embedded_font.S.
extern "C" const unsigned char tavro_embedded_font[];
extern "C" const unsigned char tavro_embedded_font_end[];

namespace tavro {
namespace recording {

FT_Error open_watermark_face(FT_Library library, const std::string& path, FT_Face* face) {
  if (!path.empty()) return FT_New_Face(library, path.c_str(), 0, face);
  const FT_Long size = static_cast<FT_Long>(tavro_embedded_font_end - tavro_embedded_font);
  return FT_New_Memory_Face(library, tavro_embedded_font, size, 0, face);
}

}  // namespace recording
}  // namespace tavro
